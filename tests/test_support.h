// Files, folders and child processes for the tests.
#ifndef D88CUT_TESTS_TEST_SUPPORT_H
#define D88CUT_TESTS_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "d88_builder.h"

namespace d88test {

// A fresh folder, removed with everything in it at the end of its scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries in the folder, sorted.
    std::vector<std::string> List() const;

private:
    std::string path_;
};

// Inputs that are not regular files: in `dir` a folder "folder", a named
// pipe "pipe" that holds the start of a D88 file and is kept open for
// writing, a named pipe "lonely" that no one writes, and a socket "socket";
// and the devices /dev/zero and /dev/null. Throws if any cannot be made.
class NonFileInputs {
public:
    explicit NonFileInputs(const TempDir& dir);
    ~NonFileInputs();
    NonFileInputs(const NonFileInputs&) = delete;
    NonFileInputs& operator=(const NonFileInputs&) = delete;
    const std::vector<std::string>& paths() const { return paths_; }

private:
    std::vector<std::string> paths_;
    int writer_ = -1;
    int socket_ = -1;
};

void WriteFile(const std::string& path, const Bytes& data);
void WriteSparseFile(const std::string& path, const SparseFile& file);
Bytes ReadFile(const std::string& path);
Bytes AsBytes(const std::string& text);

struct RunResult {
    int status = -1;  // exit status, or -1 if the program did not exit
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
};

// How a child is run: extra environment entries ("NAME=value"), a limit
// on the size of the files it writes (RLIMIT_FSIZE), whether its console is
// read through pipes, which the limit does not touch, instead of files,
// whether its standard error goes where its standard output goes, and a
// file (such as /dev/full) to take its standard output instead.
struct RunOptions {
    std::vector<std::string> env;
    long long fileSizeLimit = -1;  // none
    bool pipes = false;
    bool mergeErr = false;
    std::string stdoutPath;
    // SIGXFSZ ignored before the program starts: only for a program that
    // cannot ignore it itself, one for Windows under Wine.
    bool ignoreFileSizeSignal = false;
    // The child's umask, when not -1.
    int umask = -1;
    // Standard output a pipe whose reader goes away: before the program
    // starts (0), or once it has read this many lines. Standard error is
    // then a file, and `out` holds what the reader read.
    int outReaderLines = -1;
    // Who the child runs as, when uid is not -1 (the caller must be root):
    // that user and group, with only `groups` besides.
    int uid = -1;
    int gid = -1;
    std::vector<unsigned> groups;
    // The child starts with no environment but `env`.
    bool emptyEnvironment = false;
};

// Runs `program` with the argument vector `argv` (argv[0] included; empty
// means none at all) in folder `cwd`, its standard input /dev/null, SIGPIPE
// at its default and no core dumps.
RunResult Run(const std::string& program, const std::vector<std::string>& argv,
              const std::string& cwd, const RunOptions& options = {});

// Runs `program` like Run, but with a pseudo-terminal as its standard
// output and error, 200 columns wide, its standard input /dev/null, and
// `env` added to the environment, or with `emptyEnvironment` as all of it.
// Returns what the terminal received in `out`, as the program and the
// terminal's line discipline wrote it.
RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& argv,
                        const std::string& cwd, const std::vector<std::string>& env,
                        bool emptyEnvironment = false);

// What a terminal shows of `received`: carriage returns dropped, cursor
// moves forward (ESC [ n C) as blanks, every other escape sequence left out.
std::string Screen(const std::string& received);

// A build of a program to test: run directly, or by a loader (Wine for a
// Windows build, whose console lines end in CR LF; qemu-user for a build
// for another processor).
struct Target {
    std::string program;
    std::string loader;                   // empty: run the program itself
    std::vector<std::string> loaderArgs;  // the loader's, before the program
    std::vector<std::string> env;         // for the loader
    std::string eol = "\n";
    // argv[0] as the program sees it.
    std::string shownName;
    bool windows = false;

    // Whether the program runs under a loader, which always hands it its
    // own name as argv[0].
    bool emulated() const { return !loader.empty(); }
    // Console text as the program writes it: each line ended its way.
    std::string Lines(const std::vector<std::string>& lines) const;
    RunResult Run(const std::vector<std::string>& args, const std::string& cwd,
                  RunOptions options = {}) const;
    // The command line that runs the program with `args`: the loader's,
    // then the program's.
    std::vector<std::string> Command(const std::vector<std::string>& args) const;
    // The same on a pseudo-terminal; `env` comes after the loader's own.
    RunResult RunOnTerminal(const std::vector<std::string>& args, const std::string& cwd,
                            std::vector<std::string> env = {}, bool emptyEnvironment = false) const;
};

// `native` itself; or, when the environment variable D88CUT_UNDER_WINE is
// set, its Windows build `exeName` under Wine; or, when D88CUT_UNDER_QEMU is
// s390x, arm64 or armhf, its build for that processor under qemu-user. The build
// must know where those builds and their loaders are.
Target TargetUnderTest(const std::string& native, const std::string& exeName);

}  // namespace d88test

#endif
