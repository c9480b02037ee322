// The part of the platform layer that needs only the C library, shared by
// both systems: the console's formatting and its error, the names of
// temporary files, and the words for errors.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "platform_system.h"

namespace platform {

namespace {

// The first error of a write to standard output, 0 while none failed.
int OutputError = 0;

// The last temporary name tried, from a start that differs for each run.
std::uint32_t TempSerial = 0;

void Note(Stream stream, int error) {
    if (stream == Stream::kOut && OutputError == 0) OutputError = error;
}

// Puts "NAME.d88cut-XXXXXX.tmp" in `out`, the six hex digits the low 24
// bits of `serial`; false when it does not fit. Put together by hand: a
// printf format for the number would be a run's only use of that code of
// the C library, which then costs memory.
bool TempName(const char* name, std::uint32_t serial, char (&out)[kTempNameSize]) {
    static constexpr char kMiddle[] = ".d88cut-";
    static constexpr char kEnd[] = ".tmp";
    static constexpr std::size_t kDigits = 6;
    const std::size_t length = std::strlen(name);
    if (length + sizeof kMiddle - 1 + kDigits + sizeof kEnd > sizeof out) return false;
    char* p = out;
    std::memcpy(p, name, length);
    p += length;
    std::memcpy(p, kMiddle, sizeof kMiddle - 1);
    p += sizeof kMiddle - 1;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < kDigits; ++i)
        p[i] = kHex[(serial >> (4 * (kDigits - 1 - i))) & 0xFu];
    p += kDigits;
    std::memcpy(p, kEnd, sizeof kEnd);  // with its NUL
    return true;
}

}  // namespace

const Program* Running = nullptr;

void Write(Stream stream, const char* text, std::size_t size) {
    Note(stream, SystemWriteText(stream, text, size));
}

void WriteName(Stream stream, const char* name) { Note(stream, SystemWriteName(stream, name)); }

// The messages are printf formats, as in the rest of the programs.
void Print(Stream stream, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
    char line[1024];
    va_list args;
    va_start(args, format);
    // clang-tidy 14 loses va_start when it checks several files in one run.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0) return;
    Write(stream, line,
          static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length)
                                                         : sizeof line - 1);
}

bool FinishConsole() {
    errno = 0;
    if (std::fflush(stdout) != 0) Note(Stream::kOut, errno != 0 ? errno : EIO);
    if (std::ferror(stdout) != 0) Note(Stream::kOut, EIO);
    if (std::fclose(stdout) != 0) Note(Stream::kOut, errno != 0 ? errno : EIO);
    if (OutputError == 0) return true;
    std::fprintf(stderr, "%s: cannot write the console output: %s\n", Running->name,
                 std::strerror(OutputError));
    return false;
}

CreateResult CreateTemporary(const char* name, Temporary& temp, int& error) {
    // How many taken names to step past before giving up.
    constexpr int kAttempts = 100;
    if (TempSerial == 0) TempSerial = SystemSeed();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        ++TempSerial;
        if (!TempName(name, TempSerial, temp.name)) {
            error = ENAMETOOLONG;
            return CreateResult::kFailed;
        }
        if (SystemCreateNew(temp, error)) return CreateResult::kCreated;
        if (error != EEXIST) return CreateResult::kFailed;
    }
    return CreateResult::kNoFreeName;
}

Replaced ReplaceFile(const char* name, const unsigned char* data, std::size_t size,
                     const FileIdentity& input) {
    Temporary temp;
    int reason = 0;
    switch (CreateTemporary(name, temp, reason)) {
        case CreateResult::kCreated:
            break;
        case CreateResult::kNoFreeName:
            return {ReplaceOutcome::kNoFreeName, reason};
        case CreateResult::kFailed:
            return {ReplaceOutcome::kNotCreated, reason};
    }
    // fflush and ferror before the close: the C library of Windows does not
    // report a failed last flush when it closes.
    errno = 0;
    bool written = std::fwrite(data, 1, size, temp.file) == size;
    written = written && std::fflush(temp.file) == 0 && std::ferror(temp.file) == 0;
    if (!written) reason = errno != 0 ? errno : EIO;
    const int finished = FinishTemporary(temp, name);
    if (written && finished != 0) {
        written = false;
        reason = finished;
    }
    if (!written) {
        RemoveTemporary(temp);
        return {ReplaceOutcome::kNotWritten, reason};
    }
    // Checked just before the rename, by what the name reaches now: a folder
    // or link renamed during the run cannot make the input an output.
    if (IsFile(name, input)) {
        RemoveTemporary(temp);
        return {ReplaceOutcome::kIsTheInput, 0};
    }
    reason = ReplaceWithTemporary(temp, name);
    if (reason != 0) {
        RemoveTemporary(temp);
        return {ReplaceOutcome::kNotCreated, reason};
    }
    return {ReplaceOutcome::kReplaced, 0};
}

std::FILE* StreamFile(Stream stream) { return stream == Stream::kOut ? stdout : stderr; }

int StreamError(std::FILE* file) { return std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0; }

int WriteBytes(Stream stream, const char* text, std::size_t size) {
    std::FILE* file = StreamFile(stream);
    errno = 0;
    static_cast<void>(std::fwrite(text, 1, size, file));
    return StreamError(file);
}

const char* ErrorText(int error) {
    if (error == kNotRegularFile) return "not a regular file";
    if (error == kInUse) return "the file is in use by another program";
    return std::strerror(error);
}

}  // namespace platform
