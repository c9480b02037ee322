// What the readers of a program have cost so far, for the tests that bound
// it. Not part of the library's interface: the header is not installed.
#ifndef D88CUT_DISK_READER_COSTS_H
#define D88CUT_DISK_READER_COSTS_H

#include <cstdint>

namespace d88 {

struct ReaderCosts {
    std::uint64_t probes = 0;     // steps of the searches in walk IDs and kept headers
    std::uint64_t refills = 0;    // reads from the file: window fills and single headers
    std::uint64_t bytesRead = 0;  // the bytes those reads asked for
    std::uint64_t steps = 0;      // headers met by walks
    std::uint64_t walks = 0;
    std::uint64_t sorted = 0;       // keys of walks sorted by ID
    std::uint64_t longestWalk = 0;  // in headers
};

// The costs of every reader of the program together.
ReaderCosts& Costs();

}  // namespace d88

#endif
