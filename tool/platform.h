// The one part of the programs that knows the operating system: the entry
// point, the console, the input file and its identity, and the output files,
// created, replaced and removed. platform_posix.cpp and platform_windows.cpp
// implement it; the programs themselves use only this and the C library.
#ifndef D88CUT_TOOL_PLATFORM_H
#define D88CUT_TOOL_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#if defined(__GNUC__)
#define D88CUT_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define D88CUT_PRINTF(fmt, first)
#endif

namespace platform {

// ---- Defined by each program ----

// The program's own main routine, called once the console is set up. Its
// arguments are UTF-8 on Windows and as given elsewhere.
int ProgramMain(int argc, char* argv[]);
// The program's name in the messages of this layer.
extern const char kProgramName[];
// Whether the program writes files. One that does goes on when the reader
// of its standard output has gone (a closed pipe), cuts every file, and
// then reports the lost console output; one that only lists keeps the
// system's default and ends there quietly, as ls does.
extern const bool kWritesFiles;

// ---- The console ----

enum class Stream : std::uint8_t { kOut, kErr };

// Writes `size` bytes of the program's own text, Japanese in Shift_JIS.
void Write(Stream stream, const char* text, std::size_t size);
void Print(Stream stream, const char* format, ...) D88CUT_PRINTF(2, 3);
// Writes a file name as the command line gave it. On a terminal, a byte
// that would control it instead of showing a character is written as \xNN.
void WriteName(Stream stream, const char* name);

// ---- The input ----

// What a file is, whatever name reaches it: device and inode, or a volume's
// serial number and a file ID of up to 128 bits (its upper half in
// indexHigh, 0 elsewhere).
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t indexHigh = 0;
};

// Error numbers of this layer, beside the C library's errno values.
constexpr int kNotRegularFile = -1;
// Another program holds the file (Windows' sharing and lock violations).
constexpr int kInUse = -2;

// Opens `path` for binary reading when it is a regular file, without waiting
// for a writer of a named pipe, and tells what file it is and its size in
// bytes (-1 where the system does not tell one, as for a device).
// Otherwise returns null and sets `error`.
std::FILE* OpenInput(const char* path, FileIdentity& identity, std::int64_t& size, int& error);
// Words for an error of OpenInput or of the other calls here.
const char* ErrorText(int error);
// Whether `name` is now the file `identity` tells of.
bool IsFile(const char* name, const FileIdentity& identity);

// ---- Output files ----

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

}  // namespace platform

#endif
