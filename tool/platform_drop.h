// The platform layer's part for the drop program (Windows only): what a
// dropped name is, when an output was last written, and running d88cut.exe
// in a folder with this program's console. Names and paths are UTF-8.
#ifndef D88CUT_TOOL_PLATFORM_DROP_H
#define D88CUT_TOOL_PLATFORM_DROP_H

#include <cstddef>
#include <cstdint>

#include "platform.h"

namespace platform {

// Room for any path in UTF-8: up to 32,767 UTF-16 units, 3 bytes each.
constexpr std::size_t kPathSize = std::size_t{32768} * 3;

enum class NameKind : std::uint8_t { kUnknown, kFile, kFolder, kMissing, kDevice };

// What a dropped name is; its full path as a \\?\ path, which names the
// file exactly (trailing spaces and dots kept), and as Windows shows it;
// `error` tells why a kUnknown name could not be looked at.
struct Dropped {
    NameKind kind = NameKind::kUnknown;
    int error = 0;
    char path[kPathSize] = {};
    char shown[kPathSize] = {};
};

// Looks at `name`: a file, a folder, nothing, or a device such as CON.
void Examine(const char* name, Dropped& dropped);

// Enough of a file to tell whether a run replaced it or wrote it anew.
struct FileStamp {
    bool exists = false;
    FileIdentity identity;
    std::uint64_t writeTime = 0;
    std::uint64_t size = 0;
};

// The stamp of the file `name` in the folder `folder`.
void StampFile(const char* folder, const char* name, FileStamp& stamp);

// This program's folder, with its final separator; false when unknown.
bool ProgramFolder(char (&folder)[kPathSize]);

// What the file or folder `path` is; false when it cannot be looked at.
bool IdentifyFile(const char* path, FileIdentity& identity);

// Whether the file `path` is this very program (a renamed copy of it
// would start itself again and again).
bool IsThisProgram(const char* path);

// Runs d88cut.exe `program` with the command line `line`, writing into the
// folder `folder` (a \\?\ path; told by D88CUT_FOLDER, and its current
// folder where Windows allows), on this program's console and standard
// streams, and waits for it to end: true with its exit status, false with
// the error.
bool RunAndWait(const char* program, const char* line, const char* folder, std::uint32_t& status,
                int& error);

}  // namespace platform

#endif
