// What the programs promise about files and the console, tried as a hostile
// user would: the input renamed away during a run, old files' permissions,
// interruptions part-way, taken temporary names, one pipe for both console
// streams, and a console that cannot be written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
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
    // temporary file of `output` is created (see open_shim.c).
    RunResult CutWithShim(const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& output, const std::string& action) {
        RunOptions options;
        options.pipes = true;
        options.env = {"LD_PRELOAD=" D88CUT_OPEN_SHIM, "D88CUT_SHIM_FOR=" + output,
                       "D88CUT_SHIM_DO=" + action,
                       // The shim comes before a sanitizer's runtime, which
                       // is fine for these runs.
                       "ASAN_OPTIONS=verify_asan_link_order=0"};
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

// ---- Interruptions ----

TEST_F(FileSideTest, InterruptedRunRemovesItsTemporaryFileAndEndsByTheSignal) {
    if (!ShimApplies()) GTEST_SKIP() << kNoShim;
    // At the very moment MUS00's temporary file exists, and after its first
    // write: the old MUS00 stays, no temporary file is left, and the
    // process ends by the signal, as the shell expects.
    for (const char* moment : {"create", "write"}) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(moment) + " " + std::to_string(signal));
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
