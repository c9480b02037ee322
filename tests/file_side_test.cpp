// What the programs promise about files and the console, tried as a hostile
// user would: the input renamed away during a run, old files' permissions
// and owners (root in a user namespace too), the temporary file's mode,
// every ending signal part-way, taken temporary names, one pipe for both
// console streams, a console that cannot be written and one whose reader
// leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "programs.h"
#include "test_support.h"

using namespace d88test;

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

class FileSideTest : public ::testing::Test {
protected:
    // Runs d88cut in `cwd` with the test's open shim doing `action` when the
    // temporary file of `output` is created (see open_shim.c); its console
    // through pipes, unless `options` say otherwise.
    RunResult CutWithShim(const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& output, const std::string& action) {
        RunOptions options;
        options.pipes = true;
        return CutWithShim(args, cwd, output, action, options);
    }
    RunResult CutWithShim(const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& output, const std::string& action,
                          RunOptions options) {
        options.env.insert(options.env.end(),
                           {"LD_PRELOAD=" D88CUT_OPEN_SHIM, "D88CUT_SHIM_FOR=" + output,
                            "D88CUT_SHIM_DO=" + action,
                            // The shim comes before a sanitizer's runtime,
                            // which is fine for these runs; the program's
                            // own handlers take the fault signals.
                            "ASAN_OPTIONS=verify_asan_link_order=0:handle_segv=0:handle_sigbus=0:"
                            "handle_sigfpe=0"});
        return Cutter().Run(args, cwd, options);
    }
    void SetUp() override {
        WriteFile(inputs / "image.d88", Build({SystemDisk(1), Make2DImage(2)}));
    }
    static bool ShimApplies() { return !Cutter().emulated(); }

    TempDir work;
    TempDir inputs;
};

constexpr char kNoShim[] = "the open shim works only on a native program, not through a loader";
constexpr char kUnshare[] = "/usr/bin/unshare";

}  // namespace

// ---- The input is known by the file that is open ----

TEST_F(FileSideTest, InputStaysWhenItsFolderOrLinkIsRenamedDuringTheRun) {
    if (!ShimApplies()) GTEST_SKIP() << kNoShim;
    namespace fs = std::filesystem;
    const Bytes file = Build({SystemDisk(1), Make2DImage(2)});
    const struct {
        const char* what;
        // The input's path, what is renamed to what when DRIVER's temporary
        // file exists, and where the input is afterwards; all under `top`.
        std::string arg, from, to, after;
    } cases[] = {
        {"its folder", "X/DRIVER", "X", "Y", "Y/DRIVER"},
        {"a link to its folder", "link/DRIVER", "link", "moved", "X/DRIVER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir top;
        fs::create_directory(top / "X");
        fs::create_directory_symlink(top / "X", top / "link");
        WriteFile(top / "X/DRIVER", file);
        // Run from inside X, where the outputs go, by a path through `from`.
        const RunResult r = CutWithShim({top / c.arg}, top / "X", "DRIVER",
                                        "rename " + (top / c.from) + " " + (top / c.to));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, Cutter().Lines({kDisk1, Cutting("DRIVER"), Cutting("MUS00"), kDisk2,
                                         Cutting("MUS01"), Cutting("MUS02"), Cutting("MUS03")}));
        EXPECT_EQ(r.err, Cutter().Lines(
                             {"error: DRIVER is the D88 file being read; it is left as it is"}));
        EXPECT_EQ(ReadFile(top / c.after), file);
        EXPECT_EQ(ReadFile(top / (c.after.substr(0, c.after.find('/')) + "/MUS03")),
                  RunData(2, 72, 1, 5376));
    }
}

// ---- Replaced files keep their permissions ----

TEST_F(FileSideTest, ReplacedFilesKeepTheirPermissionsAndNewOnesFollowTheUmask) {
    if (Cutter().windows) GTEST_SKIP() << "Windows files have no permission bits";
    const bool root = geteuid() == 0;
    const struct {
        const char* name;
        mode_t before;  // 0: no old file
        mode_t after;
    } cases[] = {
        {"DRIVER", 0600, 0600}, {"MUS00", 0755, 0755},
        {"MUS01", 04755, 0755},  // set-ID bits are not carried on
        {"MUS02", 0640, 0640},  {"MUS03", 0, 0666 & ~CurrentUmask()},
    };
    for (const auto& c : cases) {
        if (c.before == 0) continue;
        WriteFile(work / c.name, OldContent(c.name));
        ASSERT_EQ(chmod((work / c.name).c_str(), c.before), 0);
    }
    // Root keeps the owner and group too.
    if (root) {
        ASSERT_EQ(chown((work / "MUS02").c_str(), 1234, 5678), 0);
    }
    const RunResult r = Cutter().Run({inputs / "image.d88"}, work.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModeOf(work / c.name), c.after);
    }
    EXPECT_EQ(ReadFile(work / "MUS02"), RunData(2, 70, 1, 5376));
    struct stat st = {};
    ASSERT_EQ(stat((work / "MUS02").c_str(), &st), 0);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    } else {
        EXPECT_EQ(st.st_uid, geteuid());
    }
}

// Whether the machine lets an unprivileged user be root in a user namespace
// of its own (`unshare -r`) and run `program` there; why not, if it does not.
std::string UserNamespaceMissing(const RunOptions& asUser, const Target& target) {
    TempDir dir;
    std::vector<std::string> argv = {kUnshare, "-r"};
    const std::vector<std::string> command = target.Command({"--version"});
    argv.insert(argv.end(), command.begin(), command.end());
    const RunResult r = Run(kUnshare, argv, dir.path(), asUser);
    if (r.status == 0) return "";
    return "an unprivileged user cannot run d88cut as root of a user namespace here (unshare -r: "
           "status " +
           std::to_string(r.status) + ", " + r.err + ")";
}

TEST_F(FileSideTest, NeedsRootAndUserNamespacesOwnerIsKeptWhereAllowed) {
    if (Cutter().windows) GTEST_SKIP() << "Windows files have no owner and group of this kind";
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make files owned by others and run as another user";
    // An unprivileged user, nobody, runs d88cut in a folder it may write to,
    // over old files of other owners: as root of a user namespace
    // (`unshare -r`, a rootless container), where the old owner is not
    // mapped and so cannot be given the file; and as itself, a member of
    // the old group but not the owner.
    constexpr int kNobody = 65534;
    constexpr unsigned kGroup = 4444;
    const struct {
        const char* what;
        bool userNamespace;
        uid_t uid;
        gid_t gid;
        uid_t newUid;  // as seen from outside
        gid_t newGid;
    } cases[] = {
        {"root of a user namespace, another's file", true, 4321, 4321, kNobody, kNobody},
        {"root of a user namespace, root's file", true, 0, 0, kNobody, kNobody},
        {"a member of the file's group", false, 4321, kGroup, kNobody, kGroup},
    };
    // The programs in a folder that nobody may read, for the runs and the
    // program's coverage counts alike.
    TempDir bin;
    TempDir counts;
    ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(counts.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(inputs.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((inputs / "image.d88").c_str(), 0644), 0);
    Target target = Cutter();
    std::filesystem::copy_file(target.program, bin / "d88cut");
    target.program = bin / "d88cut";
    RunOptions asUser;
    asUser.uid = kNobody;
    asUser.gid = kNobody;
    asUser.groups = {kGroup};
    asUser.env = {"GCOV_PREFIX=" + counts.path()};
    const std::string missing = UserNamespaceMissing(asUser, target);
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        WriteFile(dir / "DRIVER", OldContent("DRIVER"));
        ASSERT_EQ(chown((dir / "DRIVER").c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(chmod((dir / "DRIVER").c_str(), 0664), 0);
        std::vector<std::string> argv;
        if (c.userNamespace) argv = {kUnshare, "-r"};
        const std::vector<std::string> command = target.Command({inputs / "image.d88"});
        argv.insert(argv.end(), command.begin(), command.end());
        const RunResult r = d88test::Run(argv[0], argv, dir.path(), asUser);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.List(), kAllOutputs);
        EXPECT_EQ(ReadFile(dir / "DRIVER"), RunData(1, 13, 5, 3072));
        struct stat st = {};
        ASSERT_EQ(stat((dir / "DRIVER").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.newUid);
        EXPECT_EQ(st.st_gid, c.newGid);
        EXPECT_EQ(st.st_mode & 07777, 0664u);
    }
}

// ---- Interruptions ----

// Every signal that a program can catch and whose default action ends it
// (terminates it, or dumps its core), as signal(7) lists them for Linux,
// the real-time ones too. SIGPIPE is the console's own case, below, and
// SIGXFSZ a failed write.
std::vector<int> EndingSignals() {
    std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                                SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
    return signals;
}

TEST_F(FileSideTest, InterruptedRunRemovesItsTemporaryFileAndEndsByTheSignal) {
    if (!ShimApplies()) GTEST_SKIP() << kNoShim;
    // At the very moment MUS00's temporary file exists (for the signals of
    // a terminal and of a shutdown), and after its first write (for every
    // signal): the old MUS00 stays, no temporary file is left, and the
    // process ends by the signal, as the shell expects.
    std::vector<std::pair<const char*, int>> cases = {
        {"create", SIGINT}, {"create", SIGTERM}, {"create", SIGHUP}};
    for (int signal : EndingSignals()) cases.emplace_back("write", signal);
    for (const auto& [moment, signal] : cases) {
        SCOPED_TRACE(std::string(moment) + " " + std::to_string(signal) + " (" + strsignal(signal) +
                     ")");
        TempDir dir;
        for (const std::string& name : kAllOutputs) WriteFile(dir / name, OldContent(name));
        const RunResult r = CutWithShim({inputs / "image.d88"}, dir.path(), "MUS00",
                                        std::string(moment) + " " + std::to_string(signal));
        EXPECT_EQ(r.signal, signal);
        EXPECT_EQ(r.status, -1);
        // What it printed before the signal reached the pipe.
        EXPECT_EQ(r.out, Cutter().Lines({kDisk1, Cutting("DRIVER"), Cutting("MUS00")}));
        EXPECT_EQ(dir.List(), kAllOutputs);
        EXPECT_EQ(ReadFile(dir / "DRIVER"), RunData(1, 13, 5, 3072));
        for (const char* kept : {"MUS00", "MUS01", "MUS02", "MUS03"})
            EXPECT_EQ(ReadFile(dir / kept), OldContent(kept)) << kept;
    }
}

// ---- The temporary file ----

TEST_F(FileSideTest, TemporaryFileIsTheOwnersAloneWhileItIsWritten) {
    if (!ShimApplies()) GTEST_SKIP() << kNoShim;
    // Under an umask that takes nothing away, so that only the program's own
    // choice keeps others out; then the file gets its final mode.
    const struct {
        const char* what;
        mode_t before;  // 0: no old file
        int umask;
        mode_t after;
    } cases[] = {
        {"a private file", 0600, 0, 0600},
        {"a file others may read", 0644, 0, 0644},
        {"a file everyone may write", 0666, 022, 0666},
        {"a new file", 0, 0, 0666},
        {"a new file under umask 027", 0, 027, 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TempDir record;
        if (c.before != 0) {
            WriteFile(dir / "DRIVER", OldContent("DRIVER"));
            ASSERT_EQ(chmod((dir / "DRIVER").c_str(), c.before), 0);
        }
        RunOptions options;
        options.pipes = true;
        options.umask = c.umask;
        const RunResult r = CutWithShim({inputs / "image.d88"}, dir.path(), "DRIVER",
                                        "mode " + (record / "mode"), options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::ifstream in(record / "mode");
        unsigned written = 07777;
        ASSERT_TRUE(in >> std::oct >> written);
        EXPECT_EQ(written & 077, 0u) << std::oct << written;
        EXPECT_EQ(ModeOf(dir / "DRIVER"), c.after);
        EXPECT_EQ(ReadFile(dir / "DRIVER"), RunData(1, 13, 5, 3072));
    }
}

// ---- Taken temporary names ----

TEST_F(FileSideTest, NoFreeTemporaryNameIsSaidSoAndThePlanGoesOn) {
    if (!ShimApplies()) GTEST_SKIP() << kNoShim;
    WriteFile(work / "DRIVER", OldContent("DRIVER"));
    const RunResult r = CutWithShim({inputs / "image.d88"}, work.path(), "DRIVER", "taken");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, Cutter().Lines({"error: cannot create DRIVER: every temporary name "
                                     "DRIVER.d88cut-*.tmp tried was taken: File exists"}));
    EXPECT_EQ(ReadFile(work / "DRIVER"), OldContent("DRIVER"));
    EXPECT_EQ(work.List(), kAllOutputs);
    EXPECT_EQ(ReadFile(work / "MUS00"), RunData(1, 68, 1, 5632));
}

// ---- The console ----

TEST_F(FileSideTest, BothConsoleStreamsKeepTheirOrderOnOnePipe) {
    // MUS00 comes out short (a warning) and MUS01 cannot be created (an
    // error); each message must follow its own "cutting" line.
    Image first = SystemDisk(1);
    first.tracks.erase(69);
    WriteFile(inputs / "image.d88", Build({first, Make2DImage(2)}));
    std::filesystem::create_directory(work / "MUS01");
    RunOptions options;
    options.pipes = true;
    options.mergeErr = true;
    const RunResult r = Cutter().Run({inputs / "image.d88"}, work.path(), options);
    EXPECT_EQ(r.status, 0);
    ExpectLines(
        r.out, Cutter(),
        {kDisk1, Cutting("DRIVER"), Cutting("MUS00"),
         "warning: MUS00: only 4096 of 5632 bytes could be read; the rest is zeros", kDisk2,
         Cutting("MUS01"), "error: cannot create MUS01: ", Cutting("MUS02"), Cutting("MUS03")});
}

TEST_F(FileSideTest, ConsoleThatCannotBeWrittenIsAnError) {
    // Standard output on a full device: every program and every mode says
    // so on standard error and ends with status 1; d88cut still cuts.
    const struct {
        const Target& target;
        const char* program;
        std::vector<std::string> args;
        bool cuts;
    } cases[] = {
        {Cutter(), "d88cut", {inputs / "image.d88"}, true},
        {Cutter(), "d88cut", {"--help"}, false},
        {Cutter(), "d88cut", {"--version"}, false},
        {Lister(), "d88ls", {inputs / "image.d88"}, false},
        {Lister(), "d88ls", {"--help"}, false},
        {Lister(), "d88ls", {"--version"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
        TempDir dir;
        RunOptions options;
        options.stdoutPath = "/dev/full";
        const RunResult r = c.target.Run(c.args, dir.path(), options);
        EXPECT_EQ(r.status, 1);
        ExpectLines(r.err, c.target,
                    {std::string(c.program) + ": cannot write the console output: "});
        EXPECT_EQ(dir.List(), c.cuts ? kAllOutputs : std::vector<std::string>{});
    }
}

TEST_F(FileSideTest, ConsoleReaderThatLeavesEndsNoCutShort) {
    // Standard output a pipe whose reader has gone before the run, or goes
    // after the first line (`d88cut IMAGE.d88 | head -1`): d88cut cuts
    // every file, then says that its console output was lost, with status
    // 1. d88ls writes no files and ends quietly, as ls does: by SIGPIPE, or
    // on Windows, which has no such signal, with status 1.
    const struct {
        const char* what;
        const Target& target;
        int lines;     // read before the reader leaves
        bool shim;     // the moment: d88cut waits at DRIVER until it has left
        bool cuts;     // d88cut
        bool quietly;  // ends with nothing on standard error
    } cases[] = {
        {"d88cut, closed before the run", Cutter(), 0, false, true, false},
        {"d88cut, closed after the first line", Cutter(), 1, true, true, false},
        {"d88ls, closed before the run", Lister(), 0, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.shim && !ShimApplies()) {
            std::cout << "[ SKIPPED  ] " << c.what << ": " << kNoShim << "\n";
            continue;
        }
        TempDir dir;
        RunOptions options;
        options.outReaderLines = c.lines;
        const std::vector<std::string> args = {inputs / "image.d88"};
        const RunResult r = c.shim ? CutWithShim(args, dir.path(), "DRIVER", "reader-gone", options)
                                   : c.target.Run(args, dir.path(), options);
        if (c.lines > 0) {
            EXPECT_EQ(r.out, c.target.Lines({kDisk1}));
        }
        if (c.quietly && c.target.windows) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "");
        } else if (c.quietly) {
            EXPECT_EQ(r.signal, SIGPIPE);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 1);
            ExpectLines(
                r.err, c.target,
                {std::string(c.cuts ? "d88cut" : "d88ls") + ": cannot write the console output: "});
        }
        EXPECT_EQ(dir.List(), c.cuts ? kAllOutputs : std::vector<std::string>{});
        if (c.cuts) {
            EXPECT_EQ(ReadFile(dir / "DRIVER"), RunData(1, 13, 5, 3072));
            EXPECT_EQ(ReadFile(dir / "MUS03"), RunData(2, 72, 1, 5376));
        }
    }
}
