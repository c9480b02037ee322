// The drop program's logic that needs only the C library.
#include "drop.h"

#include <cstring>

namespace drop {

namespace {

// AppendArgument's work; the line's end is left to the caller.
bool Quote(char* line, std::size_t size, std::size_t& length, const char* arg) {
    std::size_t at = length;
    // Writes `c` at `at` when it fits, leaving room for the NUL.
    auto put = [&](char c) {
        if (at + 1 >= size) return false;
        line[at++] = c;
        return true;
    };
    if (length > 0 && !put(' ')) return false;
    if (!put('"')) return false;
    std::size_t backslashes = 0;
    for (const char* p = arg; *p != '\0'; ++p) {
        if (*p == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        const std::size_t copies = *p == '"' ? 2 * backslashes + 1 : backslashes;
        for (std::size_t i = 0; i < copies; ++i)
            if (!put('\\')) return false;
        if (!put(*p)) return false;
        backslashes = 0;
    }
    // Before the closing quote, too.
    for (std::size_t i = 0; i < 2 * backslashes; ++i)
        if (!put('\\')) return false;
    if (!put('"')) return false;
    length = at;
    return true;
}

}  // namespace

bool AppendArgument(char* line, std::size_t size, std::size_t& length, const char* arg) {
    if (size == 0) return false;
    const bool fits = Quote(line, size, length, arg);
    line[length] = '\0';
    return fits;
}

bool FolderOf(const char* path, char* folder, std::size_t size) {
    const char* last = std::strrchr(path, '\\');
    if (last == nullptr) return false;
    std::size_t length = static_cast<std::size_t>(last - path);
    // A drive's root keeps its separator: "C:" (or "\\?\C:") alone is
    // the drive's current folder, or no folder.
    if (length >= 2 && path[length - 1] == ':') ++length;
    if (length == 0 || length >= size) return false;
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    return true;
}

bool Wrote(const platform::FileStamp& before, const platform::FileStamp& after) {
    if (!after.exists) return false;
    if (!before.exists) return true;
    return before.identity.volume != after.identity.volume ||
           before.identity.index != after.identity.index ||
           before.identity.indexHigh != after.identity.indexHigh ||
           before.writeTime != after.writeTime || before.size != after.size;
}

}  // namespace drop
