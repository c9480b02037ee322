// The platform layer on Linux and other POSIX systems.
#include <fcntl.h>
#ifndef __EMSCRIPTEN__
#include <iconv.h>
#include <langinfo.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "platform_system.h"

namespace platform {

namespace {

// ---- Interruptions ----

// Every signal that can be caught and whose default action ends the
// process, as POSIX and Linux define them, besides the real-time ones:
// each removes the temporary file being written. SIGPIPE and SIGXFSZ are
// not among them: each program decides SIGPIPE (kWritesFiles), and SIGXFSZ
// is ignored, so that a file size limit makes the write fail instead,
// which is reported.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,  // SIGIO on Linux
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// Those signals and the real-time ones; while one of them is handled, or
// while a temporary file is created or renamed, they wait.
sigset_t Terminating;

// The temporary file being written, which an interruption removes. Set and
// cleared only while the terminating signals are blocked.
char InterruptedTemp[kTempNameSize];
volatile std::sig_atomic_t TempRecorded = 0;

extern "C" void OnTerminatingSignal(int signal) {
    if (TempRecorded != 0) unlink(InterruptedTemp);
    // The default action back, and the signal raised again: blocked while
    // the handler runs, it ends the process by itself once the handler
    // returns, and the parent sees the signal.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    static_cast<void>(sigaction(signal, &byDefault, nullptr));
    raise(signal);
}

void HandleSignals() {
    sigemptyset(&Terminating);
    for (int signal : kEndingSignals) sigaddset(&Terminating, signal);
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&Terminating, signal);
#endif
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&Terminating, signal) != 1) continue;
        struct sigaction old = {};
        // A signal the caller ignores (a background job's SIGINT) stays so,
        // and so does one that a runtime loaded before main handles (a
        // sanitizer's SIGSEGV): no handler is inherited across exec.
        if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction action = {};
        action.sa_handler = OnTerminatingSignal;
        action.sa_mask = Terminating;
        static_cast<void>(sigaction(signal, &action, nullptr));
    }
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
    // A write to a closed pipe then fails with EPIPE, which is reported.
    if (kWritesFiles) static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
}

// Blocks the terminating signals for its scope.
class SignalsHeld {
public:
    SignalsHeld() { static_cast<void>(sigprocmask(SIG_BLOCK, &Terminating, &old_)); }
    ~SignalsHeld() { static_cast<void>(sigprocmask(SIG_SETMASK, &old_, nullptr)); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_{};
};

// ---- The console ----

#ifdef __EMSCRIPTEN__
// In the browser the streams are the page's own devices, which decode the
// Shift_JIS bytes themselves.
void DecideConsole() {}
#else
// What each stream (standard output, standard error) is, decided once, at
// start-up: a terminal that shows UTF-8 gets the program's Shift_JIS text
// converted; files, pipes and other terminals get the bytes as they are.
enum class Console : std::uint8_t { kNotTerminal, kTerminal, kUtf8Terminal };
Console Kind[2] = {Console::kNotTerminal, Console::kNotTerminal};

// Open while a stream is a UTF-8 terminal, unless the C library has no
// converter from CP932 (then such a terminal gets the bytes too).
iconv_t ToUtf8{};
bool Converts = false;

int StreamIndex(Stream stream) { return stream == Stream::kOut ? 0 : 1; }

// Whether the locale name `locale` ("ja_JP.UTF-8@mod") names the UTF-8
// codeset, compared as the C library compares codesets: by its letters and
// digits, in any case ("utf8", "UTF-8").
bool NamesUtf8(const char* locale) {
    const char* dot = std::strchr(locale, '.');
    if (dot == nullptr) return false;
    constexpr char kUtf8[] = "utf8";
    std::size_t length = 0;
    for (const char* p = dot + 1; *p != '\0' && *p != '@'; ++p) {
        const int c = static_cast<unsigned char>(*p);
        if (std::isalnum(c) == 0) continue;
        if (length == sizeof kUtf8 - 1 || std::tolower(c) != kUtf8[length]) return false;
        ++length;
    }
    return length == sizeof kUtf8 - 1;
}

// Whether the user's locale has the UTF-8 character set. It is set only to
// be read, and then set back: nothing else in the programs depends on it.
// The C (or POSIX) locale, which nothing set and LANG=C both give, names
// no terminal at all: as a fresh system, a container or a minimal remote
// host has it, while today's terminals show UTF-8, it counts as UTF-8.
// A locale that is not installed here, as a remote login often brings one,
// still says what its terminal shows: the first of LC_ALL, LC_CTYPE and
// LANG that is set names it.
bool LocaleIsUtf8() {
    if (const char* name = std::setlocale(LC_CTYPE, ""); name != nullptr) {
        const bool utf8 = std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
                          std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
        static_cast<void>(std::setlocale(LC_CTYPE, "C"));
        return utf8;
    }
    static constexpr const char* kVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* variable : kVariables) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return NamesUtf8(value);
    }
    return false;
}

void DecideConsole() {
    const bool terminal[2] = {isatty(STDOUT_FILENO) == 1, isatty(STDERR_FILENO) == 1};
    // Without a terminal the locale is not even read: loading it costs
    // memory that a run to files and pipes has no use for.
    if (!terminal[0] && !terminal[1]) return;
    const Console kind = LocaleIsUtf8() ? Console::kUtf8Terminal : Console::kTerminal;
    for (int i = 0; i < 2; ++i) Kind[i] = terminal[i] ? kind : Console::kNotTerminal;
    if (kind != Console::kUtf8Terminal) return;
    ToUtf8 = iconv_open("UTF-8", "CP932");
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure value
    Converts = ToUtf8 != reinterpret_cast<iconv_t>(-1);
}

// The length of the character at `p`, of which `left` bytes remain, when a
// terminal may be given it as it is; 0 for a byte that could control the
// terminal or is no character to it: a C0 control or DEL, and a backslash,
// which starts the \xNN of such a byte. A UTF-8 terminal gets a character
// only when it is well-formed UTF-8 and neither a C1 control nor one that
// turns the direction of the text; any other terminal gets every other
// byte as it is, as it gets the programs' Shift_JIS text.
std::size_t ShowableLength(const unsigned char* p, std::size_t left, bool utf8) {
    const unsigned lead = p[0];
    if (lead < 0x20 || lead == 0x7F || lead == '\\') return 0;
    if (lead < 0x80 || !utf8) return 1;
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;  // the smallest code of that length: no overlong forms
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (p[i] & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    const bool control = code <= 0x9F;
    const bool direction = code == 0x061C || code == 0x200E || code == 0x200F ||
                           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
    return control || direction ? 0 : length;
}

// Writes `name` to the terminal `stream`, each byte that ShowableLength
// refuses as \xNN; 0, or the error of the first failed write.
int WriteNameOnTerminal(Stream stream, const char* name) {
    const bool utf8 = Kind[StreamIndex(stream)] == Console::kUtf8Terminal;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    int error = 0;
    for (std::size_t left = std::strlen(name); left > 0;) {
        // A run of characters shown as they are, then one byte as \xNN.
        std::size_t run = 0;
        for (std::size_t n; run < left && (n = ShowableLength(p + run, left - run, utf8)) > 0;)
            run += n;
        if (run > 0) {
            const int failed = WriteBytes(stream, reinterpret_cast<const char*>(p), run);
            if (error == 0) error = failed;
            p += run;
            left -= run;
        }
        if (left == 0) break;
        static constexpr char kHex[] = "0123456789ABCDEF";
        const char escaped[4] = {'\\', 'x', kHex[*p >> 4], kHex[*p & 0xF]};
        const int failed = WriteBytes(stream, escaped, sizeof escaped);
        if (error == 0) error = failed;
        ++p;
        --left;
    }
    return error;
}

// Writes Shift_JIS `text` to `file` as UTF-8; a byte that does not convert
// shows as U+FFFD.
void WriteUtf8(std::FILE* file, const char* text, std::size_t size) {
    char* in = const_cast<char*>(text);  // iconv's interface; never written
    std::size_t inLeft = size;
    while (inLeft > 0) {
        char out[1024];
        char* to = out;
        std::size_t outLeft = sizeof out;
        const std::size_t done = iconv(ToUtf8, &in, &inLeft, &to, &outLeft);
        const int reason = errno;
        static_cast<void>(std::fwrite(out, 1, static_cast<std::size_t>(to - out), file));
        if (done != static_cast<std::size_t>(-1) || reason == E2BIG) continue;
        static_cast<void>(std::fwrite("\xEF\xBF\xBD", 1, 3, file));
        ++in;
        --inLeft;
        static_cast<void>(iconv(ToUtf8, nullptr, nullptr, nullptr, nullptr));
    }
}
#endif

}  // namespace

int SystemWriteText(Stream stream, const char* text, std::size_t size) {
#ifndef __EMSCRIPTEN__
    if (Converts && Kind[StreamIndex(stream)] == Console::kUtf8Terminal) {
        std::FILE* file = StreamFile(stream);
        errno = 0;
        WriteUtf8(file, text, size);
        return StreamError(file);
    }
#endif
    return WriteBytes(stream, text, size);
}

int SystemWriteName(Stream stream, const char* name) {
    // A name is in the system's own encoding already, on a terminal too.
#ifndef __EMSCRIPTEN__
    if (Kind[StreamIndex(stream)] != Console::kNotTerminal)
        return WriteNameOnTerminal(stream, name);
#endif
    return WriteBytes(stream, name, std::strlen(name));
}

// ---- The input ----

namespace {

#ifdef __EMSCRIPTEN__
// The page in the browser gives a large file as a device of its own, which
// seeks and reads as the file would.
constexpr bool kDeviceInput = true;
#else
constexpr bool kDeviceInput = false;
#endif

// What is read as an input: a regular file, or the page's device.
bool IsInputKind(mode_t mode) { return S_ISREG(mode) || (kDeviceInput && S_ISCHR(mode)); }

}  // namespace

std::FILE* OpenInput(const char* path, FileIdentity& identity, std::int64_t& size, int& error) {
    // O_NONBLOCK: opening a named pipe does not wait for a writer; it is
    // refused below like every other file that is not a regular one.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    struct stat st = {};
    error = 0;
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
    } else if (!IsInputKind(st.st_mode)) {
        error = kNotRegularFile;
    } else {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
    }
    std::FILE* file = error == 0 ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        if (error == 0) error = errno;
        close(fd);
        return nullptr;
    }
    identity.volume = static_cast<std::uint64_t>(st.st_dev);
    identity.index = static_cast<std::uint64_t>(st.st_ino);
    size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
    return file;
}

bool IsFile(const char* name, const FileIdentity& identity) {
    struct stat st = {};
    return stat(name, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == identity.volume &&
           static_cast<std::uint64_t>(st.st_ino) == identity.index;
}

// ---- Output files ----

std::uint32_t SystemSeed() {
    // The process ID, which no other running process has, and where the
    // system put the stack this time; the clock would add nothing those do
    // not, for code of the C library that a run has no other use for.
    const int local = 0;
    const auto place = reinterpret_cast<std::uintptr_t>(&local);
    return static_cast<std::uint32_t>(place >> 4) ^ (static_cast<std::uint32_t>(getpid()) << 12);
}

bool SystemCreateNew(Temporary& temp, int& error) {
    int fd = -1;
    {
        // No signal may come between the file's creation and its record.
        const SignalsHeld held;
        // Readable by its owner alone while it is written: the final mode
        // comes with FinishTemporary, once the content is complete.
        fd = open(temp.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        error = errno;
        if (fd >= 0) {
            std::memcpy(InterruptedTemp, temp.name, sizeof InterruptedTemp);
            TempRecorded = 1;
        }
    }
    if (fd < 0) return false;
    temp.file = fdopen(fd, "wb");
    if (temp.file != nullptr) return true;
    error = errno;
    close(fd);
    RemoveTemporary(temp);
    return false;
}

// Gives the file `fd` the owner and group of `old`, as far as the system
// allows: root may give it away (but not, in a user namespace, to an owner
// that the namespace does not map), and anyone may give it a group they
// belong to. What cannot be kept stays the one who runs the program; the
// file still replaces the old one.
void KeepOwner(int fd, const struct stat& old) {
    struct stat now = {};
    if (fstat(fd, &now) != 0 || (now.st_uid == old.st_uid && now.st_gid == old.st_gid)) return;
    if (fchown(fd, old.st_uid, old.st_gid) == 0 || now.st_gid == old.st_gid) return;
    // Whether the group could be given or not, the file goes in place.
    const int kept = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    static_cast<void>(kept);
}

int FinishTemporary(Temporary& temp, const char* name) {
    int error = 0;
    const int fd = fileno(temp.file);
    struct stat st = {};
    // A regular file keeps its permission bits; a link or a new name gets
    // what the umask allows. The set-ID and sticky bits are not carried on.
    // The owner goes first, since a change of owner may clear mode bits.
    if (lstat(name, &st) == 0 && S_ISREG(st.st_mode)) {
        KeepOwner(fd, st);
        if (fchmod(fd, st.st_mode & 0777) != 0) error = errno;
    } else {
#ifndef __EMSCRIPTEN__
        const mode_t mask = umask(0);
        static_cast<void>(umask(mask));
        // Where the file system has no modes of its own to set (FAT), the
        // new file keeps what it was given.
        static_cast<void>(fchmod(fd, 0666 & ~mask));
#endif
        // In the browser the page alone reads the files back; the umask of
        // its C library, 0777, would leave them unreadable to it.
    }
    if (std::fclose(temp.file) != 0 && error == 0) error = errno;
    temp.file = nullptr;
    return error;
}

int ReplaceWithTemporary(Temporary& temp, const char* name) {
    const SignalsHeld held;
    // The rename replaces `name` itself, a link too, never a link's target.
    if (rename(temp.name, name) != 0) return errno;
    TempRecorded = 0;
    return 0;
}

void RemoveTemporary(Temporary& temp) {
    if (temp.file != nullptr) static_cast<void>(std::fclose(temp.file));
    temp.file = nullptr;
    const SignalsHeld held;
    unlink(temp.name);
    TempRecorded = 0;
}

}  // namespace platform

int main(int argc, char* argv[]) {
    // Line by line, so that progress and errors keep their order on a pipe
    // and a run that is killed has shown what it did.
    static_cast<void>(std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ));
    platform::DecideConsole();
    platform::HandleSignals();
    const int status = platform::ProgramMain(argc, argv);
    return platform::FinishConsole() ? status : 1;
}
