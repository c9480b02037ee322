// The platform layer's part for the drop programs alone, on Windows: what
// a dropped name is, the stamps and identity of files, and running
// d88cut.exe so that it writes into the D88 file's folder exactly.
#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform.h"
#include "platform_drop.h"
#include "platform_windows.h"

namespace platform {

namespace {

// Whether `folder`, as Win32 shows it, is one that CreateProcessW takes as
// a program's current folder as it is: shorter than MAX_PATH with its
// final separator, and no part ending in a space or a dot, which it would
// strip.
bool IsPlainFolder(const wchar_t* folder) {
    if (std::wcsncmp(folder, kExact, kExactLength) == 0) return false;
    const std::size_t length = std::wcslen(folder);
    if (length + 2 > MAX_PATH) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const bool partEnds = folder[i + 1] == L'\\' || folder[i + 1] == L'\0';
        if (partEnds && (folder[i] == L' ' || folder[i] == L'.')) return false;
    }
    return true;
}

// What file the existing file `path` is; false when it cannot be opened.
bool IdentityOf(const wchar_t* path, FileIdentity& identity) {
    // No access is asked for, only what the file is; folders open too.
    HANDLE handle = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD attributes = 0;
    const bool known = Describe(handle, identity, attributes);
    CloseHandle(handle);
    return known;
}

}  // namespace

void Examine(const char* name, Dropped& dropped) {
    dropped.kind = NameKind::kUnknown;
    dropped.error = 0;
    dropped.path[0] = '\0';
    dropped.shown[0] = '\0';
    WideText wide;
    WideText exact;
    WideText shown;
    if (!Widen(name, wide.text)) {
        dropped.error = EINVAL;
        return;
    }
    // A reserved name (CON, NUL, COM1, ...) is a device.
    if (IsDeviceName(wide.text)) {
        dropped.kind = NameKind::kDevice;
        return;
    }
    if (!ExactPath(wide.text, exact.text, dropped.error)) return;
    // A \\?\ or \\.\ path is shown as it was given.
    if (std::wcsncmp(wide.text, kExact, kExactLength) == 0 ||
        std::wcsncmp(wide.text, kDeviceSpace, kExactLength) == 0)
        std::wcscpy(shown.text, wide.text);
    else
        Shown(exact.text, shown.text);
    if (!Narrow(exact.text, dropped.path, sizeof dropped.path) ||
        !Narrow(shown.text, dropped.shown, sizeof dropped.shown)) {
        dropped.error = ENAMETOOLONG;
        dropped.path[0] = '\0';
        dropped.shown[0] = '\0';
        return;
    }
    const DWORD attributes = GetFileAttributesW(exact.text);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        dropped.error = LastError();
        if (dropped.error == ENOENT) dropped.kind = NameKind::kMissing;
        return;
    }
    dropped.kind =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? NameKind::kFolder : NameKind::kFile;
}

void StampFile(const char* folder, const char* name, FileStamp& stamp) {
    stamp = FileStamp{};
    WideText path;
    WideText file;
    if (!Widen(folder, path.text) || !Widen(name, file.text)) return;
    std::size_t length = std::wcslen(path.text);
    if (length == 0 || length + 1 + std::wcslen(file.text) >= kWideMax) return;
    if (path.text[length - 1] != L'\\') path.text[length++] = L'\\';
    std::wcscpy(path.text + length, file.text);
    // No access is asked for, only what the file is; folders open too.
    HANDLE handle =
        CreateFileW(path.text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD attributes = 0;
    if (Describe(handle, stamp.identity, attributes) &&
        GetFileInformationByHandle(handle, &info) != 0) {
        stamp.exists = true;
        stamp.writeTime = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                          info.ftLastWriteTime.dwLowDateTime;
        stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    }
    CloseHandle(handle);
}

bool ProgramFolder(char (&folder)[kPathSize]) {
    WideText path;
    const DWORD length = GetModuleFileNameW(nullptr, path.text, kWideMax);
    if (length == 0 || length >= kWideMax) return false;
    wchar_t* last = std::wcsrchr(path.text, L'\\');
    if (last == nullptr) return false;
    last[1] = L'\0';
    return Narrow(path.text, folder, sizeof folder);
}

bool IdentifyFile(const char* path, FileIdentity& identity) {
    WideText wide;
    return Widen(path, wide.text) && IdentityOf(wide.text, identity);
}

bool IsThisProgram(const char* path) {
    WideText wide;
    WideText self;
    const DWORD length = GetModuleFileNameW(nullptr, self.text, kWideMax);
    FileIdentity program;
    FileIdentity other;
    return Widen(path, wide.text) && length > 0 && length < kWideMax &&
           IdentityOf(self.text, program) && IdentityOf(wide.text, other) &&
           program.volume == other.volume && program.index == other.index &&
           program.indexHigh == other.indexHigh;
}

bool RunAndWait(const char* program, const char* line, const char* folder, std::uint32_t& status,
                int& error) {
    // Large, and one call's own: on the heap.
    struct Texts {
        WideText program, line, folder, shown, current;
    };
    Texts* texts = static_cast<Texts*>(std::calloc(1, sizeof(Texts)));
    if (texts == nullptr) {
        error = ENOMEM;
        return false;
    }
    const bool ran = [&] {
        if (!Widen(program, texts->program.text) || !Widen(line, texts->line.text) ||
            !Widen(folder, texts->folder.text)) {
            error = ENAMETOOLONG;
            return false;
        }
        // d88cut.exe writes into the folder it is told, exactly. It is also
        // started there where CreateProcessW takes the folder as it is;
        // elsewhere (a folder past MAX_PATH, or with a part ending in a
        // space or a dot, which CreateProcessW refuses or strips) it is
        // started in the system's folder, and writes nothing there.
        Shown(texts->folder.text, texts->shown.text);
        const wchar_t* current = texts->shown.text;
        if (!IsPlainFolder(current)) {
            const UINT length = GetSystemDirectoryW(texts->current.text, kWideMax);
            if (length == 0 || length >= kWideMax) {
                error = LastError();
                return false;
            }
            current = texts->current.text;
        }
        if (SetEnvironmentVariableW(L"D88CUT_FOLDER", texts->folder.text) == 0) {
            error = LastError();
            return false;
        }
        // The child writes where this program writes, and reads where it
        // reads: its standard handles, given on as they are.
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        HANDLE* const slots[3] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
        const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (int i = 0; i < 3; ++i) {
            HANDLE handle = GetStdHandle(ids[i]);
            if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
                SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
            *slots[i] = handle;
        }
        PROCESS_INFORMATION process{};
        if (CreateProcessW(texts->program.text, texts->line.text, nullptr, nullptr, TRUE, 0,
                           nullptr, current, &startup, &process) == 0) {
            error = LastError();
            return false;
        }
        CloseHandle(process.hThread);
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        const bool ended = GetExitCodeProcess(process.hProcess, &code) != 0;
        if (!ended) error = LastError();
        CloseHandle(process.hProcess);
        status = code;
        return ended;
    }();
    std::free(texts);
    return ran;
}

}  // namespace platform
