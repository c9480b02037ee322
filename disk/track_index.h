// Where a walk through a track's headers ends, and where on it a sector ID
// first stands, for walks that share headers.
//
// Each header's successor depends on the header alone (its position + 16
// + its data size), so walks that meet go on together: they merge and
// never split. The index holds every header walked in stretches: runs of
// headers each followed by the next, in walk order. A header read past a
// stretch's last one is appended to it; a walk from a header no walk has
// met starts a stretch of its own, which ends where it meets a held header.
// A walk is then a list of hops, each a range of one stretch, and what
// differs between walks that share a stretch at another shift is only
// where its count ends them: at offset o of a hop that starts at walk
// position k - j, header o ends the walk when o - count + 1 = j - k. Each
// long stretch keeps its IDs and those values sorted, so both questions
// are a search in each stretch that a walk crosses.
#ifndef D88CUT_DISK_TRACK_INDEX_H
#define D88CUT_DISK_TRACK_INDEX_H

#include <cstdint>

#include "heap_array.h"

#include "header_source.h"
#include "sorted_runs.h"

namespace d88 {

class TrackIndex {
public:
    // Why a walk ended.
    enum class End : unsigned char {
        kCount,       // at a header whose count ends it, which it holds
        kCap,         // at the walk's limit of headers
        kZeroCount,   // before a header whose count is 0 (lookups only)
        kShort,       // before a header that the file cuts short
        kError,       // before a header that could not be read
        kOverBudget,  // before a header past the run's budget
    };
    // Headers from..to - 1 of one stretch.
    struct Hop {
        std::uint32_t stretch;
        std::uint32_t from;
        std::uint32_t to;
    };
    // A walk as far as it has gone: its hops, and where it stands (header
    // `offset` of `stretch`, its position `length`) until it is done.
    struct Walk {
        HeapArray<Hop> hops;  // freed by the walk's owner
        std::uint32_t length = 0;
        bool done = true;
        End end = End::kCount;
        std::uint32_t limit = 0;
        bool zeroCountEnds = false;
        std::uint32_t stretch = 0;
        std::uint32_t offset = 0;
    };

    TrackIndex(HeaderSource& source, ReaderCosts& costs) : source_(source), costs_(costs) {}
    ~TrackIndex() { Reset(); }
    TrackIndex(const TrackIndex&) = delete;
    TrackIndex& operator=(const TrackIndex&) = delete;

    // Forgets every stretch, for a new file.
    void Reset();
    // Starts a walk from the header at `start` of at most `limit` headers;
    // a header whose count is 0 ends it when `zeroCountEnds`. A walk goes
    // on only as far as it is asked to.
    void Begin(std::int64_t start, std::uint32_t limit, bool zeroCountEnds, Walk& walk);
    // Takes the walk on over the rest of its stretch, or one new header.
    void Step(Walk& walk);
    // Takes the walk to its end.
    void Finish(Walk& walk) {
        while (!walk.done) Step(walk);
    }
    // The number of the first header of `walk` with `id`, taking the walk
    // on as far as it must; HeaderSource::kNone when it ends without one.
    std::uint32_t Find(Walk& walk, std::uint32_t id);
    // The number of header `offset` of `stretch`.
    std::uint32_t HeaderOf(std::uint32_t stretch, std::uint32_t offset) const {
        return stretches_[stretch].headers[offset];
    }
    std::size_t HeldBytes() const;
    // The memory a stretch costs at most beside its headers': itself, and
    // its hop in the lookups' walk and in a listing's, as vectors grow.
    static constexpr std::size_t kStretchBytes = std::size_t{3} * (96 + 2 * 12);

private:
    // A stretch whose searched range is this short is looked through.
    static constexpr std::uint32_t kLookThrough = 16;
    static constexpr std::uint32_t kUnknown = 0xFFFFFFFF;  // not yet walked past
    static constexpr std::uint32_t kZeroKey = 0xFFFFFFFF;  // ends key of a count of 0
    static constexpr std::int64_t kEndBias = std::int64_t{1} << 31;

    struct Stretch {
        HeapArray<std::uint32_t> headers;  // header numbers, in walk order
        std::uint32_t next = kUnknown;     // header after the last, kNone when cut short
        ReadEnd cut = ReadEnd::kNone;      // why, then
        // Keys of headers 0..indexed - 1: (ID << 32 | offset), and (end key
        // << 32 | offset), the end key being o - count + 1 + 2^31, or
        // kZeroKey for a count of 0.
        SortedRuns ids;
        SortedRuns ends;
        std::uint32_t indexed = 0;
    };
    struct Place {
        std::uint32_t stretch;
        std::uint32_t offset;
    };

    // Places the new header `number` at the end of `stretch`.
    void Append(std::uint32_t stretch, std::uint32_t number);
    // Brings the sorted keys of a stretch up to its last header.
    void Index(Stretch& stretch);
    // The first offset in from..to - 1 of stretch `index` whose key (its
    // ID, or its end key) is `key`, or `to`.
    std::uint32_t First(std::uint32_t index, bool ends, std::uint32_t key, std::uint32_t from,
                        std::uint32_t to);

    HeaderSource& source_;
    ReaderCosts& costs_;
    HeapArray<Stretch> stretches_;
    HeapArray<Place> places_;  // of each header number; stretch kNone: not placed
};

}  // namespace d88

#endif
