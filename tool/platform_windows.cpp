// The platform layer on Windows. File names are UTF-8 inside the programs
// and UTF-16 at every call of the system, so any name works whatever the
// code page.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "platform_system.h"

namespace platform {

namespace {

// Longest path the wide calls take, in UTF-16 units.
constexpr int kWideMax = 32768;

// `utf8` as UTF-16 in `wide`; false when it does not convert or fit.
bool Widen(const char* utf8, wchar_t (&wide)[kWideMax]) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, kWideMax) > 0;
}

wchar_t WidePath[kWideMax];
wchar_t WideOther[kWideMax];

// The C library's error number for the system's last error.
int LastError() {
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY:
            return EINVAL;
        default:
            return EIO;
    }
}

// ---- Interruptions ----

// The temporary file being written, which Ctrl-C or Ctrl-Break removes. The
// handler runs in a thread of its own; the lock keeps it out while a
// temporary file is created and recorded, or renamed and forgotten.
CRITICAL_SECTION TempLock;
wchar_t InterruptedTemp[kWideMax];
bool TempRecorded = false;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    EnterCriticalSection(&TempLock);
    // The file was opened to allow this: it goes when the process ends.
    if (TempRecorded) DeleteFileW(InterruptedTemp);
    // Ended at once, as the system would end it, without running the C
    // library's exit code under locks the main thread may hold.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

class TempHeld {
public:
    TempHeld() { EnterCriticalSection(&TempLock); }
    ~TempHeld() { LeaveCriticalSection(&TempLock); }
    TempHeld(const TempHeld&) = delete;
    TempHeld& operator=(const TempHeld&) = delete;
};

// ---- The console ----

// The console behind each stream, or null when the stream is redirected;
// decided once, at start-up. A console gets text as UTF-16, whatever its
// code page, and its settings are left as they are.
HANDLE Console[2] = {nullptr, nullptr};
wchar_t ConsoleText[kWideMax];

void DecideConsole() {
    const DWORD ids[2] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 2; ++i) {
        HANDLE handle = GetStdHandle(ids[i]);
        DWORD mode = 0;
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode))
            Console[i] = handle;
    }
}

// Writes `text` in code page `codePage` to the console of `stream`, and
// sets `error`; false when there is no console, or the text does not
// convert, so that the caller writes the bytes instead.
bool WriteConsoleText(Stream stream, UINT codePage, const char* text, std::size_t size,
                      int& error) {
    HANDLE console = Console[stream == Stream::kOut ? 0 : 1];
    if (console == nullptr) return false;
    error = 0;
    while (size > 0) {
        // Whole lines are short; a longer text goes in pieces, cut after a
        // line end so that no character is split.
        std::size_t piece = size;
        if (piece > kWideMax / 2) {
            piece = kWideMax / 2;
            while (piece > 1 && text[piece - 1] != '\n') --piece;
        }
        const int wide =
            MultiByteToWideChar(codePage, 0, text, static_cast<int>(piece), ConsoleText, kWideMax);
        if (wide <= 0) return false;
        DWORD written = 0;
        if (WriteConsoleW(console, ConsoleText, static_cast<DWORD>(wide), &written, nullptr) == 0 &&
            error == 0)
            error = LastError();
        text += piece;
        size -= piece;
    }
    return true;
}

}  // namespace

int SystemWriteText(Stream stream, const char* text, std::size_t size) {
    int error = 0;
    if (WriteConsoleText(stream, 932, text, size, error)) return error;
    return WriteBytes(stream, text, size);
}

int SystemWriteName(Stream stream, const char* name) {
    int error = 0;
    if (WriteConsoleText(stream, CP_UTF8, name, std::strlen(name), error)) return error;
    // Redirected, a name is written in the ANSI code page, as the command
    // line of a program without wmain would have had it.
    static char ansi[kWideMax * 2];
    if (!Widen(name, WideOther) ||
        WideCharToMultiByte(CP_ACP, 0, WideOther, -1, ansi, sizeof ansi, nullptr, nullptr) <= 0)
        return WriteBytes(stream, name, std::strlen(name));
    return WriteBytes(stream, ansi, std::strlen(ansi));
}

// ---- The input ----

std::FILE* OpenInput(const char* path, FileIdentity& identity, int& error) {
    if (!Widen(path, WidePath)) {
        error = EINVAL;
        return nullptr;
    }
    // Others may go on reading, writing, renaming or deleting the file.
    HANDLE handle =
        CreateFileW(WidePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastError();
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    error = 0;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        error = kNotRegularFile;
    } else if (GetFileInformationByHandle(handle, &info) == 0) {
        error = LastError();
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = EISDIR;
    }
    const int fd = error == 0
                       ? _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY)
                       : -1;
    if (fd < 0) {
        if (error == 0) error = EIO;
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "rb");
    if (file == nullptr) {
        error = errno;
        _close(fd);
        return nullptr;
    }
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return file;
}

bool IsFile(const char* name, const FileIdentity& identity) {
    if (!Widen(name, WidePath)) return false;
    // No access is asked for, only what the file is; folders open too.
    HANDLE handle = CreateFileW(WidePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    const std::uint64_t index =
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return known && info.dwVolumeSerialNumber == identity.volume && index == identity.index;
}

// ---- Output files ----

std::uint32_t SystemSeed() {
    return GetTickCount() ^ (static_cast<std::uint32_t>(GetCurrentProcessId()) << 12);
}

bool SystemCreateNew(Temporary& temp, int& error) {
    if (!Widen(temp.name, WidePath)) {
        error = ENAMETOOLONG;
        return false;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    {
        const TempHeld held;
        // Shared for deletion, so that an interruption can remove it while
        // it is open.
        handle = CreateFileW(WidePath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = handle == INVALID_HANDLE_VALUE ? LastError() : 0;
        if (handle != INVALID_HANDLE_VALUE) {
            std::memcpy(InterruptedTemp, WidePath, sizeof InterruptedTemp);
            TempRecorded = true;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) return false;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    temp.file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (temp.file != nullptr) return true;
    error = EIO;
    if (fd >= 0)
        _close(fd);
    else
        CloseHandle(handle);
    RemoveTemporary(temp);
    return false;
}

int FinishTemporary(Temporary& temp, const char* name) {
    // Windows files carry no permission bits to keep; a read-only file
    // refuses to be replaced, and so stays as it was.
    static_cast<void>(name);
    const int error = std::fclose(temp.file) != 0 ? (errno != 0 ? errno : EIO) : 0;
    temp.file = nullptr;
    return error;
}

int ReplaceWithTemporary(Temporary& temp, const char* name) {
    if (!Widen(temp.name, WidePath) || !Widen(name, WideOther)) return EINVAL;
    const TempHeld held;
    if (MoveFileExW(WidePath, WideOther, MOVEFILE_REPLACE_EXISTING) == 0) return LastError();
    TempRecorded = false;
    return 0;
}

void RemoveTemporary(Temporary& temp) {
    if (temp.file != nullptr) static_cast<void>(std::fclose(temp.file));
    temp.file = nullptr;
    const TempHeld held;
    if (Widen(temp.name, WidePath)) DeleteFileW(WidePath);
    TempRecorded = false;
}

}  // namespace platform

// The arguments as UTF-16, turned into UTF-8 for the program.
int wmain(int argc, wchar_t* argv[]) {
    // Unbuffered, both: the C library of Windows buffers a pipe fully even
    // when asked for lines (standard error too), and the programs write
    // whole lines at once.
    static_cast<void>(std::setvbuf(stdout, nullptr, _IONBF, 0));
    static_cast<void>(std::setvbuf(stderr, nullptr, _IONBF, 0));
    platform::DecideConsole();
    InitializeCriticalSection(&platform::TempLock);
    SetConsoleCtrlHandler(platform::OnConsoleEvent, TRUE);
    char** args =
        static_cast<char**>(std::calloc(static_cast<std::size_t>(argc) + 1, sizeof *args));
    if (args == nullptr) return 1;
    for (int i = 0; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        args[i] = static_cast<char*>(std::calloc(size > 0 ? static_cast<std::size_t>(size) : 1, 1));
        if (args[i] == nullptr) return 1;
        if (size > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, args[i], size, nullptr, nullptr);
    }
    const int status = platform::ProgramMain(argc, args);
    return platform::FinishConsole() ? status : 1;
}
