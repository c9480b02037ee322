// Runs a command, its console to /dev/null, and prints its peak resident
// memory in KiB: the high-water mark of its memory (VmHWM) read when it
// exits, while it is stopped there by ptrace, so that only the command's
// own image counts. The kernel's maxrss of a child is not used for this:
// it counts a per-CPU cache of the counters late, up to 128 KiB off, and
// the child's image before its exec too. Address randomisation is off for
// the run, so that the C library lands where it did in the last run and
// the figure repeats. Where the system forbids tracing, the maxrss, marked
// with a "~".
// Usage: peak_memory RUNS COMMAND [ARGUMENT...]   (the median of RUNS runs)
#include <fcntl.h>
#include <signal.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// VmHWM of process `pid` in KiB, or -1.
long HighWaterMark(pid_t pid) {
    char path[64];
    static_cast<void>(std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid)));
    std::FILE* status = std::fopen(path, "r");
    if (status == nullptr) return -1;
    long kib = -1;
    char line[256];
    while (kib < 0 && std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) != 1) kib = -1;
    std::fclose(status);
    return kib;
}

// One run: its peak in KiB, with `exact` false where it is the maxrss; -1
// when it failed or did not end with status 0.
long PeakOfOneRun(char* command[], bool& exact) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
        static_cast<void>(personality(ADDR_NO_RANDOMIZE));
        static_cast<void>(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr));
        execvp(command[0], command);
        _exit(127);
    }
    long peak = -1;
    exact = false;
    bool started = false;
    int status = 0;
    rusage usage{};
    for (;;) {
        if (wait4(pid, &status, 0, &usage) != pid) return -1;
        if (!WIFSTOPPED(status)) break;
        int pass = 0;  // a signal for the command itself goes on to it
        if (!started) {
            // Stopped after its exec: from now on, stop it again at its exit.
            started = true;
            static_cast<void>(
                ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            peak = HighWaterMark(pid);
            exact = peak >= 0;
        } else {
            pass = WSTOPSIG(status);
        }
        static_cast<void>(ptrace(PTRACE_CONT, pid, nullptr, pass));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return exact ? peak : usage.ru_maxrss;
}

}  // namespace

int main(int argc, char* argv[]) {
    const int runs = argc >= 3 ? std::atoi(argv[1]) : 0;
    if (runs < 1) {
        std::fprintf(stderr, "usage: peak_memory RUNS COMMAND [ARGUMENT...]\n");
        return 2;
    }
    std::vector<long> peaks;
    bool allExact = true;
    for (int i = 0; i < runs; ++i) {
        bool exact = false;
        const long peak = PeakOfOneRun(argv + 2, exact);
        if (peak < 0) {
            std::fprintf(stderr, "peak_memory: %s did not end with status 0\n", argv[2]);
            return 1;
        }
        peaks.push_back(peak);
        allExact = allExact && exact;
    }
    std::sort(peaks.begin(), peaks.end());
    std::printf("%s%ld\n", allExact ? "" : "~", peaks[(peaks.size() - 1) / 2]);
    return 0;
}
