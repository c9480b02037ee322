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

// ---- The entry ----

// What this layer knows of a program.
struct Program {
    // Its name in the messages of this layer.
    const char* name;
    // Whether it writes files. One that does goes on when the reader of
    // its standard output has gone (a closed pipe), cuts every file, and
    // then reports the lost console output; one that only lists keeps the
    // system's default and ends there quietly, as ls does.
    bool writesFiles;
    // Its own main routine, called once the console is set up. Its
    // arguments are UTF-8 on Windows (a lone surrogate as WTF-8) and as
    // given elsewhere.
    int (*main)(int argc, char* argv[]);
};

// The process's entry, called by each program's own main (wmain on
// Windows): sets up the console and the interruptions, runs the program's
// main routine and finishes the console; the exit status.
#ifdef _WIN32
int Start(const Program& program, int argc, wchar_t* argv[]);
#else
int Start(const Program& program, int argc, char* argv[]);
#endif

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

// ---- Output files ----

// What became of a replace: done; every temporary name tried was taken;
// the file could not be created or renamed into place; it could not be
// written in full; `name` is now the input, which is never replaced.
enum class ReplaceOutcome : std::uint8_t {
    kReplaced,
    kNoFreeName,
    kNotCreated,
    kNotWritten,
    kIsTheInput
};

struct Replaced {
    ReplaceOutcome outcome;
    int error;  // for ErrorText, where one was met
};

// Puts `size` bytes of `data` in the file `name` of the current folder (on
// Windows, the folder D88CUT_FOLDER names, where set): written whole under
// a temporary name beside it, checked, and renamed over `name`, unless
// `name` is by then the file `input` tells of. Whatever `name` was stays
// as it was on any failure, and no temporary file is left.
Replaced ReplaceFile(const char* name, const unsigned char* data, std::size_t size,
                     const FileIdentity& input);

}  // namespace platform

#endif
