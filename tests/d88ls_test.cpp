// d88ls as its users run it: the exact listing of a small file, and its
// errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d88_builder.h"
#include "programs.h"
#include "test_support.h"

using namespace d88test;

namespace {

Sector Id(int c, int h, int r, int n, std::size_t size) {
    Sector s;
    s.c = static_cast<std::uint8_t>(c);
    s.h = static_cast<std::uint8_t>(h);
    s.r = static_cast<std::uint8_t>(r);
    s.n = static_cast<std::uint8_t>(n);
    s.data = SectorData(c, h, r, size);
    return s;
}

class LsTest : public ::testing::Test {
protected:
    RunResult List(const std::vector<std::string>& args) { return Lister().Run(args, dir.path()); }
    TempDir dir;
};

}  // namespace

TEST_F(LsTest, ListsEveryImageAndTrackInStoredOrder) {
    Image first;
    // A quote, a backslash, a control byte and a Shift_JIS letter.
    first.name = "A\"B\\C\x01\x83\x65";
    first.mediaType = 0x20;
    first.tracks[0].sectors = {Id(0, 0, 1, 1, 256), Id(0, 0, 3, 1, 256), Id(0, 0, 2, 1, 256)};
    first.tracks[2].sectors = {Id(200, 7, 255, 3, 0)};  // an odd ID, no data
    first.entries[3] = 0x7FFFFFFF;                      // past the disk size
    first.entries[4] = -16;
    Image second;
    second.name = "SECOND";
    second.tracks[5].sectors = {Id(2, 1, 1, 0, 128), Id(2, 1, 2, 0, 128)};
    const Bytes one = Build({first});
    const Bytes two = Build({second});
    Bytes file = one;
    file.insert(file.end(), two.begin(), two.end());
    WriteFile(dir / "two.d88", file);

    const RunResult r = List({dir / "two.d88"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              Lister().Lines({
                  "image 0 \"A\\x22B\\x5CC\\x01\x83\x65\" media 0x20 size " +
                      std::to_string(one.size()) + " tracks 2",
                  "  track 0: 3 sectors: 0/0/1/1 0/0/3/1 0/0/2/1",
                  "  track 2: 1 sectors: 200/7/255/3",
                  "image 1 \"SECOND\" media 0x00 size " + std::to_string(two.size()) + " tracks 1",
                  "  track 5: 2 sectors: 2/1/1/0 2/1/2/0",
              }));
}

TEST_F(LsTest, ListsAtMost256IdsOfATrack) {
    Image image;
    Sector empty = Id(1, 1, 1, 1, 0);
    empty.count = 1000;
    image.tracks[0].sectors.assign(1000, empty);
    WriteFile(dir / "many.d88", Build({image}));
    const RunResult r = List({dir / "many.d88"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("  track 0: 256 sectors: 1/1/1/1 "), std::string::npos) << r.out;
}

TEST_F(LsTest, HelpAndVersionAreTheOneArgumentSpelledExactly) {
    const RunResult help = List({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.substr(0, help.out.find(Lister().eol) + Lister().eol.size()),
              Lister().Lines({"Usage: d88ls IMAGE.d88"}));
    const std::string manual = Lister().windows
                                   ? "Full manual: README-en.txt / README-ja.txt beside d88ls.exe."
                                   : "Full manual: man d88ls.";
    EXPECT_TRUE(help.out.size() > manual.size() &&
                help.out.substr(help.out.size() - manual.size() - Lister().eol.size()) ==
                    Lister().Lines({manual}))
        << help.out;
    const RunResult version = List({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, Lister().Lines({"d88ls " D88CUT_VERSION}));
    const RunResult other = List({"--HELP"});
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.out, "");
    const RunResult two = List({"--help", "x"});
    EXPECT_EQ(two.status, 1);
    EXPECT_EQ(two.err, Lister().Lines({"usage: d88ls IMAGE.d88"}));
}

TEST_F(LsTest, EmptyFilePrintsNothing) {
    WriteFile(dir / "empty.d88", {});
    const RunResult r = List({dir / "empty.d88"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(LsTest, Errors) {
    for (const auto& args :
         {std::vector<std::string>{}, std::vector<std::string>{"a.d88", "b.d88"}}) {
        const RunResult r = List(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, Lister().Lines({"usage: d88ls IMAGE.d88"}));
        EXPECT_EQ(r.out, "");
    }
    const std::string missing = dir / "missing.d88";
    const RunResult r = List({missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The file's name, then the C library's words for the reason.
    ExpectLines(r.err, Lister(), {"d88ls: cannot open " + missing + ": "});
}

TEST_F(LsTest, InputThatIsNotAFileCannotBeOpened) {
    const NonFileInputs nonFiles(dir);
    for (const std::string& path : nonFiles.paths()) {
        SCOPED_TRACE(path);
        const RunResult r = List({path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        ExpectLines(r.err, Lister(), {"d88ls: cannot open " + path + ": "});
    }
}
