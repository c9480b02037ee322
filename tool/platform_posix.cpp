// The platform layer on Linux and other POSIX systems.
#include <fcntl.h>
#ifndef __EMSCRIPTEN__
#include <iconv.h>
#include <langinfo.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <ctime>

#include "platform.h"
#include "platform_system.h"

namespace platform {

namespace {

// ---- Interruptions ----

// The signals that end a run from outside; while one of them is handled,
// or while a temporary file is created or renamed, they wait.
sigset_t Terminating;

// The temporary file being written, which an interruption removes. Set and
// cleared only while the terminating signals are blocked.
char InterruptedTemp[kTempNameSize];
volatile std::sig_atomic_t TempRecorded = 0;

extern "C" void OnTerminatingSignal(int signal) {
    if (TempRecorded != 0) unlink(InterruptedTemp);
    // The default action is back (SA_RESETHAND); the signal, raised again
    // while blocked, ends the process by itself once the handler returns.
    raise(signal);
}

void HandleSignals() {
    constexpr int kTerminating[] = {SIGINT, SIGTERM, SIGHUP};
    sigemptyset(&Terminating);
    for (int signal : kTerminating) sigaddset(&Terminating, signal);
    for (int signal : kTerminating) {
        struct sigaction old = {};
        // A signal the caller ignores (a background job's SIGINT) stays so.
        if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = OnTerminatingSignal;
        action.sa_mask = Terminating;
        action.sa_flags = SA_RESETHAND;
        static_cast<void>(sigaction(signal, &action, nullptr));
    }
    // A file size limit makes the write fail instead, which is reported.
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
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
// Whether each stream is a terminal that shows UTF-8, and so gets the
// program's Shift_JIS text converted; decided once, at start-up. Files,
// pipes and other terminals get the bytes as they are.
bool ShowsUtf8[2] = {false, false};

// Used only while a stream shows UTF-8.
iconv_t ToUtf8{};

void DecideConsole() {
    // The locale's character set, read and then set back: nothing else in
    // the programs depends on the locale.
    static_cast<void>(std::setlocale(LC_CTYPE, ""));
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    static_cast<void>(std::setlocale(LC_CTYPE, "C"));
    ShowsUtf8[0] = utf8 && isatty(STDOUT_FILENO) == 1;
    ShowsUtf8[1] = utf8 && isatty(STDERR_FILENO) == 1;
    if (!ShowsUtf8[0] && !ShowsUtf8[1]) return;
    ToUtf8 = iconv_open("UTF-8", "CP932");
    // Without the converter (a C library built without it), the bytes.
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure value
    if (ToUtf8 == reinterpret_cast<iconv_t>(-1)) ShowsUtf8[0] = ShowsUtf8[1] = false;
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
    if (ShowsUtf8[stream == Stream::kOut ? 0 : 1]) {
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
    return WriteBytes(stream, name, std::strlen(name));
}

// ---- The input ----

std::FILE* OpenInput(const char* path, FileIdentity& identity, int& error) {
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
    } else if (!S_ISREG(st.st_mode)) {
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
    return file;
}

bool IsFile(const char* name, const FileIdentity& identity) {
    struct stat st = {};
    return stat(name, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == identity.volume &&
           static_cast<std::uint64_t>(st.st_ino) == identity.index;
}

// ---- Output files ----

std::uint32_t SystemSeed() {
    return static_cast<std::uint32_t>(std::time(nullptr)) ^
           (static_cast<std::uint32_t>(getpid()) << 12);
}

bool SystemCreateNew(Temporary& temp, int& error) {
    int fd = -1;
    {
        // No signal may come between the file's creation and its record.
        const SignalsHeld held;
        fd = open(temp.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

int FinishTemporary(Temporary& temp, const char* name) {
    int error = 0;
    struct stat st = {};
    // A regular file keeps its permission bits; a link or a new name gets
    // what the umask allows. The set-ID and sticky bits are not carried on.
    if (lstat(name, &st) == 0 && S_ISREG(st.st_mode)) {
        const int fd = fileno(temp.file);
        // Only root may give a file away; the owner goes first, since a
        // change of owner may clear mode bits.
        if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) error = errno;
        if (error == 0 && fchmod(fd, st.st_mode & 0777) != 0) error = errno;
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
