// Before any header: where off_t is 32 bits by default (32-bit Linux), the
// C library then offers the 64-bit fseeko under the same name.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#endif

#include "file_seek.h"

#include <limits>

#ifndef _WIN32
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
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

std::size_t ReadFileAt(std::FILE* file, std::int64_t offset, unsigned char* dest, std::size_t size,
                       bool& error) {
    error = false;
#ifdef _WIN32
    if (!SeekFile(file, offset, SEEK_SET)) {
        error = true;
        return 0;
    }
    const std::size_t got = std::fread(dest, 1, size, file);
    error = got < size && std::ferror(file) != 0;
    std::clearerr(file);
    return got;
#else
    // One call instead of a seek and a read: a reader of far-apart headers
    // makes one for each.
    if (offset < 0 || offset > static_cast<std::int64_t>(std::numeric_limits<off_t>::max())) {
        error = true;
        return 0;
    }
    const int descriptor = fileno(file);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(descriptor, dest + got, size - got,
                                static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = true;
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
#endif
}

}  // namespace d88
