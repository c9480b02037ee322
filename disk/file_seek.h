// A 64-bit seek on every system: the one part of the library that knows
// which call the system's C library offers for it.
#ifndef D88CUT_DISK_FILE_SEEK_H
#define D88CUT_DISK_FILE_SEEK_H

#include <cstdint>
#include <cstdio>

namespace d88 {

// Moves `file` to byte `offset` counted from `origin` (SEEK_SET or
// SEEK_END); false when the stream cannot seek there.
bool SeekFile(std::FILE* file, std::int64_t offset, int origin);

}  // namespace d88

#endif
