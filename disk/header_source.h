// The sector headers of one D88 file, read from it and remembered: each
// header position is read from the file once a run, and the bytes of the
// file pass through one window that never fills again with bytes an
// earlier fill read.
#ifndef D88CUT_DISK_HEADER_SOURCE_H
#define D88CUT_DISK_HEADER_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "heap_array.h"
#include "sorted_runs.h"

namespace d88 {

// What a reader has cost so far: reads from the file, and steps in memory.
struct ReaderCosts {
    std::uint64_t fileReads = 0;    // window fills, headers read alone, direct reads
    std::uint64_t bytesRead = 0;    // the bytes those reads asked for
    std::uint64_t headersRead = 0;  // header positions read from the file
    std::uint64_t steps = 0;        // headers looked at and probes of searches
    std::uint64_t walks = 0;        // walks entered, by lookups and listings
    std::uint64_t stretches = 0;    // stretches of held headers that walks and lookups crossed
    std::uint64_t longestWalk = 0;  // in headers
};

// Why a read came up short: the file ended, the system reported an error,
// or the run's budget of headers is spent.
enum class ReadEnd : unsigned char { kNone, kShort, kError, kOverBudget };

class HeaderSource {
public:
    // No header: a position where none can be read.
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    // The headers a run may hold, and their memory with the window: what
    // the reader's header states as its ceiling.
    static constexpr std::uint32_t kMaxHeaders = 1u << 18;
    static constexpr std::size_t kWindowSize = 0x10000;

    // What a header says, decoded.
    struct Header {
        std::int64_t position;
        std::uint32_t id;  // C, H, R, N from the highest byte down
        std::uint16_t count;
        std::uint16_t size;
    };

    explicit HeaderSource(ReaderCosts& costs) : costs_(costs) {}
    ~HeaderSource() { Reset(nullptr); }
    HeaderSource(const HeaderSource&) = delete;
    HeaderSource& operator=(const HeaderSource&) = delete;

    // Reads `file` from now on, forgetting all that was read of another.
    void Reset(std::FILE* file);
    std::FILE* File() const { return file_; }

    // Reads `size` bytes (at most kWindowSize) at `offset`; returns the
    // bytes read, and sets `end` when fewer arrive.
    std::size_t ReadAt(std::int64_t offset, unsigned char* dest, std::size_t size, ReadEnd& end);

    // The number of the header at `position`, reached by a step of `step`
    // bytes from the header before it (0: a walk's start); read from the
    // file the first time. kNone when none can be read there, and `end`
    // says why.
    std::uint32_t At(std::int64_t position, std::int64_t step, ReadEnd& end);
    const Header& operator[](std::uint32_t number) const { return headers_[number]; }
    std::uint32_t Count() const { return static_cast<std::uint32_t>(headers_.size); }
    // Whether a header was not read because the budget was spent.
    bool OverBudget() const { return overBudget_; }
    std::size_t HeldBytes() const;

private:
    // Positions are below 2^40 (64 images of at most 2 GiB, a track entry
    // and a walk of 65,536 steps come to less than 2^38), so a position and
    // a header number share one key.
    static constexpr std::uint32_t kNumberBits = 24;
    static constexpr std::int64_t kPositionLimit = std::int64_t{1} << 40;
    // Ranges of the file that fills have read, recorded up to this many.
    static constexpr std::size_t kMaxFilled = 0x10000;

    bool InWindow(std::int64_t offset, std::size_t size) const;
    // Reads `size` bytes at `offset` into `dest`, past the window.
    std::size_t ReadDirect(std::int64_t offset, unsigned char* dest, std::size_t size,
                           ReadEnd& end);
    // Fills the window from `offset` with up to kWindowSize bytes; unless
    // `again`, with none that an earlier fill read, and false when fewer
    // than `least` bytes could be taken that way.
    bool Fill(std::int64_t offset, std::size_t least, bool again, ReadEnd& end);
    // Notes that bytes from..to - 1 have passed through the window.
    void Record(std::int64_t from, std::int64_t to);
    // The number of filled ranges that start at or before `offset`.
    std::size_t FilledUpTo(std::int64_t offset) const;
    std::uint32_t Find(std::int64_t position);

    ReaderCosts& costs_;
    std::FILE* file_ = nullptr;
    unsigned char window_[kWindowSize];  // only the first windowLength_ bytes are read
    std::int64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
    bool windowAtEnd_ = false;   // the window was filled up to the end of the file
    std::int64_t fileEnd_ = -1;  // the size of the file, once a read has met its end
    struct Range {
        std::int64_t from;
        std::int64_t to;
    };
    HeapArray<Range> filled_;  // ranges filled, apart and in order
    HeapArray<Header> headers_;
    HeapArray<ReadEnd> ends_;  // kNone, or why the header at that number is cut short
    SortedRuns positions_;     // position << kNumberBits | number
    // One bit for each of kSeenBits classes of positions, set once a header
    // of the class is held: a position whose bit is clear is not held, and
    // needs no search. Sparse files' many new headers are each read once.
    static constexpr std::size_t kSeenBits = std::size_t{1} << 19;
    unsigned char seen_[kSeenBits / 8] = {};
    bool overBudget_ = false;
};

}  // namespace d88

#endif
