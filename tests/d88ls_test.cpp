// d88ls as its users run it: the exact listing of small files. What it
// shares with d88cut on the command line is tested in command_line_test.cpp.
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
    // Each byte's decimal digits, at the edges where a digit is added and
    // with a zero inside.
    second.tracks[7].sectors = {Id(9, 10, 99, 100, 0), Id(105, 250, 190, 0, 0)};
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
                  "image 1 \"SECOND\" media 0x00 size " + std::to_string(two.size()) + " tracks 2",
                  "  track 5: 2 sectors: 2/1/1/0 2/1/2/0",
                  "  track 7: 2 sectors: 9/10/99/100 105/250/190/0",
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

TEST_F(LsTest, FileOfMoreHeadersThanARunReadsSaysSoOnce) {
    WriteFile(dir / "many.d88", ManyHeaders(8, 257));
    const RunResult r = List({dir / "many.d88"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, Lister().Lines({"d88ls: more sector headers than one run reads (262,144); "
                                     "listing ended there"}));
    // Every track lists its 256 IDs until the budget is spent.
    EXPECT_NE(r.out.find("track 163: 256 sectors:"), std::string::npos);
}

TEST_F(LsTest, EmptyFilePrintsNothing) {
    WriteFile(dir / "empty.d88", {});
    const RunResult r = List({dir / "empty.d88"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// A recorded size or track offset that cannot fit the file is marked: such
// a file is no D88 file, or one cut short.
TEST_F(LsTest, MarksASizeOrTrackThatCannotFitTheFile) {
    Image image;
    image.tracks[0].sectors = {Id(0, 0, 1, 1, 256)};
    image.tracks[5].sectors = {Id(2, 1, 1, 1, 256)};
    const Bytes whole = Build({image});
    // The file ends inside track 0's sector: track 5 starts past its end.
    Bytes cut = whole;
    cut.resize(whole.size() - 272 - 16);
    Image negative;
    negative.diskSize = -16;
    struct Case {
        const char* what;
        Bytes file;
        std::vector<std::string> lines;
    } cases[] = {
        {"cut short",
         cut,
         {"image 0 \"\" media 0x00 size " + std::to_string(whole.size()) +
              " (past the end of the file) tracks 2",
          "  track 0: 1 sectors: 0/0/1/1", "  track 5: 0 sectors: (past the end of the file)"}},
        {"negative size",
         Build({negative}),
         {"image 0 \"\" media 0x00 size -16 (less than an image header) tracks 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir / "odd.d88", c.file);
        const RunResult r = List({dir / "odd.d88"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, Lister().Lines(c.lines));
    }
}
