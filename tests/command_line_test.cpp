// What d88cut and d88ls share on the command line, each case run against
// both: --help and --version, usage errors, and inputs that cannot be
// opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d88_builder.h"
#include "programs.h"
#include "test_support.h"

using namespace d88test;

namespace {

struct Program {
    const char* name;
    const Target& target;
    // The first line of --help.
    std::string helpFirstLine;
    // The usage error, and arguments one too many.
    std::string usage;
    std::vector<std::string> tooMany;
    // What --help followed by one more argument is: a file to open
    // (d88cut takes a DISK after it), or a usage error.
    bool helpWithMoreOpens;
    // The error lines for `path` that cannot be opened (ExpectLines' form).
    std::vector<std::string> (*openFailure)(const std::string& path);
    // The files a run on a D88 file of Disk 2 leaves beside it.
    std::vector<std::string> writes;
};

std::vector<std::string> CutterCannotOpen(const std::string&) { return {kOpenFailed}; }
std::vector<std::string> ListerCannotOpen(const std::string& path) {
    return {"d88ls: cannot open " + path + ": "};
}

const std::vector<Program>& Programs() {
    static const std::vector<Program> programs = {
        {"d88cut",
         Cutter(),
         "Usage: d88cut IMAGE.d88 [DISK]",
         "Usage: " + Cutter().shownName + " [d88file]",
         {"a.d88", "1", "extra"},
         true,
         CutterCannotOpen,
         {"MUS01", "MUS02", "MUS03"}},
        {"d88ls",
         Lister(),
         "Usage: d88ls IMAGE.d88",
         "usage: d88ls IMAGE.d88",
         {"a.d88", "b.d88"},
         false,
         ListerCannotOpen,
         {}},
    };
    return programs;
}

// The first line of console text, with its line end.
std::string FirstLine(const std::string& text, const Target& target) {
    const std::size_t end = text.find(target.eol);
    return end == std::string::npos ? text : text.substr(0, end + target.eol.size());
}

}  // namespace

TEST(CommandLineTest, HelpAndVersionAreTheOneArgumentSpelledExactly) {
    for (const Program& p : Programs()) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        const RunResult help = p.target.Run({"--help"}, dir.path());
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(FirstLine(help.out, p.target), p.target.Lines({p.helpFirstLine}));
        // The last line names the manual as the system's users get it: the
        // man page, or the texts of the ZIP beside the program.
        const std::string manual = p.target.windows
                                       ? "Full manual: README-en.txt / README-ja.txt beside " +
                                             std::string(p.name) + ".exe."
                                       : "Full manual: man " + std::string(p.name) + ".";
        const std::string last = p.target.Lines({manual});
        EXPECT_TRUE(help.out.size() >= last.size() &&
                    help.out.compare(help.out.size() - last.size(), last.size(), last) == 0)
            << help.out;
        const RunResult version = p.target.Run({"--version"}, dir.path());
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.err, "");
        EXPECT_EQ(version.out, p.target.Lines({std::string(p.name) + " " D88CUT_VERSION}));
        // Any other spelling is a file name.
        for (const char* other : {"--HELP", "-h", "--version1"}) {
            SCOPED_TRACE(other);
            const RunResult r = p.target.Run({other}, dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            ExpectLines(r.err, p.target, p.openFailure(other));
        }
        const RunResult more = p.target.Run({"--help", "1"}, dir.path());
        EXPECT_EQ(more.status, 1);
        EXPECT_EQ(more.out, "");
        ExpectLines(more.err, p.target,
                    p.helpWithMoreOpens ? p.openFailure("--help") : std::vector{p.usage});
        EXPECT_TRUE(dir.List().empty());
        // A D88 file named --help is reached as ./--help, and read as the
        // same file under another name is.
        const Bytes file = Build({Make2DImage(2)});
        WriteFile(dir / "--help", file);
        TempDir elsewhere;
        WriteFile(elsewhere / "disk.d88", file);
        const RunResult named = p.target.Run({"./--help"}, dir.path());
        const RunResult plain = p.target.Run({"disk.d88"}, elsewhere.path());
        EXPECT_EQ(named.status, 0);
        EXPECT_EQ(plain.status, 0);
        EXPECT_NE(named.out, "");
        EXPECT_EQ(named.out, plain.out);
        EXPECT_EQ(named.err, plain.err);
        std::vector<std::string> files = {"--help"};
        files.insert(files.end(), p.writes.begin(), p.writes.end());
        EXPECT_EQ(dir.List(), files);
    }
}

TEST(CommandLineTest, WrongArgumentCountIsAUsageError) {
    for (const Program& p : Programs()) {
        SCOPED_TRACE(p.name);
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, p.tooMany}) {
            SCOPED_TRACE(args.size());
            TempDir dir;
            const RunResult r = p.target.Run(args, dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, p.target.Lines({p.usage}));
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(dir.List().empty());
        }
    }
}

TEST(CommandLineTest, FileThatCannotBeOpenedIsAnError) {
    for (const Program& p : Programs()) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        TempDir inputs;
        const std::string missing = inputs / "missing.d88";
        const RunResult r = p.target.Run({missing}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // d88ls names the file, then gives the C library's words for the
        // reason.
        ExpectLines(r.err, p.target, p.openFailure(missing));
        EXPECT_TRUE(dir.List().empty());
    }
}

TEST(CommandLineTest, InputThatIsNotAFileCannotBeOpened) {
    for (const Program& p : Programs()) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        TempDir inputs;
        const NonFileInputs nonFiles(inputs);
        for (const std::string& path : nonFiles.paths()) {
            SCOPED_TRACE(path);
            const RunResult r = p.target.Run({path}, dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            ExpectLines(r.err, p.target, p.openFailure(path));
            EXPECT_TRUE(dir.List().empty());
        }
    }
}
