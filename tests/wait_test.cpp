// The Windows programs, under Wine's console on a pseudo-terminal: one
// alone on its console, reading from it, waits for a key before it ends,
// as when Explorer starts it; one whose console is shared (started by cmd,
// or d88cut.exe started by the drop program) or whose input is not the
// console never waits.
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

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(WaitTest, OnlyAProgramAloneOnItsConsoleWaitsForAKey) {
    if (!Cutter().windows) GTEST_SKIP() << "only the Windows programs wait";
    TempDir dir;
    std::vector<std::string> env = Cutter().env;
    env.push_back("LANG=C.UTF-8");
    const auto dos = [](std::string path) {
        for (char& c : path)
            if (c == '/') c = '\\';
        return "Z:" + path;
    };
    const std::string& wine = Cutter().loader;
    const std::string& cutter = Cutter().program;
    // The drop program, beside d88cut.exe, on a D88 file: it waits once, at
    // its end, and the d88cut.exe it runs on its console not at all (a
    // second wait would hold the run past its one key).
    const std::string drop = cutter.substr(0, cutter.rfind('/') + 1) + "d88cut-drop.exe";
    const std::string image = dir / "image.d88";
    WriteFile(image, Build({SystemDisk(1)}));
    const struct {
        const char* what;
        std::vector<std::string> argv;
        bool inputOnTerminal;
        bool waits;
        int status;
    } cases[] = {
        {"d88cut.exe alone", {wine, cutter, "--version"}, true, true, 0},
        {"d88ls.exe alone", {wine, Lister().program, "--version"}, true, true, 0},
        {"d88cut.exe alone, its usage", {wine, cutter}, true, true, 1},
        {"input from /dev/null", {wine, cutter, "--version"}, false, false, 0},
        {"started by cmd on its console",
         {wine, "cmd", "/c", dos(cutter), "--version"},
         true,
         false,
         0},
        {"d88cut-drop.exe, and d88cut.exe on its console", {wine, drop, dos(image)}, true, true, 0},
        {"d88cut-drop.exe alone, its usage", {wine, drop}, true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Waited w = RunAndPressKey(c.argv, env, dir.path(), c.inputOnTerminal);
        // Under load Wine now and then fails to start a program: once more.
        if (w.received.empty() && w.status != c.status)
            w = RunAndPressKey(c.argv, env, dir.path(), c.inputOnTerminal);
        const std::string screen = Screen(w.received);
        EXPECT_EQ(w.prompted, c.waits) << screen;
        EXPECT_EQ(w.heldOpen, c.waits);
        EXPECT_EQ(Count(screen, kPrompt), c.waits ? 1u : 0u) << screen;
        EXPECT_EQ(w.status, c.status) << screen;
    }
}

}  // namespace
}  // namespace d88test
