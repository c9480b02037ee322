// The platform layer on Linux and other POSIX systems, the page's too:
// interruptions, the input, the output files and the entry. The console is
// platform_terminal.cpp's, or in the browser platform_web.cpp's.
#include <fcntl.h>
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
#include "platform_posix.h"
#include "platform_system.h"

namespace platform {

namespace {

// ---- Interruptions ----

// Every signal that can be caught and whose default action ends the
// process, as POSIX and Linux define them, besides the real-time ones:
// each removes the temporary file being written. SIGPIPE and SIGXFSZ are
// not among them: each program decides SIGPIPE (Program::writesFiles), and SIGXFSZ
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
    if (Running->writesFiles) static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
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

}  // namespace

// ---- The input ----

namespace {

// What is read as an input: a regular file, or the page's device.
bool IsInputKind(mode_t mode) { return S_ISREG(mode) || (ReadsDevices() && S_ISCHR(mode)); }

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
        GiveNewMode(fd);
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

int Start(const Program& program, int argc, char* argv[]) {
    Running = &program;
    // Line by line, so that progress and errors keep their order on a pipe
    // and a run that is killed has shown what it did.
    static_cast<void>(std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ));
    DecideConsole();
    HandleSignals();
    const int status = program.main(argc, argv);
    return FinishConsole() ? status : 1;
}

}  // namespace platform
