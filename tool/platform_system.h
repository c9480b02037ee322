// Inside the platform layer: what platform_posix.cpp and platform_windows.cpp
// each give the part that both share (platform_common.cpp).
#ifndef D88CUT_TOOL_PLATFORM_SYSTEM_H
#define D88CUT_TOOL_PLATFORM_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform.h"

namespace platform {

// Writes `size` bytes of Shift_JIS text, or a file name as the command line
// gave it, to `stream` the way this system shows them there; 0, or the
// error of the failed write.
int SystemWriteText(Stream stream, const char* text, std::size_t size);
int SystemWriteName(Stream stream, const char* name);
// The C library's stream of `stream`.
std::FILE* StreamFile(Stream stream);
// 0, or the error that the last write to `file` met (errno cleared before
// it, or EIO when the C library set none).
int StreamError(std::FILE* file);
// Writes the bytes as they are to the stream's FILE; 0, or the error.
int WriteBytes(Stream stream, const char* text, std::size_t size);

// Whether `name` is now the file `identity` tells of.
bool IsFile(const char* name, const FileIdentity& identity);

// Room for "NAME.d88cut-XXXXXX.tmp" of the longest output name.
constexpr std::size_t kTempNameSize = 64;

struct Temporary {
    std::FILE* file = nullptr;
    char name[kTempNameSize] = {};
};

enum class CreateResult : std::uint8_t { kCreated, kNoFreeName, kFailed };

// Creates a new file "NAME.d88cut-XXXXXX.tmp" beside `name`, opened for
// binary writing and readable by its owner alone; an interrupted run
// removes it. Gives kNoFreeName when every name tried was taken, kFailed
// with `error` for any other failure.
CreateResult CreateTemporary(const char* name, Temporary& temp, int& error);
// Gives the written temporary file its final permissions, those of the
// regular file `name` it is to replace (and that file's owner and group,
// where the system allows; where not, the file keeps its own), then closes
// it. 0, or the error of the failed call; the file is closed either way.
int FinishTemporary(Temporary& temp, const char* name);
// Renames the closed temporary file over `name`: 0, or the error.
int ReplaceWithTemporary(Temporary& temp, const char* name);
// Closes (if open) and removes the temporary file.
void RemoveTemporary(Temporary& temp);

// A start for the serial numbers of temporary names, different for each
// run.
std::uint32_t SystemSeed();
// Creates the new file `temp.name` for binary writing, only if no file of
// that name exists, and records it for removal by an interruption; false
// with `error` otherwise (EEXIST when the name is taken).
bool SystemCreateNew(Temporary& temp, int& error);

// The program being run, as Start was given it.
extern const Program* Running;

// Run by each system's entry point after the program's main: flushes and
// closes standard output; false, with a message on standard error, when
// anything written to it was lost.
bool FinishConsole();

}  // namespace platform

#endif
