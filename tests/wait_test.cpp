// The Windows programs, under Wine's console on a pseudo-terminal: one
// alone on its console, reading from it, waits for a key before it ends,
// as when Explorer starts it; one whose console is shared (started by cmd)
// or whose input is not the console never waits.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "programs.h"

namespace d88test {
namespace {

constexpr char kPrompt[] = "Press a key to close this window.";

struct Waited {
    bool prompted = false;  // the prompt came before the program ended
    bool heldOpen = false;  // and a second later it still ran
    int status = -1;        // its exit status, -1 when it did not end
    std::string received;
};

// Runs `argv` on a new pseudo-terminal, its input there too or /dev/null;
// when the prompt comes, waits a second and presses a key.
Waited RunAndPressKey(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& cwd, bool inputOnTerminal) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> vars = env;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return {};
    if (pid == 0) {
        const int in = inputOnTerminal ? 0 : open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        for (std::string& v : vars) putenv(v.data());
        execv(args[0], args.data());
        _exit(127);
    }
    Waited result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool pressed = false;
    int wstatus = 0;
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        if (master >= 0 && poll(&fd, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got > 0) {
                result.received.append(buffer, static_cast<std::size_t>(got));
            } else {
                close(master);
                master = -1;  // a terminal whose last writer left says EIO
            }
        }
        if (waitpid(pid, &wstatus, WNOHANG) == pid) {
            result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
            break;
        }
        if (!pressed && Screen(result.received).find(kPrompt) != std::string::npos) {
            result.prompted = true;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            result.heldOpen = waitpid(pid, &wstatus, WNOHANG) == 0;
            if (!result.heldOpen) {
                result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
                break;
            }
            pressed = write(master, "x", 1) == 1;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            break;
        }
    }
    if (master >= 0) close(master);
    return result;
}

TEST(WaitTest, OnlyAProgramAloneOnItsConsoleWaitsForAKey) {
    if (!Cutter().windows) GTEST_SKIP() << "only the Windows programs wait";
    TempDir dir;
    std::vector<std::string> env = Cutter().env;
    env.push_back("LANG=C.UTF-8");
    std::string exe = "Z:" + Cutter().program;
    for (char& c : exe)
        if (c == '/') c = '\\';
    const struct {
        const char* what;
        std::vector<std::string> argv;
        bool inputOnTerminal;
        bool waits;
    } cases[] = {
        {"d88cut.exe alone", {Cutter().loader, Cutter().program, "--version"}, true, true},
        {"d88ls.exe alone", {Lister().loader, Lister().program, "--version"}, true, true},
        {"d88cut.exe alone, its usage", {Cutter().loader, Cutter().program}, true, true},
        {"input from /dev/null", {Cutter().loader, Cutter().program, "--version"}, false, false},
        {"started by cmd on its console",
         {Cutter().loader, "cmd", "/c", exe, "--version"},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Waited w = RunAndPressKey(c.argv, env, dir.path(), c.inputOnTerminal);
        // Under load Wine now and then fails to start a program: once more.
        if (w.received.empty() && w.status != 0)
            w = RunAndPressKey(c.argv, env, dir.path(), c.inputOnTerminal);
        EXPECT_EQ(w.prompted, c.waits) << Screen(w.received);
        EXPECT_EQ(w.heldOpen, c.waits);
        EXPECT_EQ(w.status, c.argv.size() == 2 ? 1 : 0) << Screen(w.received);
    }
}

}  // namespace
}  // namespace d88test
