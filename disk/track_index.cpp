/*
 * Follows chains of headers on demand and lets later walks reuse what earlier ones read. Begin
 * finds or creates the stretch holding the first header, and Step then adds one range at a time,
 * asking First where the walk ends before it reads past the stretch. Find alternates between
 * searching the hops taken so far and calling Step. Walks share stretches_ and places_ and refer
 * to them by index, so one walk may extend a stretch while another stands on it. Reset drops both
 * arrays, so a walk must be begun again after it.
 */
#include "track_index.h"

#include <algorithm>
#include <type_traits>

#include "d88_reader.h"

namespace d88 {

namespace {

TrackIndex::End EndOf(ReadEnd why) {
    switch (why) {
        case ReadEnd::kError:
            return TrackIndex::End::kError;
        case ReadEnd::kOverBudget:
            return TrackIndex::End::kOverBudget;
        default:
            return TrackIndex::End::kShort;
    }
}

}  // namespace

// With 12 bytes a hop and 96 a stretch, kStretchBytes comes to 3 * (96 + 24) = 360.
static_assert(sizeof(TrackIndex::Hop) <= 12, "a hop costs what kStretchBytes says");

void TrackIndex::Reset() {
    static_assert(sizeof(Stretch) <= 96, "a stretch costs what kStretchBytes says");
    // HeapArray grows with realloc, which runs no constructors, so a member with its own copy or
    // move logic would break here.
    static_assert(std::is_trivially_copyable<Stretch>::value, "a stretch moves with its bytes");
    // HeapArray has no destructor, so the arrays inside each stretch must go before the array that
    // holds them.
    for (std::size_t i = 0; i < stretches_.size; ++i) {
        stretches_[i].headers.Free();
        stretches_[i].ids.Free();
        stretches_[i].ends.Free();
    }
    stretches_.Free();
    places_.Free();
}

void TrackIndex::Append(std::uint32_t stretch, std::uint32_t number) {
    // New slots are marked unplaced up to the source's present count, so `number` must be below
    // that count.
    if (places_.size <= number) places_.Resize(source_.Count(), Place{HeaderSource::kNone, 0});
    HeapArray<std::uint32_t>& headers = stretches_[stretch].headers;
    places_[number] = Place{stretch, static_cast<std::uint32_t>(headers.size)};
    headers.Push(number);
}

void TrackIndex::Index(Stretch& stretch) {
    const auto size = static_cast<std::uint32_t>(stretch.headers.size);
    // Only headers appended since the last call get keys; adding one twice would leave duplicates
    // in the runs.
    for (std::uint32_t o = stretch.indexed; o < size; ++o) {
        const HeaderSource::Header& h = source_[stretch.headers[o]];
        const std::uint64_t end =
            h.count == 0
                ? kZeroKey
                : static_cast<std::uint64_t>(static_cast<std::int64_t>(o) - h.count + 1 + kEndBias);
        // With the offset in the low half, equal IDs sort in walk order: ID 5 at offset 7 gives
        // 0x0000000500000007.
        stretch.ids.Add((static_cast<std::uint64_t>(h.id) << 32) | o, costs_.steps);
        stretch.ends.Add((end << 32) | o, costs_.steps);
    }
    stretch.indexed = size;
}

std::uint32_t TrackIndex::First(std::uint32_t index, bool ends, std::uint32_t key,
                                std::uint32_t from, std::uint32_t to) {
    if (from >= to) return to;
    Stretch& stretch = stretches_[index];
    if (to - from <= kLookThrough || stretch.headers.size <= kLookThrough) {
        for (std::uint32_t o = from; o < to; ++o) {
            ++costs_.steps;
            const HeaderSource::Header& h = source_[stretch.headers[o]];
            // Must agree with the end key made in Index, or short and long ranges would give
            // different answers.
            const std::int64_t end =
                h.count == 0 ? kZeroKey : static_cast<std::int64_t>(o) - h.count + 1 + kEndBias;
            if ((ends ? static_cast<std::uint32_t>(end) : h.id) == key) return o;
        }
        return to;
    }
    Index(stretch);
    const SortedRuns& runs = ends ? stretch.ends : stretch.ids;
    // Finds the least offset at or above `from` under this key: with ID 5 at offsets 7 and 31 and
    // `from` 20, it gives 31. If the key has no such offset, the search lands on a larger key,
    // which the next line rejects.
    const std::uint64_t found =
        runs.LowerBound((static_cast<std::uint64_t>(key) << 32) | from, costs_.steps);
    if (found == SortedRuns::kNone || (found >> 32) != key) return to;
    const auto o = static_cast<std::uint32_t>(found);
    return o < to ? o : to;
}

void TrackIndex::Begin(std::int64_t start, std::uint32_t limit, bool zeroCountEnds, Walk& walk) {
    // Keeps the allocation, so a Walk can be begun again without freeing its hops.
    walk.hops.size = 0;
    walk.length = 0;
    // Set before the early returns, so a limit of 0 or an unreadable first header leaves a walk
    // that is already over.
    walk.done = true;
    walk.end = End::kCap;
    walk.limit = limit;
    walk.zeroCountEnds = zeroCountEnds;
    ++costs_.walks;
    if (limit == 0) return;
    ReadEnd why = ReadEnd::kNone;
    const std::uint32_t first = source_.At(start, 0, why);
    if (first == HeaderSource::kNone) {
        walk.end = EndOf(why);
        return;
    }
    // The size is tested first because a header just read may lie beyond the end of places_.
    if (places_.size <= first || places_[first].stretch == HeaderSource::kNone) {
        stretches_.Push(Stretch{});
        Append(static_cast<std::uint32_t>(stretches_.size - 1), first);
    }
    walk.stretch = places_[first].stretch;
    walk.offset = places_[first].offset;
    walk.done = false;
}

void TrackIndex::Step(Walk& walk) {
    if (walk.done) return;
    const std::uint32_t s = walk.stretch;
    const std::uint32_t j = walk.offset;
    const std::uint32_t k = walk.length;  // the walk's position of header j of stretch s
    // Adds headers j..to - 1 of stretch s to the walk.
    const auto take = [&](std::uint32_t to) {
        if (to <= j) return;
        // A walk that reads new headers one by one extends its last hop instead of adding a hop
        // for each.
        if (walk.hops.size > 0 && walk.hops.Back().stretch == s && walk.hops.Back().to == j) {
            walk.hops.Back().to = to;
        } else {
            walk.hops.Push(Hop{s, j, to});
            ++costs_.stretches;
        }
        walk.length = k + (to - j);
        walk.offset = to;
        if (walk.length > costs_.longestWalk) costs_.longestWalk = walk.length;
    };
    const auto end = [&](End why) {
        walk.done = true;
        walk.end = why;
    };
    const auto size = static_cast<std::uint32_t>(stretches_[s].headers.size);
    // Kept in 64 bits so that a large limit cannot wrap: j = 5, k = 3 and limit 10 give 12.
    const std::uint64_t capTo = static_cast<std::uint64_t>(j) + (walk.limit - k);
    const std::uint32_t to = capTo < size ? static_cast<std::uint32_t>(capTo) : size;
    // Header o of the stretch is header k + o - j of the walk, which its
    // count ends when o - count + 1 = j - k.
    const std::int64_t target = static_cast<std::int64_t>(j) - k + kEndBias;
    std::uint32_t endAt = to;
    // A target outside 32 bits would be cut to a wrong key, and one equal to kZeroKey would match
    // headers whose count is 0.
    if (target >= 0 && target < kZeroKey)
        endAt = First(s, true, static_cast<std::uint32_t>(target), j, to);
    const std::uint32_t zeroAt = walk.zeroCountEnds ? First(s, true, kZeroKey, j, endAt) : endAt;
    if (zeroAt < endAt) {
        take(zeroAt);
        return end(End::kZeroCount);
    }
    // Tested before the cap, so a walk whose last permitted header also completes its count ends
    // as kCount.
    if (endAt < to) {
        take(endAt + 1);
        return end(End::kCount);
    }
    take(to);
    // A cap exactly at the stretch's end stops here, before another header is read.
    if (capTo <= size) return end(End::kCap);
    // On past the stretch's last header: to a held header, or one read now
    // and appended to the stretch.
    Stretch& stretch = stretches_[s];
    if (stretch.next == kUnknown) {
        const HeaderSource::Header& last = source_[stretch.headers[size - 1]];
        const std::int64_t step = static_cast<std::int64_t>(SectorHeader::kSize) + last.size;
        ReadEnd why = ReadEnd::kNone;
        const std::uint32_t next = source_.At(last.position + step, step, why);
        if (next == HeaderSource::kNone) {
            // The budget may be another file's; a cut is for good.
            if (why != ReadEnd::kOverBudget) {
                stretch.next = HeaderSource::kNone;
                stretch.cut = why;
            }
            return end(EndOf(why));
        }
        if (places_.size <= next || places_[next].stretch == HeaderSource::kNone) {
            // The walk's offset already equals the new header's, so the next Step takes it.
            Append(s, next);
            return;
        }
        // From here on the stretch stops growing, as headers are appended only while `next` is
        // kUnknown.
        stretch.next = next;
    }
    if (stretch.next == HeaderSource::kNone) return end(EndOf(stretch.cut));
    // Only the place changes; the next Step adds the hop, and `length` carries on across
    // stretches.
    walk.stretch = places_[stretch.next].stretch;
    walk.offset = places_[stretch.next].offset;
}

std::uint32_t TrackIndex::Find(Walk& walk, std::uint32_t id) {
    // Hops searched so far, and how far into the last of them.
    std::size_t i = 0;
    std::uint32_t from = 0;
    for (;;) {
        for (; i < walk.hops.size; ++i) {
            const Hop& hop = walk.hops[i];
            if (from == 0) ++costs_.stretches;
            // After a hop grows from 0..8 to 0..9, only offset 8 is searched. If Step added
            // nothing to it, the range is empty and First returns `to`.
            const std::uint32_t o = First(hop.stretch, false, id, std::max(from, hop.from), hop.to);
            if (o < hop.to) return HeaderOf(hop.stretch, o);
            from = 0;
        }
        if (walk.done) return HeaderSource::kNone;
        // The last hop may grow: it is searched again from where it ended.
        if (walk.hops.size > 0) {
            i = walk.hops.size - 1;
            from = walk.hops.Back().to;
        }
        Step(walk);
    }
}

std::size_t TrackIndex::HeldBytes() const {
    // Counts capacity, so spare room is included; the hops belong to each walk's owner and are
    // left out.
    std::size_t bytes = stretches_.HeldBytes() + places_.HeldBytes();
    for (std::size_t i = 0; i < stretches_.size; ++i) {
        const Stretch& s = stretches_[i];
        bytes += s.headers.HeldBytes() + s.ids.HeldBytes() + s.ends.HeldBytes();
    }
    return bytes;
}

}  // namespace d88
