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
#include "platform_system.h"
#include "platform_windows.h"

namespace platform {

// Names are WTF-8 inside the programs: UTF-8, and a lone surrogate of a
// Windows name as the three bytes UTF-8 gives any other number below
// 0x10000, so that every name Windows gives goes back to it unchanged.
// `text` as UTF-16 in `wide`; false when it is no WTF-8 or does not fit.
bool Widen(const char* text, wchar_t (&wide)[kWideMax]) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t length = 0;
    while (*p != 0) {
        std::uint32_t c = *p++;
        int more = 0;
        std::uint32_t least = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            c &= 0x1F;
            least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            c &= 0x0F;
            least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            c &= 0x07;
            least = 0x10000;
        } else if (c >= 0x80) {
            return false;
        }
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return false;
            c = (c << 6) | (*p & 0x3Fu);
        }
        if (c < least || c > 0x10FFFF) return false;
        if (length + 2 >= kWideMax) return false;
        if (c >= 0x10000) {
            c -= 0x10000;
            wide[length++] = static_cast<wchar_t>(0xD800 + (c >> 10));
            wide[length++] = static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            wide[length++] = static_cast<wchar_t>(c);
        }
    }
    wide[length] = L'\0';
    return true;
}

// `wide` as WTF-8 in the `size` bytes of `out`; false when it does not fit.
bool Narrow(const wchar_t* wide, char* out, std::size_t size) {
    std::size_t length = 0;
    for (const wchar_t* p = wide; *p != L'\0'; ++p) {
        std::uint32_t c = static_cast<std::uint16_t>(*p);
        const std::uint32_t next = static_cast<std::uint16_t>(p[1]);
        if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
            ++p;
        }
        unsigned char bytes[4];
        std::size_t n = 0;
        if (c < 0x80) {
            bytes[n++] = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            bytes[n++] = static_cast<unsigned char>(0xC0 | (c >> 6));
            bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes[n++] = static_cast<unsigned char>(0xE0 | (c >> 12));
            bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            bytes[n++] = static_cast<unsigned char>(0xF0 | (c >> 18));
            bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
        if (length + n >= size) return false;
        std::memcpy(out + length, bytes, n);
        length += n;
    }
    if (size == 0) return false;
    out[length] = '\0';
    return true;
}

namespace {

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

}  // namespace

int LastError() { return ErrorNumber(GetLastError()); }

// ---- Exact paths ----
//
// Win32 makes a look-alike of a name before it opens it: it strips the
// spaces and dots that end each part, and reads CON or NUL as a device,
// so "game.\disk.d88" would open "game\disk.d88". A path that starts
// with \\?\ is passed on as it is. The programs build that path by hand,
// from the current folder and the name, taking only "." and ".." parts
// and repeated separators as Win32 does, so that the file named is the
// file opened.

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDrive(const wchar_t* p) {
    return ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) && p[1] == L':';
}

// A path being put together, in `text`, whose first `root` units (such
// as \\?\C: or \\?\UNC\server\share) no ".." goes above.
struct PathBuilder {
    wchar_t* text;
    std::size_t length;
    std::size_t root;

    bool Put(const wchar_t* part, std::size_t size) {
        if (length + size >= kWideMax) return false;
        std::memcpy(text + length, part, size * sizeof(wchar_t));
        length += size;
        text[length] = L'\0';
        return true;
    }
    // Appends each part of `rest`, a separator before it: empty and "."
    // parts are left out, ".." takes the last part away, and every other
    // part stays as it is, spaces and dots at its end too.
    bool Append(const wchar_t* rest) {
        while (*rest != L'\0') {
            while (IsSeparator(*rest)) ++rest;
            std::size_t size = 0;
            while (rest[size] != L'\0' && !IsSeparator(rest[size])) ++size;
            if (size == 0) break;
            if (size == 2 && rest[0] == L'.' && rest[1] == L'.') {
                while (length > root && text[length - 1] != L'\\') --length;
                if (length > root) --length;
                text[length] = L'\0';
            } else if (size != 1 || rest[0] != L'.') {
                if (!Put(L"\\", 1) || !Put(rest, size)) return false;
            }
            rest += size;
        }
        return true;
    }
};

// The length of the root of the \\?\ path `path`: \\?\UNC\server\share,
// or \\?\ and its first part (a drive, a volume's name).
std::size_t RootLength(const wchar_t* path) {
    std::size_t i = kExactLength;
    const bool unc = std::wcsncmp(path + i, L"UNC\\", 4) == 0;
    for (int parts = unc ? 3 : 1; parts > 0; --parts) {
        while (path[i] != L'\0' && path[i] != L'\\') ++i;
        if (parts > 1 && path[i] != L'\0') ++i;
    }
    return i;
}

}  // namespace

// Whether Win32 reads `name` as a device of its own (CON, NUL, COM1, a
// \\.\ name other than a drive's path).
bool IsDeviceName(const wchar_t* name) {
    if (std::wcsncmp(name, kExact, kExactLength) == 0) return false;
    if (std::wcsncmp(name, kDeviceSpace, kExactLength) == 0) {
        // \\.\C: or \\.\C:\... is a drive's path, not a device.
        const bool drivePath = IsDrive(name + 4) && (name[6] == L'\0' || IsSeparator(name[6]));
        return !drivePath;
    }
    WideText full;
    const DWORD length = GetFullPathNameW(name, kWideMax, full.text, nullptr);
    return length > 0 && length < kWideMax &&
           std::wcsncmp(full.text, kDeviceSpace, kExactLength) == 0;
}

// `name` as the \\?\ path of the file it names, in `path`; false with
// `error` when it cannot be made (too long, no server or share).
bool ExactPath(const wchar_t* name, wchar_t (&path)[kWideMax], int& error) {
    error = ENAMETOOLONG;
    PathBuilder out{path, 0, 0};
    path[0] = L'\0';
    if (std::wcsncmp(name, kExact, kExactLength) == 0) return out.Put(name, std::wcslen(name));
    const wchar_t* rest = name;
    if (std::wcsncmp(name, kDeviceSpace, kExactLength) == 0 && IsDrive(name + 4)) {
        // \\.\C:\ is the path of a file on C:.
        if (!out.Put(kExact, kExactLength) || !out.Put(name + 4, 2)) return false;
        rest = name + 6;
    } else if (IsSeparator(name[0]) && IsSeparator(name[1])) {
        // \\server\share\...
        const wchar_t* server = name + 2;
        std::size_t serverSize = 0;
        while (server[serverSize] != L'\0' && !IsSeparator(server[serverSize])) ++serverSize;
        const wchar_t* share = server + serverSize;
        while (IsSeparator(*share)) ++share;
        std::size_t shareSize = 0;
        while (share[shareSize] != L'\0' && !IsSeparator(share[shareSize])) ++shareSize;
        if (serverSize == 0 || shareSize == 0) {
            error = EINVAL;
            return false;
        }
        if (!out.Put(kExact, kExactLength) || !out.Put(L"UNC\\", 4) ||
            !out.Put(server, serverSize) || !out.Put(L"\\", 1) || !out.Put(share, shareSize))
            return false;
        rest = share + shareSize;
    } else if (IsDrive(name) && IsSeparator(name[2])) {
        if (!out.Put(kExact, kExactLength) || !out.Put(name, 2)) return false;
        rest = name + 2;
    } else {
        // Relative to the current folder, or to the current folder of a
        // drive ("C:game.d88"), or to the current drive's root.
        WideText folder;
        const wchar_t drive[3] = {name[0], L':', L'\0'};
        const DWORD length = IsDrive(name) ? GetFullPathNameW(drive, kWideMax, folder.text, nullptr)
                                           : GetCurrentDirectoryW(kWideMax, folder.text);
        if (length == 0) {
            error = LastError();
            return false;
        }
        if (length >= kWideMax) return false;
        int folderError = 0;
        if (!(IsSeparator(folder.text[0]) || IsDrive(folder.text)) ||
            !ExactPath(folder.text, path, folderError)) {
            error = folderError != 0 ? folderError : EINVAL;
            return false;
        }
        out.length = std::wcslen(path);
        if (IsDrive(name)) {
            rest = name + 2;
        } else if (IsSeparator(name[0])) {
            out.length = RootLength(path);
            path[out.length] = L'\0';
        }
    }
    out.root = std::wcsncmp(path, kExact, kExactLength) == 0 ? RootLength(path) : out.length;
    return out.Append(rest);
}

// The \\?\ path `path` as Win32 shows it: C:\... or \\server\share\...
void Shown(const wchar_t* path, wchar_t (&shown)[kWideMax]) {
    if (std::wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
        shown[0] = L'\\';
        std::wcscpy(shown + 1, path + 7);
    } else if (std::wcsncmp(path, kExact, kExactLength) == 0 && IsDrive(path + 4)) {
        std::wcscpy(shown, path + 4);
    } else {
        std::wcscpy(shown, path);
    }
}

namespace {

// The folder the outputs are written into: the one the drop program names
// in D88CUT_FOLDER (a folder that Windows cannot start a program in), or
// else the current one; as a \\?\ path, decided at the first output.
WideText OutputFolder;
bool OutputFolderKnown = false;

// The output `name` in the output folder, as a \\?\ path; false when it
// does not fit or the folder is not known.
bool OutputPath(const char* name, wchar_t (&path)[kWideMax]) {
    if (!OutputFolderKnown) {
        WideText given;
        const DWORD length = GetEnvironmentVariableW(L"D88CUT_FOLDER", given.text, kWideMax);
        int error = 0;
        if (length == 0 || length >= kWideMax) std::wcscpy(given.text, L".");
        if (!ExactPath(given.text, OutputFolder.text, error)) return false;
        OutputFolderKnown = true;
    }
    WideText wide;
    if (!Widen(name, wide.text)) return false;
    const std::size_t folder = std::wcslen(OutputFolder.text);
    const std::size_t size = std::wcslen(wide.text);
    if (folder + 1 + size >= kWideMax) return false;
    std::wcscpy(path, OutputFolder.text);
    path[folder] = L'\\';
    std::wcscpy(path + folder + 1, wide.text);
    return true;
}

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

// The bytes of the character that starts `text` (`size` bytes left), in
// code page 932 or UTF-8: a lead byte and its trail bytes, or a lone byte.
std::size_t CharacterSize(UINT codePage, const unsigned char* text, std::size_t size) {
    std::size_t n = 1;
    if (codePage == 932) {
        const unsigned char c = text[0];
        n = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
    } else {
        n = text[0] >= 0xF0 ? 4 : text[0] >= 0xE0 ? 3 : text[0] >= 0xC0 ? 2 : 1;
        for (std::size_t i = 1; i < n && i < size; ++i)
            if ((text[i] & 0xC0) != 0x80) return 1;
    }
    return n <= size ? n : 1;
}

// The first bytes of `text` (`size` bytes) up to `most`, ending with a
// whole character; at least one character.
std::size_t PieceSize(UINT codePage, const char* text, std::size_t size, std::size_t most) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t piece = 0;
    while (piece < size) {
        const std::size_t n = CharacterSize(codePage, p + piece, size - piece);
        if (piece + n > most && piece > 0) break;
        piece += n;
    }
    return piece;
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
        // A long text goes in pieces that the buffer holds, each cut
        // between two characters.
        const std::size_t piece = PieceSize(codePage, text, size, kWideMax / 2);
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
    if (reason == EPIPE && !Running->writesFiles) std::_Exit(1);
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
    WideText wide;
    if (!Widen(name, wide.text) ||
        WideCharToMultiByte(CP_ACP, 0, wide.text, -1, ansi, sizeof ansi, nullptr, nullptr) <= 0)
        return PipeWriteError(WriteBytes(stream, name, std::strlen(name)));
    return PipeWriteError(WriteBytes(stream, ansi, std::strlen(ansi)));
}

// ---- The input ----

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

namespace {

// The input's final path, for IsFile where its volume has no serial number
// (Wine's folders outside its drives), whose file IDs may repeat across file
// systems; empty when it is not needed or not known.
wchar_t InputPath[kWideMax];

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

std::FILE* OpenInput(const char* path, FileIdentity& identity, std::int64_t& size, int& error) {
    WideText name;
    WideText exact;
    if (!Widen(path, name.text)) {
        error = EINVAL;
        return nullptr;
    }
    // A device's name (CON) opens the device, which is refused below; any
    // other name opens the file it names, exactly.
    if (IsDeviceName(name.text))
        std::wcscpy(exact.text, name.text);
    else if (!ExactPath(name.text, exact.text, error))
        return nullptr;
    // Others may go on reading, writing, renaming or deleting the file.
    HANDLE handle = CreateFileW(exact.text, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastError();
        // A folder opens only for backup; Linux's reason is that it is one.
        if (error == EACCES && IsFolder(exact.text)) error = EISDIR;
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
    } else {
        LARGE_INTEGER bytes{};
        size = GetFileSizeEx(handle, &bytes) != 0 ? bytes.QuadPart : -1;
        if (identity.volume == 0) static_cast<void>(FinalPath(handle, InputPath));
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
    WideText path;
    if (!OutputPath(name, path.text)) return false;
    // No access is asked for, only what the file is; folders open too.
    HANDLE handle =
        CreateFileW(path.text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    FileIdentity other;
    DWORD attributes = 0;
    bool same = Describe(handle, other, attributes) && other.volume == identity.volume &&
                other.index == identity.index && other.indexHigh == identity.indexHigh;
    // Without a volume serial number, equal IDs may be two files on two
    // file systems: their paths tell.
    if (same && identity.volume == 0 && InputPath[0] != L'\0')
        same = FinalPath(handle, path.text) && std::wcscmp(path.text, InputPath) == 0;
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
    const auto length = static_cast<DWORD>(std::wcslen(to));
    if (length >= kWideMax) return ERROR_FILENAME_EXCED_RANGE;
    std::wcscpy(info.FileName, to);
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
    WideText path;
    if (!OutputPath(temp.name, path.text)) {
        error = ENAMETOOLONG;
        return false;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    {
        const TempHeld held;
        // Shared for deletion, so that an interruption can remove it while
        // it is open.
        handle = CreateFileW(path.text, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = handle == INVALID_HANDLE_VALUE ? LastError() : 0;
        if (handle != INVALID_HANDLE_VALUE) {
            std::memcpy(InterruptedTemp, path.text, sizeof InterruptedTemp);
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
    WideText from;
    WideText to;
    if (!OutputPath(temp.name, from.text) || !OutputPath(name, to.text)) return ENAMETOOLONG;
    ULONGLONG deadline = 0;
    for (;;) {
        DWORD code = 0;
        {
            const TempHeld held;
            code = Rename(from.text, to.text);
            if (code == 0) {
                TempRecorded = false;
                return 0;
            }
        }
        const int refusal = Refusal(code, to.text);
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
    WideText path;
    if (OutputPath(temp.name, path.text)) DeleteFileW(path.text);
    TempRecorded = false;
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

// The arguments come as UTF-16, and go to the program as WTF-8.
int Start(const Program& program, int argc, wchar_t* argv[]) {
    Running = &program;
    // Unbuffered, both: the C library of Windows buffers a pipe fully even
    // when asked for lines (standard error too), and the programs write
    // whole lines at once.
    static_cast<void>(std::setvbuf(stdout, nullptr, _IONBF, 0));
    static_cast<void>(std::setvbuf(stderr, nullptr, _IONBF, 0));
    DecideConsole();
    InitializeCriticalSection(&TempLock);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    // As WTF-8, so that a lone surrogate in a name stays itself: at most
    // three bytes for each UTF-16 unit. One block: the pointers, then the
    // texts.
    std::size_t bytes = (static_cast<std::size_t>(argc) + 1) * sizeof(char*);
    for (int i = 0; i < argc; ++i) bytes += std::wcslen(argv[i]) * 3 + 1;
    char* block = static_cast<char*>(std::calloc(bytes, 1));
    if (block == nullptr) return 1;
    char** args = reinterpret_cast<char**>(block);
    char* text = block + (static_cast<std::size_t>(argc) + 1) * sizeof(char*);
    for (int i = 0; i < argc; ++i) {
        const std::size_t size = std::wcslen(argv[i]) * 3 + 1;
        args[i] = text;
        if (!Narrow(argv[i], text, size)) {
            std::free(block);
            return 1;
        }
        text += size;
    }
    const int status = program.main(argc, args);
    std::free(block);
    const bool finished = FinishConsole();
    WaitForKey();
    return finished ? status : 1;
}

}  // namespace platform
