// The lookup rules of the format, walked header by header over the bytes of
// a file: the plain reference that the reader's tests and the tests on real
// disks compare against, written without the reader's code.
#ifndef D88CUT_TESTS_PLAIN_WALK_H
#define D88CUT_TESTS_PLAIN_WALK_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "d88_builder.h"

namespace d88test {

// A walk meets at most 65,536 headers (positions 0-65,535).
constexpr std::size_t kWalkCap = 65536;

// The data of the sector with ID (c, h, r, n) in the track whose first
// header is at `start`: at most `max` bytes, as far as the file holds them.
// The walk ends where a header's own count ends the track (a count of 0
// holds nothing), after 65,536 headers, or where the file ends.
inline Bytes PlainLookup(const Bytes& file, std::size_t start, int c, int h, int r, int n,
                         std::size_t max) {
    std::size_t at = start;
    for (std::size_t i = 0; i < kWalkCap; ++i) {
        if (at + 16 > file.size()) return {};
        const std::size_t count = file[at + 4] | (file[at + 5] << 8);
        const std::size_t size = file[at + 14] | (file[at + 15] << 8);
        if (count == 0) return {};
        if (file[at] == c && file[at + 1] == h && file[at + 2] == r && file[at + 3] == n) {
            const std::size_t from = at + 16;
            const std::size_t to = std::min(from + std::min(size, max), file.size());
            return Bytes(file.begin() + static_cast<long>(from),
                         file.begin() + static_cast<long>(to));
        }
        at += 16 + size;
        if (i + 1 == count) return {};
    }
    return {};
}

// The IDs (C, H, R, N) of at most `room` headers of the track whose first
// header is at `start`: a count of 0 does not end the listing.
inline Bytes PlainList(const Bytes& file, std::size_t start, std::size_t room) {
    Bytes ids;
    std::size_t at = start;
    for (std::size_t i = 0; i < std::min(room, kWalkCap); ++i) {
        if (at + 16 > file.size()) break;
        ids.insert(ids.end(), file.begin() + static_cast<long>(at),
                   file.begin() + static_cast<long>(at + 4));
        const std::size_t count = file[at + 4] | (file[at + 5] << 8);
        at += 16 + (file[at + 14] | (file[at + 15] << 8));
        if (i + 1 == count) break;
    }
    return ids;
}

// The positions of the headers that a whole walk from `start` looks at: a
// lookup's (`zeroCountEnds`) or a listing's of at most `room` headers,
// with the one where it stops, a count of 0 or a header cut short.
inline std::vector<std::size_t> PlainPositions(const Bytes& file, std::size_t start,
                                               bool zeroCountEnds, std::size_t room = kWalkCap) {
    std::vector<std::size_t> seen;
    std::size_t at = start;
    for (std::size_t i = 0; i < std::min(room, kWalkCap); ++i) {
        seen.push_back(at);
        if (at + 16 > file.size()) break;
        const std::size_t count = file[at + 4] | (file[at + 5] << 8);
        if (zeroCountEnds && count == 0) break;
        at += 16 + (file[at + 14] | (file[at + 15] << 8));
        if (i + 1 == count) break;
    }
    return seen;
}

}  // namespace d88test

#endif
