// A set of 64-bit keys that grows one key at a time and answers "the least
// key at or above k": sorted runs whose lengths are the bits of the number
// of keys, the largest first. Adding a key merges runs of equal length, as
// a carry does in binary, so each key is moved O(log n) times over its life
// and a search is one binary search in each of at most log2(n) + 1 runs.
// A plain struct, freed by its owner.
#ifndef D88CUT_DISK_SORTED_RUNS_H
#define D88CUT_DISK_SORTED_RUNS_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "heap_array.h"

namespace d88 {

struct SortedRuns {
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    // Adds `key`, and the keys moved by merges to `steps`.
    void Add(std::uint64_t key, std::uint64_t& steps) {
        keys.Push(key);
        const std::size_t n = keys.size;
        for (std::size_t run = 1; (n & run) == 0; run <<= 1) {
            // The run before the last two is left as it is; the left one of
            // the two is copied out and merged back with the right one.
            std::uint64_t* const left = keys.data + n - 2 * run;
            std::uint64_t* const right = keys.data + n - run;
            constexpr std::size_t kOnStack = 64;
            std::uint64_t small[kOnStack];
            std::uint64_t* const copy =
                run <= kOnStack
                    ? small
                    : static_cast<std::uint64_t*>(std::malloc(run * sizeof(std::uint64_t)));
            if (copy == nullptr) std::abort();
            std::memcpy(copy, left, run * sizeof(std::uint64_t));
            std::size_t a = 0;
            std::size_t b = 0;
            std::size_t out = 0;
            while (a < run && b < run) left[out++] = copy[a] <= right[b] ? copy[a++] : right[b++];
            while (a < run) left[out++] = copy[a++];
            if (copy != small) std::free(copy);
            steps += 2 * run;
        }
    }

    // The least key at or above `key`, or kNone; adds the probes made to
    // `steps`.
    std::uint64_t LowerBound(std::uint64_t key, std::uint64_t& steps) const {
        std::uint64_t best = kNone;
        const std::size_t n = keys.size;
        std::size_t from = 0;
        for (std::size_t run = ~(~std::size_t{0} >> 1); run > 0; run >>= 1) {
            if ((n & run) == 0) continue;
            std::size_t low = from;
            std::size_t high = from + run;
            while (low < high) {
                ++steps;
                const std::size_t middle = low + (high - low) / 2;
                if (keys[middle] < key) {
                    low = middle + 1;
                } else {
                    high = middle;
                }
            }
            if (low < from + run && keys[low] < best) best = keys[low];
            from += run;
        }
        return best;
    }

    std::size_t HeldBytes() const { return keys.HeldBytes(); }
    void Free() { keys.Free(); }

    HeapArray<std::uint64_t> keys;
};

}  // namespace d88

#endif
