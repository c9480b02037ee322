// d88cut as its users run it: a child process in a fresh folder, its exit
// status, its console bytes and the files it leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "programs.h"
#include "test_support.h"

using namespace d88test;

namespace {

std::string Lines(const std::vector<std::string>& lines) { return Cutter().Lines(lines); }

// The first line of console text, with its line end.
std::string FirstLine(const std::string& text) {
    const std::size_t end = text.find(Cutter().eol);
    return end == std::string::npos ? text : text.substr(0, end + Cutter().eol.size());
}

class ProgramTest : public ::testing::Test {
protected:
    // Runs d88cut in `work` with the given arguments after the program name.
    RunResult Cut(const std::vector<std::string>& args) { return Cutter().Run(args, work.path()); }
    // Writes the images to a file in `inputs` and cuts them.
    RunResult CutImages(const std::vector<Image>& images,
                        const std::vector<std::string>& extra = {}) {
        WriteFile(inputs / "image.d88", Build(images));
        std::vector<std::string> args = {inputs / "image.d88"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Cut(args);
    }
    Bytes Output(const std::string& name) { return ReadFile(work / name); }

    TempDir work;
    TempDir inputs;
};

}  // namespace

// ---- Command line ----

TEST_F(ProgramTest, UsageNamesTheProgramEvenWithoutAnArgumentVector) {
    if (Cutter().emulated()) GTEST_SKIP() << "a program under a loader always gets its own name";
    const RunResult r = d88test::Run(Cutter().program, {}, work.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, Lines({"Usage: d88cut [d88file]"}));
}

TEST_F(ProgramTest, FileWithoutACompleteHeaderCutsNothingAndSaysWhy) {
    for (std::size_t size : {0, 6, 687}) {
        WriteFile(inputs / "image.d88", Bytes(size, 'a'));
        const RunResult r = Cut({inputs / "image.d88"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, Lines({"warning: not a D88 file: it holds no complete image header"}));
    }
    EXPECT_TRUE(work.List().empty());
}

// A file that plainly is no D88 file: its first image's recorded size
// cannot fit it. Standard output and the status are a D88 file's; standard
// error says why nothing was cut.
TEST_F(ProgramTest, FileWhoseFirstSizeCannotFitIsSaidNotToBeAD88File) {
    Bytes truncated = Build({SystemDisk(1)});
    const std::size_t whole = truncated.size();
    truncated.resize(whole - 1);
    const std::vector<std::string> none = {
        "warning: MUS01: none of its sectors could be read; not written",
        "warning: MUS02: none of its sectors could be read; not written",
        "warning: MUS03: none of its sectors could be read; not written"};
    struct Case {
        const char* what;
        Bytes file;
        std::string first;  // the warning before those of the files
        std::vector<std::string> out;
        std::vector<std::string> files;
    } cases[] = {
        // Text: "aaaa" is the size 1633771873.
        {"text",
         Bytes(102400, 'a'),
         "warning: not a D88 file, or one cut short: its first image's size, 1633771873 bytes, "
         "is more than the file's 102400",
         {kDisk2},
         {}},
        // A compressed file's bytes: a negative size.
        {"negative",
         Bytes(1000, 0xEE),
         "warning: not a D88 file: its first image's size, -286331154 bytes, is less than the "
         "688 of an image header",
         {kDisk2},
         {}},
        {"cut short",
         truncated,
         "warning: not a D88 file, or one cut short: its first image's size, " +
             std::to_string(whole) + " bytes, is more than the file's " + std::to_string(whole - 1),
         {kDisk1, Cutting("DRIVER"), Cutting("MUS00")},
         {"DRIVER", "MUS00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir folder;
        WriteFile(inputs / "image.d88", c.file);
        const RunResult r = Cutter().Run({inputs / "image.d88"}, folder.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, Lines(c.out));
        std::vector<std::string> err = {c.first};
        if (c.files.empty()) err.insert(err.end(), none.begin(), none.end());
        EXPECT_EQ(r.err, Lines(err));
        EXPECT_EQ(folder.List(), c.files);
    }
}

// A name is the file it names: on Windows, too, where Win32 would strip
// the spaces and dots that end a name, or a folder's name, and open a
// look-alike. Each name holds Disk 1; its look-alike, Disk 2.
TEST_F(ProgramTest, NameEndingInASpaceOrADotIsTheFileOpened) {
    namespace fs = std::filesystem;
    const Bytes disk1 = Build({SystemDisk(1)});
    const Bytes disk2 = Build({Make2DImage(2)});
    const struct {
        const char* folder;  // made in `inputs`, with its look-alike
        const char* name;    // the name given, in that folder
        const char* lookAlikeFolder;
        const char* lookAlike;
    } cases[] = {
        {"", "trail.d88 ", "", "trail.d88"},   {"", "dot.d88.", "", "dot.d88"},
        {"", "both.d88 . ", "", "both.d88"},   {"game.", "disk.d88", "game", "disk.d88"},
        {"sp ", "disk.d88", "sp", "disk.d88"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.folder + "/" + c.name + "\"");
        const TempDir folder;
        const std::string in = inputs / c.folder;
        const std::string other = inputs / c.lookAlikeFolder;
        fs::create_directories(in);
        fs::create_directories(other);
        WriteFile(in + "/" + c.name, disk1);
        WriteFile(other + "/" + c.lookAlike, disk2);
        for (const std::string& given : {in + "/" + c.name, std::string(c.name)}) {
            // Relative to the folder the name is in, as at a prompt.
            const bool relative = given == c.name;
            if (relative && c.folder[0] != '\0') continue;
            const RunResult r = Cutter().Run({given}, relative ? in : folder.path());
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, Lines({kDisk1, Cutting("DRIVER"), Cutting("MUS00")})) << given;
            for (const char* output : {"DRIVER", "MUS00"}) fs::remove(fs::path(in) / output);
            for (const char* output : {"DRIVER", "MUS00"}) fs::remove(folder / output);
        }
        fs::remove(in + "/" + c.name);
        fs::remove(other + "/" + c.lookAlike);
    }
}

// On Windows a \\?\ path is passed on as it is, and a \\.\Z:\ path is a
// file's, not a device's; d88ls reads them as d88cut does.
TEST_F(ProgramTest, PrefixedWindowsPathsNameTheFile) {
    if (!Cutter().windows) GTEST_SKIP() << "Windows' own path forms";
    WriteFile(inputs / "image.d88", Build({SystemDisk(1)}));
    std::string path = "Z:" + (inputs / "image.d88");
    std::replace(path.begin(), path.end(), '/', '\\');
    for (const char* prefix : {"\\\\?\\", "\\\\.\\"}) {
        SCOPED_TRACE(std::string(prefix) + path);
        const TempDir folder;
        const RunResult r = Cutter().Run({std::string(prefix) + path}, folder.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, Lines({kDisk1, Cutting("DRIVER"), Cutting("MUS00")}));
        EXPECT_EQ(folder.List(), (std::vector<std::string>{"DRIVER", "MUS00"}));
        const RunResult ls = Lister().Run({std::string(prefix) + path}, folder.path());
        EXPECT_EQ(ls.status, 0);
        EXPECT_EQ(ls.out.substr(0, 16), "image 0 \"SYSTEM\"");
    }
}

// ---- The whole run ----

TEST_F(ProgramTest, FileOfMoreHeadersThanARunReadsSaysSoOnce) {
    WriteFile(inputs / "many.d88", ManyHeaders(8, 257));
    const RunResult r = Cut({inputs / "many.d88"});
    EXPECT_EQ(r.status, 0);
    const std::string line =
        "warning: more sector headers than one run reads (262,144); reading ended there (";
    const std::size_t at = r.err.find(line);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << r.err;
    EXPECT_TRUE(work.List().empty());
}

TEST_F(ProgramTest, SystemDiskThenSecondDisk) {
    const RunResult r = CutImages({SystemDisk(1), Make2DImage(2, "SECOND")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Lines({kDisk1, Cutting("DRIVER"), Cutting("MUS00"), kDisk2, Cutting("MUS01"),
                            Cutting("MUS02"), Cutting("MUS03")}));
    EXPECT_EQ(work.List(),
              (std::vector<std::string>{"DRIVER", "MUS00", "MUS01", "MUS02", "MUS03"}));
    EXPECT_EQ(Output("DRIVER"), RunData(1, 13, 5, 3072));
    EXPECT_EQ(Output("MUS00"), RunData(1, 68, 1, 5632));
    EXPECT_EQ(Output("MUS01"), RunData(2, 68, 1, 5376));
    EXPECT_EQ(Output("MUS02"), RunData(2, 70, 1, 5376));
    EXPECT_EQ(Output("MUS03"), RunData(2, 72, 1, 5376));
}

TEST_F(ProgramTest, SectorOrderOnTheDiskDoesNotMatter) {
    Image image = SystemDisk(3);
    for (auto& [index, track] : image.tracks) {
        auto& s = track.sectors;
        // Interleave: 1, 9, 2, 10, ... as many formatters store them.
        std::vector<Sector> interleaved;
        for (std::size_t i = 0; i < 8; ++i) {
            interleaved.push_back(s[i]);
            interleaved.push_back(s[i + 8]);
        }
        s = interleaved;
    }
    const RunResult r = CutImages({image});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Output("DRIVER"), RunData(3, 13, 5, 3072));
    EXPECT_EQ(Output("MUS00"), RunData(3, 68, 1, 5632));
}

TEST_F(ProgramTest, SecondArgumentOfOneForcesDiskOne) {
    const RunResult r = CutImages({SystemDisk(1), Make2DImage(2)}, {"1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Lines({kDisk1, Cutting("DRIVER"), Cutting("MUS00"), kDisk1, Cutting("DRIVER"),
                            Cutting("MUS00")}));
    EXPECT_EQ(work.List(), (std::vector<std::string>{"DRIVER", "MUS00"}));
    EXPECT_EQ(Output("DRIVER"), RunData(2, 13, 5, 3072));  // the second image's
    EXPECT_EQ(Output("MUS00"), RunData(2, 68, 1, 5632));
}

TEST_F(ProgramTest, OnlyTheValueOneOfTheSecondArgumentCounts) {
    const struct {
        const char* arg;
        bool forced;
    } cases[] = {
        {"1", true},
        {" \t1", true},
        {"+1", true},
        {"01", true},
        {"1x", true},
        {"2", false},
        {"0", false},
        {"-1", false},
        {"", false},
        {"x1", false},
        {"4294967297", false},  // saturates instead of wrapping to 1
        {"-4294967295", false},
        {"99999999999999999999", false},
    };
    WriteFile(inputs / "image.d88", Build({Make2DImage(5)}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        const RunResult r = Cut({inputs / "image.d88", c.arg});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(FirstLine(r.out), Lines({c.forced ? kDisk1 : kDisk2}));
    }
    // A forced number other than 1 never hides the signature.
    const RunResult r = CutImages({SystemDisk(1)}, {"2"});
    EXPECT_EQ(r.out, Lines({kDisk1, Cutting("DRIVER"), Cutting("MUS00")}));
}

// ---- Recognition ----

TEST_F(ProgramTest, BootSectorDecidesTheDisk) {
    const auto withBoot = [](void (*change)(Image&)) {
        Image image = SystemDisk(7);
        change(image);
        return image;
    };
    const struct {
        const char* what;
        Image image;
        bool system;
    } cases[] = {
        {"signature", SystemDisk(7), true},
        {"any first byte", withBoot([](Image& i) { i.tracks.at(0).sectors[0].data[0] = 0xFF; }),
         true},
        {"signature data of 18 bytes",
         withBoot([](Image& i) { i.tracks.at(0).sectors[0].data.resize(18); }), true},
        {"one letter off", withBoot([](Image& i) { i.tracks.at(0).sectors[0].data[17] = 'T'; }),
         false},
        {"no track 0", withBoot([](Image& i) { i.tracks.erase(0); }), false},
        {"boot sector has another size code",
         withBoot([](Image& i) { i.tracks.at(0).sectors[0].n = 2; }), false},
        {"boot sector has another ID", withBoot([](Image& i) { i.tracks.at(0).sectors[0].r = 17; }),
         false},
        {"plain second disk", Make2DImage(7), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = CutImages({c.image});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(FirstLine(r.out), Lines({c.system ? kDisk1 : kDisk2}));
    }
}

TEST_F(ProgramTest, BootSectorTooShortForTheSignatureNeverMatches) {
    // The first image leaves the signature in the transfer buffer (it has
    // nothing else to read); the second's boot sector holds only 10 bytes
    // of it. Without a length check the stale bytes would complete the match.
    Image first;
    first.tracks[0] = SystemDisk(1).tracks.at(0);
    Image second = SystemDisk(2);
    second.tracks.at(0).sectors[0].data.resize(10);
    const RunResult r = CutImages({first, second});
    EXPECT_EQ(r.out, Lines({kDisk1, kDisk2, Cutting("MUS01"), Cutting("MUS02"), Cutting("MUS03")}));
}

// ---- Extraction ----

TEST_F(ProgramTest, RunThatReadsNothingGivesNoFile) {
    Image image = SystemDisk(1);
    image.tracks.erase(13);
    const RunResult r = CutImages({image});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, Lines({"warning: DRIVER: none of its sectors could be read; not written"}));
    EXPECT_EQ(r.out, Lines({kDisk1, Cutting("MUS00")}));
    EXPECT_EQ(work.List(), std::vector<std::string>{"MUS00"});
}

TEST_F(ProgramTest, ShortRunIsPaddedWithZerosAndReported) {
    // The first image fills the buffer with its MUS00; the second image's
    // MUS00 misses its last sector, which must come out as zeros, not as the
    // first image's data.
    Image second = SystemDisk(2);
    second.tracks.at(69).sectors.erase(second.tracks.at(69).sectors.begin() + 5);  // r 6
    const RunResult r = CutImages({SystemDisk(1), second});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              Lines({"warning: MUS00: only 5376 of 5632 bytes could be read; the rest is zeros"}));
    Bytes expected = RunData(2, 68, 1, 5376);
    expected.resize(5632, 0);
    EXPECT_EQ(Output("MUS00"), expected);
    EXPECT_EQ(Output("DRIVER"), RunData(2, 13, 5, 3072));
}

TEST_F(ProgramTest, RunStopsAtItsFirstMissingSector) {
    // Sector 3 of track 68 is missing: MUS01 holds sectors 1 and 2, then
    // zeros, though sectors 4 to 16 and those of track 69 are there. Sector 1
    // of track 70 is missing: no MUS02, though the rest of its run is there.
    Image image = Make2DImage(3);
    const auto drop = [&image](int track, int r) {
        std::vector<Sector>& sectors = image.tracks.at(track).sectors;
        sectors.erase(std::remove_if(sectors.begin(), sectors.end(),
                                     [r](const Sector& s) { return s.r == r; }),
                      sectors.end());
    };
    drop(68, 3);
    drop(70, 1);
    const RunResult r = CutImages({image});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Lines({kDisk2, Cutting("MUS01"), Cutting("MUS03")}));
    EXPECT_EQ(r.err,
              Lines({"warning: MUS01: only 512 of 5376 bytes could be read; the rest is zeros",
                     "warning: MUS02: none of its sectors could be read; not written"}));
    Bytes expected = RunData(3, 68, 1, 512);
    expected.resize(5376, 0);
    EXPECT_EQ(Output("MUS01"), expected);
    EXPECT_EQ(Output("MUS03"), RunData(3, 72, 1, 5376));
    EXPECT_EQ(work.List(), (std::vector<std::string>{"MUS01", "MUS03"}));
}

TEST_F(ProgramTest, FileCutShortEndsTheRunWhereTheDataEnds) {
    // Track 73 is the last in the file, which ends 100 bytes into the data
    // of its sector 3: MUS03 holds 18 whole sectors, then zeros.
    Image image = Make2DImage(6);
    for (int t = 74; t < 80; ++t) image.tracks.erase(t);
    Bytes file = Build({image});
    file.resize(file.size() - 14 * 272 + 16 + 100);
    WriteFile(inputs / "cut.d88", file);
    const RunResult r = Cut({inputs / "cut.d88"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Lines({kDisk2, Cutting("MUS01"), Cutting("MUS02"), Cutting("MUS03")}));
    EXPECT_EQ(r.err,
              Lines({"warning: not a D88 file, or one cut short: its first image's size, " +
                         std::to_string(file.size() + 14 * 272 - 16 - 100) +
                         " bytes, is more than the file's " + std::to_string(file.size()),
                     "warning: MUS03: only 4608 of 5376 bytes could be read; the rest is zeros"}));
    Bytes expected = RunData(6, 72, 1, 4608);
    expected.resize(5376, 0);
    EXPECT_EQ(Output("MUS03"), expected);
    EXPECT_EQ(Output("MUS02"), RunData(6, 70, 1, 5376));
}

TEST_F(ProgramTest, ImageWhoseTracksLiePastTwoGibibytesIsCut) {
    // The first image's recorded size puts the second one at 2,147,418,200,
    // so that its header lies below 2 GiB and the tracks of MUS01..MUS03
    // above it: beyond a 32-bit seek. A sparse file, under 1 MB on disk.
    constexpr std::int64_t kSecond = 2147418200;
    Image first = SystemDisk(1);
    first.diskSize = static_cast<std::int32_t>(kSecond);
    SparseFile file;
    file.Put(0, Build({first}));
    file.Put(kSecond, Build({Make2DImage(2, "SECOND")}));
    WriteSparseFile(inputs / "big.d88", file);
    const RunResult r = Cut({inputs / "big.d88"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Lines({kDisk1, Cutting("DRIVER"), Cutting("MUS00"), kDisk2, Cutting("MUS01"),
                            Cutting("MUS02"), Cutting("MUS03")}));
    EXPECT_EQ(Output("DRIVER"), RunData(1, 13, 5, 3072));
    EXPECT_EQ(Output("MUS00"), RunData(1, 68, 1, 5632));
    EXPECT_EQ(Output("MUS01"), RunData(2, 68, 1, 5376));
    EXPECT_EQ(Output("MUS02"), RunData(2, 70, 1, 5376));
    EXPECT_EQ(Output("MUS03"), RunData(2, 72, 1, 5376));
}

TEST_F(ProgramTest, SameRunStartDifferentLengths) {
    const RunResult r = CutImages({SystemDisk(4), Make2DImage(4)});
    EXPECT_EQ(r.status, 0);
    const Bytes mus00 = Output("MUS00");
    const Bytes mus01 = Output("MUS01");
    ASSERT_EQ(mus00.size(), 5632u);
    ASSERT_EQ(mus01.size(), 5376u);
    EXPECT_TRUE(std::equal(mus01.begin(), mus01.end(), mus00.begin()));
}

TEST_F(ProgramTest, ExistingFilesAreReplaced) {
    WriteFile(work / "MUS01", Bytes(10000, 0x77));
    WriteFile(work / "MUS03", Bytes(3, 0x77));
    const RunResult r = CutImages({Make2DImage(1), Make2DImage(2)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Lines({kDisk2, Cutting("MUS01"), Cutting("MUS02"), Cutting("MUS03"), kDisk2,
                            Cutting("MUS01"), Cutting("MUS02"), Cutting("MUS03")}));
    EXPECT_EQ(Output("MUS01"), RunData(2, 68, 1, 5376));
    EXPECT_EQ(Output("MUS02"), RunData(2, 70, 1, 5376));
    EXPECT_EQ(Output("MUS03"), RunData(2, 72, 1, 5376));
}

// ---- The files it writes: replaced whole or not at all ----

namespace {

bool IsLink(const std::string& path) {
    struct stat st = {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

TEST_F(ProgramTest, FolderNamedLikeAnOutputStaysAndThePlanGoesOn) {
    std::filesystem::create_directory(work / "DRIVER");
    WriteFile(work / "DRIVER/inside", Bytes(5, 1));
    const RunResult r = CutImages({SystemDisk(1), Make2DImage(2)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Lines({kDisk1, Cutting("DRIVER"), Cutting("MUS00"), kDisk2, Cutting("MUS01"),
                            Cutting("MUS02"), Cutting("MUS03")}));
    // The line names the file, then the system's own words for the reason.
    ExpectLines(r.err, Cutter(), {"error: cannot create DRIVER: "});
    EXPECT_EQ(ReadFile(work / "DRIVER/inside"), Bytes(5, 1));
    EXPECT_EQ(work.List(), kAllOutputs);  // no temporary file left behind
    EXPECT_EQ(Output("MUS00"), RunData(1, 68, 1, 5632));
    EXPECT_EQ(Output("MUS01"), RunData(2, 68, 1, 5376));
}

TEST_F(ProgramTest, LinksAreReplacedNeverWrittenThrough) {
    if (Cutter().windows) GTEST_SKIP() << "Wine's programs see a link as the file it points at";
    TempDir elsewhere;
    WriteFile(elsewhere / "kept", OldContent("kept"));
    ASSERT_EQ(symlink((elsewhere / "kept").c_str(), (work / "DRIVER").c_str()), 0);
    ASSERT_EQ(symlink((elsewhere / "new").c_str(), (work / "MUS00").c_str()), 0);  // dangling
    const RunResult r = CutImages({SystemDisk(1)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(elsewhere / "kept"), OldContent("kept"));
    EXPECT_EQ(elsewhere.List(), std::vector<std::string>{"kept"});
    for (const char* name : {"DRIVER", "MUS00"}) EXPECT_FALSE(IsLink(work / name)) << name;
    EXPECT_EQ(Output("DRIVER"), RunData(1, 13, 5, 3072));
    EXPECT_EQ(Output("MUS00"), RunData(1, 68, 1, 5632));
}

TEST_F(ProgramTest, InputNamedLikeAnOutputIsNeverReplaced) {
    const Bytes file = Build({SystemDisk(1), Make2DImage(2)});
    // By its bare name in the working folder, and by its full path.
    for (const std::string& arg : {std::string("DRIVER"), work / "DRIVER"}) {
        SCOPED_TRACE(arg);
        WriteFile(work / "DRIVER", file);
        const RunResult r = Cut({arg});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, Lines({kDisk1, Cutting("DRIVER"), Cutting("MUS00"), kDisk2,
                                Cutting("MUS01"), Cutting("MUS02"), Cutting("MUS03")}));
        EXPECT_EQ(r.err, Lines({"error: DRIVER is the D88 file being read; it is left as it is"}));
        EXPECT_EQ(ReadFile(work / "DRIVER"), file);
        EXPECT_EQ(work.List(), kAllOutputs);
        EXPECT_EQ(Output("MUS00"), RunData(1, 68, 1, 5632));
        EXPECT_EQ(Output("MUS03"), RunData(2, 72, 1, 5376));
    }
}

TEST_F(ProgramTest, FilesThatCannotBeWrittenKeepTheirOldContent) {
    // A file size limit makes writes fail part-way (at 4,096 bytes, so
    // DRIVER's 3,072 still fit) or at once (0). Every file that could not be
    // finished keeps its old bytes and leaves no temporary file behind.
    const struct {
        long long limit;
        std::vector<std::string> failing;
    } cases[] = {
        {4096, {"MUS00", "MUS01", "MUS02", "MUS03"}},
        {0, kAllOutputs},
    };
    WriteFile(inputs / "image.d88", Build({SystemDisk(1), Make2DImage(2)}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        for (const std::string& name : kAllOutputs) WriteFile(work / name, OldContent(name));
        RunOptions options;
        options.fileSizeLimit = c.limit;
        options.pipes = true;
        // A coverage build's counters cannot be saved under the limit either.
        options.env = {"GCOV_ERROR_FILE=/dev/null"};
        const RunResult r = Cutter().Run({inputs / "image.d88"}, work.path(), options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, Lines({kDisk1, Cutting("DRIVER"), Cutting("MUS00"), kDisk2,
                                Cutting("MUS01"), Cutting("MUS02"), Cutting("MUS03")}));
        std::vector<std::string> errors;
        for (const std::string& name : c.failing)
            errors.push_back("error: cannot write " + name + ": ");
        ExpectLines(r.err, Cutter(), errors);
        EXPECT_EQ(work.List(), kAllOutputs);
        for (const std::string& name : c.failing) EXPECT_EQ(Output(name), OldContent(name)) << name;
        if (c.limit > 0) {
            EXPECT_EQ(Output("DRIVER"), RunData(1, 13, 5, 3072));
        }
    }
}
