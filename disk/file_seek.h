// A 64-bit seek and read at an offset on every system: the one part of the
// library that knows which calls the system's C library offers for them.
#ifndef D88CUT_DISK_FILE_SEEK_H
#define D88CUT_DISK_FILE_SEEK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace d88 {

// Moves `file` to byte `offset` counted from `origin` (SEEK_SET or
// SEEK_END); false when the stream cannot seek there.
bool SeekFile(std::FILE* file, std::int64_t offset, int origin);

// Reads up to `size` bytes at `offset` of `file`, which keeps no buffer of
// its own, into `dest`; returns the bytes read, fewer at the end of the
// file or when `error` is set. The stream's own position is unspecified
// afterwards: every use of it seeks first.
std::size_t ReadFileAt(std::FILE* file, std::int64_t offset, unsigned char* dest, std::size_t size,
                       bool& error);

}  // namespace d88

#endif
