#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

namespace d88test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "d88cut-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::List() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

NonFileInputs::NonFileInputs(const TempDir& dir) {
    paths_ = {dir / "folder", dir / "pipe", dir / "lonely",
              dir / "socket", "/dev/zero",  "/dev/null"};
    if (!fs::create_directory(paths_[0]) || mkfifo(paths_[1].c_str(), 0600) != 0 ||
        mkfifo(paths_[2].c_str(), 0600) != 0)
        throw std::runtime_error("cannot make the inputs that are not files");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (paths_[3].size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long");
    std::copy(paths_[3].begin(), paths_[3].end(), address.sun_path);
    socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot make a socket");
    writer_ = open(paths_[1].c_str(), O_RDWR | O_NONBLOCK);
    const Bytes start = Build({Make2DImage(1)});
    constexpr std::size_t kStart = 4096;  // fits the pipe's buffer
    if (writer_ < 0 || write(writer_, start.data(), kStart) != static_cast<ssize_t>(kStart))
        throw std::runtime_error("cannot fill the pipe");
}

NonFileInputs::~NonFileInputs() {
    if (writer_ >= 0) close(writer_);
    if (socket_ >= 0) close(socket_);
}

void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteSparseFile(const std::string& path, const SparseFile& file) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    bool ok = ::ftruncate(fd, static_cast<off_t>(file.size)) == 0;
    for (const SparseFile::Piece& piece : file.pieces) {
        std::size_t done = 0;
        while (ok && done < piece.bytes.size()) {
            const ssize_t n = ::pwrite(fd, piece.bytes.data() + done, piece.bytes.size() - done,
                                       static_cast<off_t>(piece.offset) + static_cast<off_t>(done));
            ok = n > 0;
            if (ok) done += static_cast<std::size_t>(n);
        }
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

namespace {

// Reads every stream until the child has exited and they hold nothing
// more, each into its text. Their ends are not waited for: a process the
// child left running (Wine's services) may hold them open. Closes them and
// returns the child's wait status.
int DrainAndWait(pid_t pid, const std::vector<std::pair<int, std::string*>>& streams) {
    std::vector<pollfd> fds;
    for (const auto& stream : streams) fds.push_back({stream.first, POLLIN, 0});
    const auto open = [&fds] {
        return std::any_of(fds.begin(), fds.end(), [](const pollfd& p) { return p.fd >= 0; });
    };
    int wstatus = 0;
    bool exited = false;
    for (;;) {
        const int ready = poll(fds.data(), fds.size(), exited ? 0 : 50);
        if (ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");
        if (ready == 0 && exited) break;
        for (std::size_t i = 0; i < fds.size() && ready > 0; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                streams[i].second->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;  // at its end (a terminal says EIO): poll skips it
            }
        }
        if (!open() && exited) break;
        if (!open()) {
            // Every stream at its end: nothing is left to read but the exit.
            if (waitpid(pid, &wstatus, 0) != pid) throw std::runtime_error("waitpid failed");
            break;
        }
        if (!exited) {
            const pid_t done = waitpid(pid, &wstatus, WNOHANG);
            if (done < 0) throw std::runtime_error("waitpid failed");
            exited = done == pid;
        }
    }
    for (const auto& stream : streams) close(stream.first);
    return wstatus;
}

// The argument vector for execv, pointing into `argv`.
std::vector<char*> ExecArgs(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// The exit status, or the signal, that `wstatus` tells of.
void SetEnding(RunResult& result, int wstatus) {
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
}

}  // namespace

RunResult Run(const std::string& program, const std::vector<std::string>& argv,
              const std::string& cwd, const RunOptions& options) {
    // Output goes to files beside, not inside, the program's folder.
    TempDir capture;
    const std::string outPath = capture / "stdout";
    const std::string errPath = capture / "stderr";
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (options.pipes && (pipe(outPipe) != 0 || pipe(errPipe) != 0))
        throw std::runtime_error("pipe failed");
    // A reader that is gone before the run leaves no read end anywhere.
    int readerPipe[2] = {-1, -1};
    const bool reader = options.outReaderLines >= 0;
    if (reader && pipe(readerPipe) != 0) throw std::runtime_error("pipe failed");
    if (options.outReaderLines == 0) {
        close(readerPipe[0]);
        readerPipe[0] = -1;
    }

    std::vector<char*> args = ExecArgs(argv);
    std::vector<std::string> vars = options.env;  // putenv keeps the pointers

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const std::string& outFile = options.stdoutPath.empty() ? outPath : options.stdoutPath;
        const int out = reader          ? readerPipe[1]
                        : options.pipes ? outPipe[1]
                                        : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = options.mergeErr ? out
                        : options.pipes  ? errPipe[1]
                                        : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        for (int fd :
             {outPipe[0], outPipe[1], errPipe[0], errPipe[1], readerPipe[0], readerPipe[1]})
            if (fd >= 0) close(fd);
        // Whatever the test runner was given: a closed pipe is the tests' own
        // case, and a core file would be one more file in the folder.
        const rlimit noCore{0, 0};
        if (signal(SIGPIPE, SIG_DFL) == SIG_ERR || setrlimit(RLIMIT_CORE, &noCore) != 0) _exit(127);
        if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
        if (options.uid >= 0) {
            const std::vector<gid_t> groups(options.groups.begin(), options.groups.end());
            if (setgroups(groups.size(), groups.data()) != 0 ||
                setgid(static_cast<gid_t>(options.gid)) != 0 ||
                setuid(static_cast<uid_t>(options.uid)) != 0)
                _exit(127);
        }
        if (options.ignoreFileSizeSignal && signal(SIGXFSZ, SIG_IGN) == SIG_ERR) _exit(127);
        if (options.fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                               static_cast<rlim_t>(options.fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        if (options.emptyEnvironment && clearenv() != 0) _exit(127);
        for (std::string& v : vars) putenv(v.data());
        execv(program.c_str(), args.data());
        _exit(127);
    }

    RunResult result;
    int wstatus = 0;
    if (reader) {
        close(readerPipe[1]);
        // Reads up to the wanted line end, then leaves.
        for (int lines = 0; readerPipe[0] >= 0 && lines < options.outReaderLines;) {
            char c = 0;
            const ssize_t got = read(readerPipe[0], &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            result.out += c;
            if (c == '\n') ++lines;
        }
        if (readerPipe[0] >= 0) close(readerPipe[0]);
    }
    if (options.pipes) {
        close(outPipe[1]);
        close(errPipe[1]);
        wstatus = DrainAndWait(pid, {{outPipe[0], &result.out}, {errPipe[0], &result.err}});
    } else if (waitpid(pid, &wstatus, 0) != pid) {
        throw std::runtime_error("waitpid failed");
    }
    SetEnding(result, wstatus);
    if (!options.pipes) {
        const Bytes out = options.stdoutPath.empty() && !reader ? ReadFile(outPath) : Bytes{};
        const Bytes err = options.mergeErr ? Bytes{} : ReadFile(errPath);
        if (!reader) result.out.assign(out.begin(), out.end());
        result.err.assign(err.begin(), err.end());
    }
    return result;
}

RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& argv,
                        const std::string& cwd, const std::vector<std::string>& env,
                        bool emptyEnvironment) {
    std::vector<char*> args = ExecArgs(argv);
    std::vector<std::string> vars = env;  // putenv keeps the pointers
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 200;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        // Input stays off the terminal: a Windows program under Wine, alone
        // on a console with input from it, would wait for a key at its end.
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        if (emptyEnvironment && clearenv() != 0) _exit(127);
        for (std::string& v : vars) putenv(v.data());
        execv(program.c_str(), args.data());
        _exit(127);
    }
    RunResult result;
    SetEnding(result, DrainAndWait(pid, {{master, &result.out}}));
    return result;
}

std::string Screen(const std::string& received) {
    std::string shown;
    for (std::size_t i = 0; i < received.size(); ++i) {
        const char c = received[i];
        if (c == '\r') continue;
        if (c != '\x1b') {
            shown += c;
            continue;
        }
        if (i + 1 < received.size() && received[i + 1] == '[') {
            // CSI: parameters, then one final byte from '@' to '~'.
            std::size_t end = i + 2;
            while (end < received.size() && (received[end] < '@' || received[end] > '~')) ++end;
            if (end < received.size() && received[end] == 'C') {
                const std::string count = received.substr(i + 2, end - i - 2);
                shown.append(count.empty() ? 1 : std::stoul(count), ' ');
            }
            i = end;
        } else if (i + 1 < received.size() && received[i + 1] == ']') {
            // OSC: up to BEL or ESC backslash.
            const std::size_t end = received.find_first_of("\a\x1b", i + 2);
            if (end == std::string::npos) break;
            i = received[end] == '\x1b' ? end + 1 : end;
        } else {
            ++i;  // ESC and one byte
        }
    }
    return shown;
}

std::vector<std::string> Target::Command(const std::vector<std::string>& args) const {
    std::vector<std::string> argv;
    if (emulated()) {
        argv.push_back(loader);
        argv.insert(argv.end(), loaderArgs.begin(), loaderArgs.end());
    }
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

RunResult Target::RunOnTerminal(const std::vector<std::string>& args, const std::string& cwd,
                                std::vector<std::string> extraEnv, bool emptyEnvironment) const {
    std::vector<std::string> all = env;
    all.insert(all.end(), extraEnv.begin(), extraEnv.end());
    return d88test::RunOnTerminal(emulated() ? loader : program, Command(args), cwd, all,
                                  emptyEnvironment);
}

RunResult Target::Run(const std::vector<std::string>& args, const std::string& cwd,
                      RunOptions options) const {
    options.env.insert(options.env.end(), env.begin(), env.end());
    // Windows has no such signal, so a program for it cannot ignore it.
    options.ignoreFileSizeSignal = windows;
    const std::string& binary = emulated() ? loader : program;
    RunResult result = d88test::Run(binary, Command(args), cwd, options);
    // Both programs say something on every failure, on standard error at
    // least when standard output cannot be written. Now and then (once on a
    // new CI machine; once in 30 runs of the suite on a loaded machine, its
    // standard output on /dev/full) a run under Wine ends with status 1, not
    // a byte on either stream and no file written, as if it never ran.
    // Such a run is tried once more, and said so in the log; a program that
    // really fails in silence fails the second time too. Standard output
    // sent to a file of the caller's (/dev/full) is not read back, so there
    // standard error alone tells.
    if (windows && result.status == 1 && result.out.empty() && result.err.empty()) {
        std::cerr << "note: a run under Wine gave status 1 and no output; running it again\n";
        result = d88test::Run(binary, Command(args), cwd, options);
    }
    return result;
}

std::string Target::Lines(const std::vector<std::string>& lines) const {
    std::string text;
    for (const std::string& line : lines) text += line + eol;
    return text;
}

Target TargetUnderTest(const std::string& native, const std::string& exeName) {
    Target target;
    target.program = native;
    target.shownName = native;
    const auto wanted = [](const char* variable) {
        const char* value = std::getenv(variable);
        return value != nullptr && *value != '\0';
    };
    // The processor whose build runs under qemu-user, if any.
    const char* const qemu = std::getenv("D88CUT_UNDER_QEMU");
    if (wanted("D88CUT_UNDER_WINE")) {
#if defined(D88CUT_WINE_LOADER) && defined(D88CUT_WINE_PREFIX) && defined(D88CUT_WINDOWS_BIN)
        const std::string windowsExe = std::string(D88CUT_WINDOWS_BIN) + "/" + exeName;
        target.program = windowsExe;
        target.loader = D88CUT_WINE_LOADER;
        target.env = {"WINEPREFIX=" D88CUT_WINE_PREFIX, "WINEDEBUG=-all"};
        target.eol = "\r\n";
        target.windows = true;
        // Wine hands the program its own path as a DOS path on drive Z:.
        target.shownName = "Z:" + windowsExe;
        std::replace(target.shownName.begin(), target.shownName.end(), '/', '\\');
#else
        throw std::runtime_error("D88CUT_UNDER_WINE is set, but this build has no Wine");
#endif
    } else if (qemu != nullptr && *qemu != '\0') {
        const std::string processor = qemu;
        if (processor == "s390x") {
#if defined(D88CUT_QEMU_S390X) && defined(D88CUT_S390X_BIN)
            target.program =
                std::string(D88CUT_S390X_BIN) + "/" + fs::path(native).filename().string();
            target.loader = D88CUT_QEMU_S390X;
#else
            throw std::runtime_error(
                "D88CUT_UNDER_QEMU is s390x, but this build has no s390x build");
#endif
        } else if (processor == "arm64") {
#if defined(D88CUT_QEMU_AARCH64) && defined(D88CUT_ARM64_BIN) && defined(D88CUT_ARM64_ROOT)
            target.program =
                std::string(D88CUT_ARM64_BIN) + "/" + fs::path(native).filename().string();
            target.loader = D88CUT_QEMU_AARCH64;
            // The program's loader and C library come from this folder.
            target.loaderArgs = {"-L", D88CUT_ARM64_ROOT};
#else
            throw std::runtime_error(
                "D88CUT_UNDER_QEMU is arm64, but this build has no arm64 build");
#endif
        } else if (processor == "armhf") {
#if defined(D88CUT_QEMU_ARM) && defined(D88CUT_ARMHF_BIN) && defined(D88CUT_ARMHF_ROOT)
            target.program =
                std::string(D88CUT_ARMHF_BIN) + "/" + fs::path(native).filename().string();
            target.loader = D88CUT_QEMU_ARM;
            target.loaderArgs = {"-L", D88CUT_ARMHF_ROOT};
#else
            throw std::runtime_error(
                "D88CUT_UNDER_QEMU is armhf, but this build has no armhf build");
#endif
        } else {
            throw std::runtime_error("D88CUT_UNDER_QEMU names no known processor: " + processor);
        }
        target.shownName = target.program;
    }
    (void)exeName;
    return target;
}

}  // namespace d88test
