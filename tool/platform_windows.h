// Inside the platform layer on Windows: what platform_windows.cpp gives
// the drop programs' part (platform_windows_drop.cpp). Names and paths are
// WTF-8 in the programs and UTF-16 at every call of the system.
#ifndef D88CUT_TOOL_PLATFORM_WINDOWS_H
#define D88CUT_TOOL_PLATFORM_WINDOWS_H

#include <windows.h>

#include <cstddef>

#include "platform.h"

namespace platform {

// Longest path the wide calls take, in UTF-16 units.
constexpr int kWideMax = 32768;

// A path or name in UTF-16, as the wide calls take it.
struct WideText {
    wchar_t text[kWideMax];
};

// The start of a path that Win32 passes on as it is, and of a device's.
constexpr wchar_t kExact[] = L"\\\\?\\";
constexpr std::size_t kExactLength = 4;
constexpr wchar_t kDeviceSpace[] = L"\\\\.\\";

// WTF-8 `text` as UTF-16 in `wide`; false when it is no WTF-8 or does not
// fit.
bool Widen(const char* text, wchar_t (&wide)[kWideMax]);
// `wide` as WTF-8 in the `size` bytes of `out`; false when it does not fit.
bool Narrow(const wchar_t* wide, char* out, std::size_t size);
// The C library's error number, or this layer's, for the last error.
int LastError();

// Whether Win32 reads `name` as a device of its own (CON, NUL, COM1, a
// \\.\ name other than a drive's path).
bool IsDeviceName(const wchar_t* name);
// `name` as the \\?\ path of the file it names, exactly, in `path`; false
// with `error` when it cannot be made.
bool ExactPath(const wchar_t* name, wchar_t (&path)[kWideMax], int& error);
// The \\?\ path `path` as Win32 shows it: C:\... or \\server\share\...
void Shown(const wchar_t* path, wchar_t (&shown)[kWideMax]);

// What the open file `handle` is, and its attributes; false when unknown.
bool Describe(HANDLE handle, FileIdentity& identity, DWORD& attributes);

}  // namespace platform

#endif
