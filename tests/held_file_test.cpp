// Files that another program holds open, as a virus scanner, an indexer or
// another run in the same folder does on Windows, and the reasons given for
// inputs that cannot be opened, which are Linux's on every system. The
// holder is a small Windows program (hold_file.c), so the tests with it run
// under Wine only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "programs.h"
#include "test_support.h"

using namespace d88test;

namespace {

constexpr char kNoHolder[] =
    "only Windows lets a program hold a file against its replacement; these run under Wine";

// hold_file.exe holding a file in `cwd` from its start to Release(), or
// until `releaseAfterMs` after a file matching `pattern` exists there. It
// has said that it holds the file before the constructor returns.
class Holder {
public:
    Holder(const std::string& cwd, const std::string& sharing, const std::string& file,
           int releaseAfterMs = -1, const std::string& pattern = "") {
#ifdef D88CUT_HOLD_FILE
        const Target& windows = Cutter();
        std::vector<std::string> argv = {windows.loader, D88CUT_HOLD_FILE, sharing, file};
        if (releaseAfterMs >= 0) {
            argv.push_back(std::to_string(releaseAfterMs));
            argv.push_back(pattern);
        }
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> env = windows.env;  // putenv keeps the pointers
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
            for (std::string& v : env) putenv(v.data());
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        // Its word that it holds the file; a minute at most for Wine.
        std::string said;
        pollfd fd{out[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (said.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline && poll(&fd, 1, 100) >= 0) {
            if ((fd.revents & (POLLIN | POLLHUP)) == 0) continue;
            char buffer[64];
            const ssize_t got = read(out[0], buffer, sizeof buffer);
            if (got <= 0) break;
            said.append(buffer, static_cast<std::size_t>(got));
        }
        close(out[0]);
        holding_ = said.rfind("held", 0) == 0;
#else
        static_cast<void>(cwd);
        static_cast<void>(sharing);
        static_cast<void>(file);
        static_cast<void>(releaseAfterMs);
        static_cast<void>(pattern);
#endif
    }
    ~Holder() { Release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool holding() const { return holding_; }

    // Ends its hold and its process; its exit status, or -1.
    int Release() {
        if (input_ >= 0) close(input_);
        input_ = -1;
        if (pid_ <= 0) return -1;
        int wstatus = 0;
        pid_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((done = waitpid(pid_, &wstatus, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            usleep(10000);
        if (done == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &wstatus, 0);
        }
        pid_ = -1;
        return done == 0 || !WIFEXITED(wstatus) ? -1 : WEXITSTATUS(wstatus);
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool holding_ = false;
};

class HeldFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(inputs / "image.d88", Build({SystemDisk(1), Make2DImage(2)}));
    }
    TempDir work;
    TempDir inputs;
};

}  // namespace

TEST_F(HeldFileTest, OutputHeldBrieflyIsReplacedAndOneHeldThroughTheRunIsKept) {
    if (!Cutter().windows) GTEST_SKIP() << kNoHolder;
    const std::string inUse = "error: cannot create DRIVER: the file is in use by another program";
    const struct {
        const char* what;
        const char* sharing;  // "shared": reading, writing and deletion
        bool letGo;           // 0.7 s after DRIVER's temporary file exists
        std::string error;    // the one line on standard error, if any
    } cases[] = {
        {"shared, let go after 0.7 s", "shared", true, ""},
        {"exclusive, let go after 0.7 s", "exclusive", true, ""},
        {"shared, through the run", "shared", false, inUse},
        {"exclusive, through the run", "exclusive", false, inUse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const std::string& name : kAllOutputs) WriteFile(dir / name, OldContent(name));
        Holder holder(dir.path(), c.sharing, "DRIVER", c.letGo ? 700 : -1, "DRIVER.d88cut-*.tmp");
        ASSERT_TRUE(holder.holding());
        const RunResult r = Cutter().Run({inputs / "image.d88"}, dir.path());
        EXPECT_EQ(holder.Release(), 0);
        // Like every output that cannot be written, it does not change the
        // status.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, Cutter().Lines({kDisk1, Cutting("DRIVER"), Cutting("MUS00"), kDisk2,
                                         Cutting("MUS01"), Cutting("MUS02"), Cutting("MUS03")}));
        EXPECT_EQ(r.err, c.error.empty() ? "" : Cutter().Lines({c.error}));
        EXPECT_EQ(ReadFile(dir / "DRIVER"),
                  c.letGo ? RunData(1, 13, 5, 3072) : OldContent("DRIVER"));
        EXPECT_EQ(ReadFile(dir / "MUS03"), RunData(2, 72, 1, 5376));
        EXPECT_EQ(dir.List(), kAllOutputs);  // no temporary file left
    }
}

TEST_F(HeldFileTest, InputThatCannotBeOpenedGivesLinuxsReason) {
    std::filesystem::create_directory(inputs / "folder");
    const struct {
        const char* what;
        std::string path;
        const char* holding;  // the sharing of another program's hold, or null
        std::string reason;
    } cases[] = {
        {"a folder", inputs / "folder", nullptr, "Is a directory"},
        {"a file held exclusively", inputs / "image.d88", "exclusive",
         "the file is in use by another program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.holding != nullptr && !Cutter().windows) continue;
        std::optional<Holder> holder;
        if (c.holding != nullptr) {
            holder.emplace(inputs.path(), c.holding, c.path);
            ASSERT_TRUE(holder->holding());
        }
        const RunResult listed = Lister().Run({c.path}, work.path());
        EXPECT_EQ(listed.status, 1);
        EXPECT_EQ(listed.out, "");
        EXPECT_EQ(listed.err, Lister().Lines({"d88ls: cannot open " + c.path + ": " + c.reason}));
        const RunResult cut = Cutter().Run({c.path}, work.path());
        EXPECT_EQ(cut.status, 1);
        EXPECT_EQ(cut.err, Cutter().Lines({kOpenFailed}));
        EXPECT_TRUE(work.List().empty());
    }
}

TEST_F(HeldFileTest, RunsAtOnceInOneFolderAllReplaceTheirFiles) {
    // Each run holds the others' outputs open for a moment (to compare them
    // with its input), which a plain rename on Windows refuses.
    constexpr char kFourAtOnce[] =
        "pids=; for i in 1 2 3 4; do \"$0\" \"$@\" >/dev/null & pids=\"$pids $!\"; done; "
        "status=0; for p in $pids; do wait $p || status=1; done; exit $status";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::string> argv = {"sh", "-c", kFourAtOnce};
        for (const std::string& a : Cutter().Command({inputs / "image.d88"})) argv.push_back(a);
        RunOptions options;
        options.env = Cutter().env;
        const RunResult r = d88test::Run("/bin/sh", argv, work.path(), options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(work.List(), kAllOutputs);
        EXPECT_EQ(ReadFile(work / "DRIVER"), RunData(1, 13, 5, 3072));
        EXPECT_EQ(ReadFile(work / "MUS03"), RunData(2, 72, 1, 5376));
    }
}
