// The platform layer on Windows. File names are UTF-8 inside the programs
// and UTF-16 at every call of the system, so any name works whatever the
// code page.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform.h"
#include "platform_drop.h"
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

// The C library's error number, or this layer's, for the system's error
// `code`.
int ErrorNumber(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return kInUse;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
        case ERROR_PIPE_NOT_CONNECTED:
            return EPIPE;
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY:
            return EINVAL;
        default:
            return EIO;
    }
}

int LastError() { return ErrorNumber(GetLastError()); }

// Whether `path` names a folder.
bool IsFolder(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ---- Interruptions ----

// The temporary file being written, which Ctrl-C, Ctrl-Break, closing the
// console window, logging off and shutting down remove. The handler runs in
// a thread of its own; the lock keeps it out while a temporary file is
// created and recorded, or renamed and forgotten.
CRITICAL_SECTION TempLock;
wchar_t InterruptedTemp[kWideMax];
bool TempRecorded = false;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
        event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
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
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
            GetConsoleMode(handle, &mode) != 0)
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

// The error of a failed write of the C library to a stream: a pipe whose
// reader has gone (the system's 232 and 233) comes through it as EINVAL,
// which Linux calls a broken pipe.
int StreamWriteError(int error) {
    if (error != EINVAL) return error;
    const DWORD code = GetLastError();
    return code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_BROKEN_PIPE
               ? EPIPE
               : error;
}

// The error of a write to a stream that is no console. A program that
// only lists ends at once, quietly and with status 1, when the reader of
// the pipe has gone, as SIGPIPE ends it on Linux; nothing it holds needs
// more than the end of the process (both streams are unbuffered).
int PipeWriteError(int error) {
    const int reason = StreamWriteError(error);
    if (reason == EPIPE && !kWritesFiles) std::_Exit(1);
    return reason;
}

}  // namespace

int SystemWriteText(Stream stream, const char* text, std::size_t size) {
    int error = 0;
    if (WriteConsoleText(stream, 932, text, size, error)) return error;
    return PipeWriteError(WriteBytes(stream, text, size));
}

int SystemWriteName(Stream stream, const char* name) {
    int error = 0;
    if (WriteConsoleText(stream, CP_UTF8, name, std::strlen(name), error)) return error;
    // Redirected, a name is written in the ANSI code page, as the command
    // line of a program without wmain would have had it.
    static char ansi[kWideMax * 2];
    if (!Widen(name, WideOther) ||
        WideCharToMultiByte(CP_ACP, 0, WideOther, -1, ansi, sizeof ansi, nullptr, nullptr) <= 0)
        return PipeWriteError(WriteBytes(stream, name, std::strlen(name)));
    return PipeWriteError(WriteBytes(stream, ansi, std::strlen(ansi)));
}

// ---- The input ----

namespace {

// The input's final path, for IsFile where its volume has no serial number
// (Wine's folders outside its drives), whose file IDs may repeat across file
// systems; empty when it is not needed or not known.
wchar_t InputPath[kWideMax];

// What the open file `handle` is: its volume's serial number and its file
// ID, the 128-bit one where the system has it (ReFS's 64-bit index is not
// unique), else the 64-bit index; and its attributes. False when unknown.
bool Describe(HANDLE handle, FileIdentity& identity, DWORD& attributes) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0) return false;
    attributes = info.dwFileAttributes;
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0) {
        static_assert(sizeof id.FileId.Identifier == 16, "a 128-bit file ID");
        identity.volume = id.VolumeSerialNumber;
        std::memcpy(&identity.index, id.FileId.Identifier, 8);
        std::memcpy(&identity.indexHigh, id.FileId.Identifier + 8, 8);
        return true;
    }
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.indexHigh = 0;
    return true;
}

// The final path of the open file `handle`: in the system's own form, which
// needs no drive letter, or else (Wine, on a volume without a serial
// number) by its drive; false when it is not known.
bool FinalPath(HANDLE handle, wchar_t (&path)[kWideMax]) {
    constexpr DWORD kForms[] = {VOLUME_NAME_NT, VOLUME_NAME_DOS};
    for (const DWORD volume : kForms) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, path, kWideMax, FILE_NAME_NORMALIZED | volume);
        if (length > 0 && length < kWideMax) return true;
    }
    path[0] = L'\0';
    return false;
}

}  // namespace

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
        // A folder opens only for backup; Linux's reason is that it is one.
        if (error == EACCES && IsFolder(WidePath)) error = EISDIR;
        return nullptr;
    }
    DWORD attributes = 0;
    error = 0;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        error = kNotRegularFile;
    } else if (!Describe(handle, identity, attributes)) {
        error = LastError();
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = EISDIR;
    } else if (identity.volume == 0) {
        static_cast<void>(FinalPath(handle, InputPath));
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
    return file;
}

bool IsFile(const char* name, const FileIdentity& identity) {
    if (!Widen(name, WidePath)) return false;
    // No access is asked for, only what the file is; folders open too.
    HANDLE handle = CreateFileW(WidePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    FileIdentity other;
    DWORD attributes = 0;
    bool same = Describe(handle, other, attributes) && other.volume == identity.volume &&
                other.index == identity.index && other.indexHigh == identity.indexHigh;
    // Without a volume serial number, equal IDs may be two files on two
    // file systems: their paths tell.
    if (same && identity.volume == 0 && InputPath[0] != L'\0')
        same = FinalPath(handle, WideOther) && std::wcscmp(WideOther, InputPath) == 0;
    CloseHandle(handle);
    return same;
}

// ---- Output files ----

namespace {

// Set once the system has answered that it cannot rename with POSIX
// semantics (Windows before 10 version 1607, Wine, FAT).
bool NoPosixRename = false;

// The class of a rename with flags, of Windows 10 version 1607, by its
// number: the headers of mingw-w64 10 test the wrong version for it.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// A rename request with room for the longest path.
struct RenameRequest {
    FILE_RENAME_INFO info;
    wchar_t room[kWideMax];
} Request;

// Renames `from` over `to` with POSIX semantics, which also replaces a file
// that others hold open with delete sharing: 0, or the system's error.
DWORD PosixRename(const wchar_t* from, const wchar_t* to) {
    FILE_RENAME_INFO& info = Request.info;
    const DWORD length = GetFullPathNameW(to, kWideMax, info.FileName, nullptr);
    if (length == 0) return GetLastError();
    if (length >= kWideMax) return ERROR_FILENAME_EXCED_RANGE;
    HANDLE handle = CreateFileW(from, DELETE | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    info.Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info.RootDirectory = nullptr;
    info.FileNameLength = length * sizeof(wchar_t);
    const DWORD size =
        static_cast<DWORD>(offsetof(FILE_RENAME_INFO, FileName) + (length + 1) * sizeof(wchar_t));
    const DWORD code = SetFileInformationByHandle(handle, kFileRenameInfoEx, &info, size) != 0
                           ? 0
                           : GetLastError();
    CloseHandle(handle);
    return code;
}

// Renames `from` over `to`, with POSIX semantics where the system has them:
// 0, or the system's error.
DWORD Rename(const wchar_t* from, const wchar_t* to) {
    if (!NoPosixRename) {
        const DWORD code = PosixRename(from, to);
        if (code != ERROR_INVALID_PARAMETER && code != ERROR_NOT_SUPPORTED &&
            code != ERROR_INVALID_FUNCTION)
            return code;
        NoPosixRename = true;
    }
    return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) != 0 ? 0 : GetLastError();
}

// What a failed rename over `target` with the system's error `code` tells:
// kInUse when another program holds the file, or ours, so that a later try
// may succeed; otherwise the error to report.
int Refusal(DWORD code, const wchar_t* target) {
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return kInUse;
    if (code != ERROR_ACCESS_DENIED) return ErrorNumber(code);
    const DWORD attributes = GetFileAttributesW(target);
    // A file deleted while another program holds it refuses even this.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_ACCESS_DENIED ? kInUse : EACCES;
    // What the target is refuses, as on Linux, or as Windows always does.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return EACCES;
    // An open file refuses to be replaced, even where it may be deleted;
    // where it may not, only the sharing refuses.
    HANDLE handle =
        CreateFileW(target, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return kInUse;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? kInUse : EACCES;
}

}  // namespace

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
    // How long an output that another program holds is tried again, and
    // how often.
    constexpr ULONGLONG kPatience = 2000;
    constexpr DWORD kPause = 50;
    if (!Widen(temp.name, WidePath) || !Widen(name, WideOther)) return EINVAL;
    ULONGLONG deadline = 0;
    for (;;) {
        DWORD code = 0;
        {
            const TempHeld held;
            code = Rename(WidePath, WideOther);
            if (code == 0) {
                TempRecorded = false;
                return 0;
            }
        }
        const int refusal = Refusal(code, WideOther);
        if (refusal != kInUse) return refusal;
        // Scanners and indexers let go of a file they hold soon.
        const ULONGLONG now = GetTickCount64();
        if (deadline == 0) deadline = now + kPatience;
        if (now >= deadline) return kInUse;
        Sleep(kPause);
    }
}

void RemoveTemporary(Temporary& temp) {
    if (temp.file != nullptr) static_cast<void>(std::fclose(temp.file));
    temp.file = nullptr;
    const TempHeld held;
    if (Widen(temp.name, WidePath)) DeleteFileW(WidePath);
    TempRecorded = false;
}

// ---- The drop program ----

namespace {

wchar_t WideLine[kWideMax];
wchar_t WideFolder[kWideMax];

// `wide` as UTF-8 in `utf8`; false when it does not convert or fit.
bool Narrow(const wchar_t* wide, char (&utf8)[kPathSize]) {
    return WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, static_cast<int>(sizeof utf8), nullptr,
                               nullptr) > 0;
}

}  // namespace

void Examine(const char* name, Dropped& dropped) {
    dropped.kind = NameKind::kUnknown;
    dropped.error = 0;
    dropped.path[0] = '\0';
    if (!Widen(name, WideOther)) {
        dropped.error = EINVAL;
        return;
    }
    const DWORD length = GetFullPathNameW(WideOther, kWideMax, WidePath, nullptr);
    if (length == 0 || length >= kWideMax || !Narrow(WidePath, dropped.path)) {
        dropped.error = length == 0 ? LastError() : ENAMETOOLONG;
        dropped.path[0] = '\0';
        return;
    }
    // A reserved name (CON, NUL, COM1, ...) is the device's path.
    if (std::wcsncmp(WidePath, L"\\\\.\\", 4) == 0) {
        dropped.kind = NameKind::kDevice;
        return;
    }
    const DWORD attributes = GetFileAttributesW(WidePath);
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
    if (!Widen(folder, WidePath) || !Widen(name, WideOther)) return;
    std::size_t length = std::wcslen(WidePath);
    if (length == 0 || length + 1 + std::wcslen(WideOther) >= kWideMax) return;
    if (WidePath[length - 1] != L'\\') WidePath[length++] = L'\\';
    std::wcscpy(WidePath + length, WideOther);
    // No access is asked for, only what the file is; folders open too.
    HANDLE handle = CreateFileW(WidePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
    const DWORD length = GetModuleFileNameW(nullptr, WidePath, kWideMax);
    if (length == 0 || length >= kWideMax) return false;
    wchar_t* last = std::wcsrchr(WidePath, L'\\');
    if (last == nullptr) return false;
    last[1] = L'\0';
    return Narrow(WidePath, folder);
}

bool RunAndWait(const char* program, const char* line, const char* folder, std::uint32_t& status,
                int& error) {
    if (!Widen(program, WidePath) || !Widen(line, WideLine) || !Widen(folder, WideFolder)) {
        error = ENAMETOOLONG;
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
    if (CreateProcessW(WidePath, WideLine, nullptr, nullptr, TRUE, 0, nullptr, WideFolder, &startup,
                       &process) == 0) {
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
}

// ---- The end of a run ----

namespace {

// Whether the program waits for a key before it ends: only when its
// console is its own, made for it as for a program that Explorer starts,
// and standard input is that console. A console shared with a prompt, a
// script or the drop program, or input from a file or a pipe, never waits.
bool WaitsForKey() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == nullptr || in == INVALID_HANDLE_VALUE || GetConsoleMode(in, &mode) == 0) return false;
    DWORD processes[2] = {0, 0};
    return GetConsoleProcessList(processes, 2) == 1;
}

// Keeps the window open until a key is pressed (Shift, Ctrl and Alt alone
// do not count), so that the lines can be read.
void WaitForKey() {
    if (!WaitsForKey()) return;
    static constexpr wchar_t kPrompt[] = L"\nPress a key to close this window.";
    HANDLE out =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (out != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteConsoleW(out, kPrompt, static_cast<DWORD>(std::wcslen(kPrompt)), &written, nullptr);
        CloseHandle(out);
    }
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    // Keys pressed while the program ran do not close the window.
    FlushConsoleInputBuffer(in);
    INPUT_RECORD record{};
    DWORD read = 0;
    while (ReadConsoleInputW(in, &record, 1, &read) != 0 && read == 1) {
        if (record.EventType != KEY_EVENT || record.Event.KeyEvent.bKeyDown == 0) continue;
        const WORD key = record.Event.KeyEvent.wVirtualKeyCode;
        if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU) break;
    }
}

}  // namespace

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
        if (args[i] == nullptr) {
            for (int j = 0; j < i; ++j) std::free(args[j]);
            std::free(static_cast<void*>(args));
            return 1;
        }
        if (size > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, args[i], size, nullptr, nullptr);
    }
    const int status = platform::ProgramMain(argc, args);
    const bool finished = platform::FinishConsole();
    platform::WaitForKey();
    return finished ? status : 1;
}
