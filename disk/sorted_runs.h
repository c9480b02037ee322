// A set of 64-bit keys that grows one key at a time and answers "the least
// key at or above k": sorted runs whose lengths are the bits of the number
// of keys, the largest first. Adding a key merges runs of equal length, as
// a carry does in binary, so each key is moved O(log n) times over its life
// and a search is one binary search in each of at most log2(n) + 1 runs.
#ifndef D88CUT_DISK_SORTED_RUNS_H
#define D88CUT_DISK_SORTED_RUNS_H

#include <algorithm>
#include <cstdint>
#include <vector>

namespace d88 {

class SortedRuns {
public:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    // Adds `key`, and the keys moved by merges to `steps`.
    void Add(std::uint64_t key, std::uint64_t& steps) {
        keys_.push_back(key);
        const std::size_t n = keys_.size();
        for (std::size_t run = 1; (n & run) == 0; run <<= 1) {
            const auto end = keys_.begin() + static_cast<std::ptrdiff_t>(n);
            std::inplace_merge(end - static_cast<std::ptrdiff_t>(2 * run),
                               end - static_cast<std::ptrdiff_t>(run), end);
            steps += 2 * run;
        }
    }

    // The least key at or above `key`, or kNone; adds the probes made to
    // `steps`.
    std::uint64_t LowerBound(std::uint64_t key, std::uint64_t& steps) const {
        std::uint64_t best = kNone;
        const std::size_t n = keys_.size();
        std::size_t from = 0;
        for (std::size_t run = ~(~std::size_t{0} >> 1); run > 0; run >>= 1) {
            if ((n & run) == 0) continue;
            const auto first = keys_.begin() + static_cast<std::ptrdiff_t>(from);
            const auto last = first + static_cast<std::ptrdiff_t>(run);
            const auto at = std::lower_bound(first, last, key);
            for (std::size_t left = run; left > 0; left >>= 1) ++steps;
            if (at != last && *at < best) best = *at;
            from += run;
        }
        return best;
    }

    std::size_t Size() const { return keys_.size(); }
    std::size_t HeldBytes() const { return keys_.capacity() * sizeof(std::uint64_t); }
    void Clear() { std::vector<std::uint64_t>().swap(keys_); }

private:
    std::vector<std::uint64_t> keys_;
};

}  // namespace d88

#endif
