// Before any header: where off_t is 32 bits by default (32-bit Linux), the
// C library then offers the 64-bit fseeko under the same name.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#endif

#include "file_seek.h"

#include <limits>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace d88 {

bool SeekFile(std::FILE* file, std::int64_t offset, int origin) {
#ifdef _WIN32
    // long is 32 bits on Windows; the C runtime's own 64-bit seek.
    return _fseeki64(file, offset, origin) == 0;
#else
    // fseeko takes an off_t, 64 bits on every system this builds for; an
    // offset it cannot hold is refused rather than cut.
    if (offset > static_cast<std::int64_t>(std::numeric_limits<off_t>::max()) ||
        offset < static_cast<std::int64_t>(std::numeric_limits<off_t>::min()))
        return false;
    return fseeko(file, static_cast<off_t>(offset), origin) == 0;
#endif
}

}  // namespace d88
