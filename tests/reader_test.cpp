// The D88 reader on images built in code.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>

#include "d88_builder.h"
#include "d88_reader.h"
#include "plain_walk.h"
#include "test_support.h"

using namespace d88test;
using d88::D88Reader;
using d88::ReadLE16;
using d88::ReadLE32;

namespace {

class ReaderTest : public ::testing::Test {
protected:
    // Writes `bytes` to a file and opens it, selecting image 0 if there is one.
    void Load(const Bytes& bytes) {
        WriteFile(dir / "image.d88", bytes);
        ASSERT_TRUE(reader.Open((dir / "image.d88").c_str()));
        if (reader.ImageCount() > 0) {
            ASSERT_TRUE(reader.SelectImage(0));
        }
    }
    void Load(const Image& image) { Load(Build({image})); }

    // The whole of sector (c, h, r, n) of `track`, as ReadSector gives it.
    Bytes Read(int track, int c, int h, int r, int n = 1, std::int32_t max = 4096) {
        Bytes out(static_cast<std::size_t>(max));
        const std::int32_t got = reader.ReadSector(track, c, h, r, n, out.data(), max);
        out.resize(static_cast<std::size_t>(got));
        return out;
    }

    TempDir dir;
    D88Reader reader;
};

Sector MakeSector(int c, int h, int r, Bytes data, int n = 1) {
    Sector s;
    s.c = static_cast<std::uint8_t>(c);
    s.h = static_cast<std::uint8_t>(h);
    s.r = static_cast<std::uint8_t>(r);
    s.n = static_cast<std::uint8_t>(n);
    s.data = std::move(data);
    return s;
}

// One track 0 holding the given sectors.
Image OneTrack(std::vector<Sector> sectors) {
    Image image;
    image.tracks[0].sectors = std::move(sectors);
    return image;
}

}  // namespace

TEST(LittleEndian, DecodesByteByByte) {
    struct Case {
        unsigned char bytes[4];
        std::int32_t le16, le32;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, 0, 0},
        {{0x34, 0x12, 0x78, 0x56}, 0x1234, 0x56781234},
        {{0xFF, 0xFF, 0xFF, 0x7F}, 65535, std::numeric_limits<std::int32_t>::max()},
        {{0x00, 0x00, 0x00, 0x80}, 0, std::numeric_limits<std::int32_t>::min()},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 65535, -1},
        {{0xB0, 0x02, 0x00, 0x00}, 688, 688},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadLE16(c.bytes), c.le16);
        EXPECT_EQ(ReadLE32(c.bytes), c.le32);
    }
}

// ---- Open and the image listing ----

TEST_F(ReaderTest, OpenFailsForWhatIsNotAReadableFile) {
    EXPECT_FALSE(reader.Open((dir / "missing.d88").c_str()));
    EXPECT_EQ(reader.ImageCount(), 0);
    Load(Bytes{});
    EXPECT_EQ(reader.ImageCount(), 0);
    // A directory opens on this system but cannot be read; errno says so,
    // and the file that was open stays open. Its first read fails (EISDIR),
    // or on a file system such as tmpfs already its seek to the end (EINVAL).
    Load(Build({Make2DImage(1)}));
    errno = 0;
    EXPECT_FALSE(reader.Open(dir.path().c_str()));
    EXPECT_TRUE(errno == EISDIR || errno == EINVAL) << std::strerror(errno);
    EXPECT_EQ(reader.ImageCount(), 1);
    EXPECT_EQ(Read(0, 0, 0, 1), SectorData(1, 0, 1));
}

TEST_F(ReaderTest, ListsImagesByTheirDiskSizes) {
    Image small;
    small.name = "SMALL";
    Image tiny;
    tiny.name = "TINY";
    const Bytes one = Build({small});
    const auto withSize = [](Image image, std::int32_t size) {
        image.diskSize = size;
        return image;
    };
    struct Case {
        const char* what;
        Bytes file;
        std::int32_t images;
        bool pastLimit = false;  // a complete header follows the 64th image
    };
    Bytes stray = one;
    stray.resize(stray.size() + 100, 0x55);
    Bytes cut = Build({small, tiny});
    cut.pop_back();
    const std::vector<Image> many(70, tiny);
    const std::vector<Image> sixtyFour(64, tiny);
    const std::vector<Image> sixtyFive(65, tiny);
    Bytes sixtyFourAndStray = Build(sixtyFour);
    sixtyFourAndStray.resize(sixtyFourAndStray.size() + 687, 0x55);
    std::vector<Image> lastTooSmall = sixtyFive;
    lastTooSmall[63].diskSize = 0;
    const Case cases[] = {
        {"shorter than a header", Bytes(687, 0), 0},
        {"one header", one, 1},
        {"one image and stray bytes", stray, 1},
        {"two images", Build({small, tiny}), 2},
        {"second header cut short", cut, 1},
        {"at most 64", Build(many), 64, true},
        {"exactly 64", Build(sixtyFour), 64},
        {"a 65th header alone", Build(sixtyFive), 64, true},
        {"64 and less than a header after them", sixtyFourAndStray, 64},
        {"64, the last too small for a further one", Build(lastTooSmall), 64},
        // A size too small to hold a header ends the listing after its image.
        {"disk size 0", Build({withSize(small, 0), tiny}), 1},
        {"disk size 687", Build({withSize(small, 687), tiny}), 1},
        {"negative disk size", Build({withSize(small, -688), tiny}), 1},
        // The next header would lie past the end of the file.
        {"size past the end of the file",
         Build({small, withSize(tiny, std::numeric_limits<std::int32_t>::max()), tiny}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir / "image.d88", c.file);
        const auto r = std::make_unique<D88Reader>();  // too large for the stack
        ASSERT_TRUE(r->Open((dir / "image.d88").c_str()));
        EXPECT_EQ(r->ImageCount(), c.images);
        EXPECT_EQ(r->ImagesPastLimit(), c.pastLimit);
        r->Close();
        EXPECT_FALSE(r->ImagesPastLimit());
    }
}

TEST_F(ReaderTest, ImagesPastTwoAndFourGibibytesReadAsInAFileOfTheirOwn) {
    // Two empty images of 2 GiB - 4 KiB each put the third at 4 GiB - 8 KiB,
    // past the signed 32-bit range, and the fourth past the unsigned one. A
    // sparse file, under 1 MB on disk.
    constexpr std::int32_t kFillerSize = 0x7FFFF000;
    Image filler;
    filler.name = "FILLER";
    filler.diskSize = kFillerSize;
    const std::vector<Image> far = {Make2DImage(1, "PAST 2 GIB"), Make2DImage(2, "PAST 4 GIB")};
    const Bytes farBytes = Build(far);
    SparseFile file;
    file.Put(0, Build({filler}));
    file.Put(kFillerSize, Build({filler}));
    file.Put(2 * static_cast<std::int64_t>(kFillerSize), farBytes);
    ASSERT_GT(file.size - static_cast<std::int64_t>(farBytes.size() / 2), 0x100000000);
    WriteSparseFile(dir / "big.d88", file);
    WriteFile(dir / "own.d88", farBytes);
    ASSERT_TRUE(reader.Open((dir / "big.d88").c_str()));
    const auto ownReader = std::make_unique<D88Reader>();  // too large for the stack
    D88Reader& own = *ownReader;
    ASSERT_TRUE(own.Open((dir / "own.d88").c_str()));
    ASSERT_EQ(reader.ImageCount(), 4);
    ASSERT_EQ(own.ImageCount(), 2);
    for (std::int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(reader.SelectImage(i + 2));
        ASSERT_TRUE(own.SelectImage(i));
        EXPECT_STREQ(reader.DiskName(), own.DiskName());
        EXPECT_EQ(reader.DiskSize(), own.DiskSize());
        for (std::int32_t t = 0; t < d88::TrackTable::kEntries; ++t) {
            ASSERT_EQ(reader.TrackPresent(t), own.TrackPresent(t)) << t;
            unsigned char ids[64];
            unsigned char ownIds[64];
            const std::int32_t count = reader.ReadTrackIds(t, ids, sizeof ids);
            ASSERT_EQ(count, own.ReadTrackIds(t, ownIds, sizeof ownIds)) << t;
            EXPECT_EQ(count, t < 80 ? 64 : 0) << t;
            EXPECT_EQ(std::memcmp(ids, ownIds, static_cast<std::size_t>(count)), 0) << t;
            for (std::int32_t k = 0; k < count; k += 4) {
                Bytes data = Read(t, ids[k], ids[k + 1], ids[k + 2], ids[k + 3]);
                EXPECT_EQ(data, SectorData(i + 1, t, ids[k + 2])) << t;
            }
        }
        EXPECT_EQ(Read(79, 39, 1, 16), SectorData(i + 1, 79, 16));
    }
}

TEST_F(ReaderTest, SecondImageStartsWhereTheFirstSaysItEnds) {
    Image first = Make2DImage(1, "FIRST");
    Image second = Make2DImage(2, "SECOND");
    second.mediaType = 0x10;
    // The first image claims 688 bytes more than it holds: the second image
    // must be found at the claimed offset, after the filler.
    Bytes file = Build({first});
    const std::size_t firstSize = file.size() + 688;
    first.diskSize = static_cast<std::int32_t>(firstSize);
    file = Build({first});
    Image filler;
    filler.name = "FILLER";
    const Bytes fill = Build({filler});
    file.insert(file.end(), fill.begin(), fill.end());
    const Bytes rest = Build({second});
    file.insert(file.end(), rest.begin(), rest.end());
    Load(file);

    ASSERT_GE(reader.ImageCount(), 2);  // the chain passes for a third
    EXPECT_STREQ(reader.DiskName(), "FIRST");
    ASSERT_TRUE(reader.SelectImage(1));
    EXPECT_STREQ(reader.DiskName(), "SECOND");
    EXPECT_EQ(reader.MediaType(), 0x10);
    EXPECT_EQ(Read(5, 2, 1, 7), SectorData(2, 5, 7));
}

// ---- SelectImage, DiskName, MediaType, Close ----

TEST_F(ReaderTest, DiskNameIsAtMostSixteenCharacters) {
    const struct {
        std::string field;
        const char* name;
    } cases[] = {
        {"", ""},
        {"DISK", "DISK"},
        {std::string("AB\0CD", 5), "AB"},
        {"0123456789ABCDEF", "0123456789ABCDEF"},
        {"0123456789ABCDEFG", "0123456789ABCDEF"},  // all 17 bytes, no NUL
    };
    for (const auto& c : cases) {
        Image image;
        image.name = c.field;
        image.mediaType = 0x20;
        Load(image);
        EXPECT_STREQ(reader.DiskName(), c.name);
        EXPECT_EQ(reader.MediaType(), 0x20);
        reader.Close();
    }
}

TEST_F(ReaderTest, FailedSelectionLeavesNoImageSelected) {
    Load(Make2DImage(3, "NAME"));
    ASSERT_EQ(Read(0, 0, 0, 1).size(), 256u);

    for (std::int32_t index : {1, -1}) {
        EXPECT_FALSE(reader.SelectImage(index));
        EXPECT_EQ(reader.MediaType(), -1);
        EXPECT_STREQ(reader.DiskName(), "");
        EXPECT_TRUE(Read(0, 0, 0, 1).empty());
        ASSERT_TRUE(reader.SelectImage(0));
    }
}

TEST_F(ReaderTest, CloseKeepsTheNameButEndsEverySectorOperation) {
    Load(Make2DImage(3, "KEPT"));
    reader.Close();
    EXPECT_STREQ(reader.DiskName(), "KEPT");
    EXPECT_EQ(reader.MediaType(), -1);
    EXPECT_EQ(reader.ImageCount(), 0);
    EXPECT_FALSE(reader.SelectImage(0));
    unsigned char buffer[512];
    EXPECT_EQ(reader.ReadSector(0, 0, 0, 1, 1, buffer, 256), 0);
    EXPECT_EQ(reader.ReadRun(0, 0, 0, 1, 1, buffer, 512), 0);
    EXPECT_EQ(reader.ReadTrackIds(0, buffer, 64), 0);

    Load(Make2DImage(3, "KEPT"));
    EXPECT_TRUE(reader.Open(nullptr));
    EXPECT_FALSE(reader.SelectImage(0));
}

// ---- ReadSector ----

TEST_F(ReaderTest, FindsSectorsByIdInAnyOrder) {
    Image image;
    const int order[] = {1, 9, 2, 10, 3, 11, 4, 12};
    for (int r : order) image.tracks[7].sectors.push_back(MakeSector(3, 1, r, SectorData(5, 7, r)));
    Load(image);
    for (int r : order) EXPECT_EQ(Read(7, 3, 1, r), SectorData(5, 7, r)) << "r " << r;
    EXPECT_TRUE(Read(7, 3, 1, 5).empty());
}

TEST_F(ReaderTest, ComparesAllFourIdBytesAsUnsigned) {
    Load(OneTrack({MakeSector(0, 0, 1, SectorData(1, 0, 1))}));
    const struct {
        int c, h, r, n;
    } misses[] = {{1, 0, 1, 1},   {0, 1, 1, 1},   {0, 0, 2, 1},   {0, 0, 1, 2},
                  {256, 0, 1, 1}, {0, 0, 257, 1}, {0, -256, 1, 1}};
    for (const auto& m : misses) EXPECT_TRUE(Read(0, m.c, m.h, m.r, m.n).empty());
    EXPECT_EQ(Read(0, 0, 0, 1, 1).size(), 256u);
}

TEST_F(ReaderTest, CopiesAtMostMaxBytes) {
    Load(OneTrack({MakeSector(0, 0, 1, SectorData(1, 0, 1))}));
    const Bytes whole = SectorData(1, 0, 1);
    EXPECT_EQ(Read(0, 0, 0, 1, 1, 19), Bytes(whole.begin(), whole.begin() + 19));
    EXPECT_TRUE(Read(0, 0, 0, 1, 1, 0).empty());
    unsigned char guard = 0xEE;
    EXPECT_EQ(reader.ReadSector(0, 0, 0, 1, 1, &guard, -5), 0);
    EXPECT_EQ(guard, 0xEE);
}

TEST_F(ReaderTest, AbsentTracksYieldNothing) {
    Image image = Make2DImage(1);
    image.tracks.erase(40);
    image.entries[20] = std::numeric_limits<std::int32_t>::max();  // past the disk size
    image.entries[21] = -4;                                        // negative
    image.entries[22] = 0;
    Load(image);
    const struct {
        int track, c, h;
    } cases[] = {{40, 20, 0}, {20, 10, 0}, {21, 10, 1}, {22, 11, 0}, {-1, 0, 0}, {164, 0, 0}};
    for (const auto& t : cases)
        EXPECT_TRUE(Read(t.track, t.c, t.h, 1).empty()) << "track " << t.track;
    EXPECT_EQ(Read(41, 20, 1, 1), SectorData(1, 41, 1));
}

TEST_F(ReaderTest, TrackEntryExactlyAtTheDiskSizeIsPresent) {
    Image image;
    image.tracks[1].sectors.push_back(MakeSector(0, 1, 1, SectorData(1, 1, 1)));
    const std::int32_t entry = 688;  // track 1 is the only track
    image.diskSize = entry;
    Load(Build({image}));
    EXPECT_EQ(Read(1, 0, 1, 1), SectorData(1, 1, 1));
    image.diskSize = entry - 1;
    Load(Build({image}));
    EXPECT_TRUE(Read(1, 0, 1, 1).empty());
}

TEST_F(ReaderTest, SkipsSectorsByTheirRecordedDataSize) {
    Sector odd = MakeSector(0, 0, 1, SectorData(1, 0, 1, 100));  // N says 256
    Sector big = MakeSector(0, 0, 2, SectorData(1, 0, 2, 1024), 1);
    Load(OneTrack({odd, big, MakeSector(0, 0, 3, SectorData(1, 0, 3))}));
    EXPECT_EQ(Read(0, 0, 0, 1), SectorData(1, 0, 1, 100));
    EXPECT_EQ(Read(0, 0, 0, 2), SectorData(1, 0, 2, 1024));
    EXPECT_EQ(Read(0, 0, 0, 3), SectorData(1, 0, 3));
}

TEST_F(ReaderTest, ZeroSectorCountEndsTheLookupBeforeTheId) {
    Sector first = MakeSector(0, 0, 1, SectorData(1, 0, 1));
    first.count = 0;
    Load(OneTrack({first, MakeSector(0, 0, 2, SectorData(1, 0, 2))}));
    EXPECT_TRUE(Read(0, 0, 0, 1).empty());
    EXPECT_TRUE(Read(0, 0, 0, 2).empty());
}

TEST_F(ReaderTest, EachHeadersOwnCountEndsTheWalk) {
    // Track 0 says 5 sectors but holds 2, so its walk runs on into track 1,
    // whose headers say 4: the header at position 3 of that walk ends it.
    Image image;
    Sector a = MakeSector(0, 0, 1, SectorData(1, 0, 1));
    Sector b = MakeSector(0, 0, 2, SectorData(1, 0, 2));
    a.count = 5;
    b.count = 5;
    image.tracks[0].sectors = {a, b};
    for (int r = 1; r <= 3; ++r) {
        Sector s = MakeSector(0, 1, r, SectorData(1, 1, r));
        s.count = 4;  // position 3 (r 2) ends the walk that starts in track 0
        image.tracks[1].sectors.push_back(s);
    }
    Load(image);
    EXPECT_EQ(Read(0, 0, 1, 2), SectorData(1, 1, 2));  // position 3: checked, then the end
    EXPECT_TRUE(Read(0, 0, 1, 3).empty());             // position 4: never reached
    // From track 1 itself: positions 0..2, count 4, the file ends first.
    EXPECT_EQ(Read(1, 0, 1, 3), SectorData(1, 1, 3));
    EXPECT_TRUE(Read(1, 0, 0, 1).empty());
}

TEST_F(ReaderTest, ShortReadsAtTheEndOfTheFile) {
    Image image = OneTrack(
        {MakeSector(0, 0, 1, SectorData(1, 0, 1)), MakeSector(0, 0, 2, SectorData(1, 0, 2))});
    const Bytes whole = Build({image});
    const std::size_t secondData = whole.size() - 256;

    // The second sector's data cut to 100 bytes: the count is what arrived.
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(secondData + 100));
    Load(cut);
    const Bytes second = SectorData(1, 0, 2);
    EXPECT_EQ(Read(0, 0, 0, 2), Bytes(second.begin(), second.begin() + 100));

    // The second header cut to 15 bytes: never matched.
    cut.assign(whole.begin(), whole.begin() + static_cast<long>(secondData - 1));
    Load(cut);
    EXPECT_TRUE(Read(0, 0, 0, 2).empty());
    EXPECT_EQ(Read(0, 0, 0, 1), SectorData(1, 0, 1));
}

TEST_F(ReaderTest, WalksOfHostileCountsEndAtTheEndOfTheFile) {
    // 20,000 empty headers, each claiming 65,535 sectors: a lookup of an ID
    // that is not there walks to the end of the file and stops.
    Image image;
    Sector empty = MakeSector(1, 1, 1, {});
    empty.count = 65535;
    image.tracks[0].sectors.assign(20000, empty);
    Load(image);
    EXPECT_TRUE(Read(0, 0, 0, 1).empty());
    EXPECT_TRUE(Read(0, 1, 1, 1).empty());  // found, but holds no data
}

// ---- ReadRun ----

TEST_F(ReaderTest, RunStaysInsideOneTrackWhenItFits) {
    Image image = Make2DImage(4);
    image.tracks.erase(14);
    Load(image);
    Bytes out(3072);
    EXPECT_EQ(reader.ReadRun(13, 6, 1, 5, 1, out.data(), 3072), 3072);
    EXPECT_EQ(out, RunData(4, 13, 5, 3072));
}

TEST_F(ReaderTest, RunStepsHeadThenCylinder) {
    Load(Make2DImage(4));
    const struct {
        int track, c, h, r;
        std::int32_t total;
    } cases[] = {
        {68, 34, 0, 1, 5376},  // r 1..16 of track 68, then r 1..5 of track 69
        {69, 34, 1, 16, 512},  // r 16 of track 69, then r 1 of track 70 (c 35, h 0)
        {68, 34, 0, 1, 300},   // a whole piece and 44 bytes of the next
        {0, 0, 0, 1, 1},
    };
    for (const auto& c : cases) {
        Bytes out(static_cast<std::size_t>(c.total));
        EXPECT_EQ(reader.ReadRun(c.track, c.c, c.h, c.r, 1, out.data(), c.total), c.total);
        EXPECT_EQ(out, RunData(4, c.track, c.r, static_cast<std::size_t>(c.total)))
            << "track " << c.track;
    }
}

TEST_F(ReaderTest, RunFollowsTheSectorRange) {
    Image image;
    for (int t = 0; t < 2; ++t)
        for (int r = 3; r <= 4; ++r)
            image.tracks[t].sectors.push_back(MakeSector(0, t, r, SectorData(2, t, r, 128), 0));
    Load(image);
    reader.SetSectorRange(3, 4);
    Bytes out(512);
    ASSERT_EQ(reader.ReadRun(0, 0, 0, 3, 0, out.data(), 512), 512);
    Bytes expected;
    for (int t = 0; t < 2; ++t)
        for (int r = 3; r <= 4; ++r) {
            const Bytes s = SectorData(2, t, r, 128);
            expected.insert(expected.end(), s.begin(), s.end());
        }
    EXPECT_EQ(out, expected);
}

TEST_F(ReaderTest, RunEndsAtTheFirstMissingOrShortSector) {
    Image image = Make2DImage(4);
    auto& track = image.tracks.at(68).sectors;
    track.erase(track.begin() + 2);                   // r 3
    image.tracks.at(70).sectors[1].data.resize(200);  // r 2 is short
    Load(image);

    Bytes out(1024, 0xEE);
    EXPECT_EQ(reader.ReadRun(68, 34, 0, 1, 1, out.data(), 1024), 512);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 512), RunData(4, 68, 1, 512));
    EXPECT_EQ(out[512], 0xEE);  // nothing written for the missing sector

    EXPECT_EQ(reader.ReadRun(70, 35, 0, 1, 1, out.data(), 1024), 256);
    EXPECT_EQ(reader.ReadRun(68, 34, 0, 1, 2, out.data(), 1024), 0);  // wrong size code
}

TEST_F(ReaderTest, RunOfNothingOrOfLargeSizeCodes) {
    Load(OneTrack({MakeSector(0, 0, 1, SectorData(1, 0, 1, 300), 30),
                   MakeSector(0, 0, 2, SectorData(1, 0, 2))}));
    unsigned char guard[300] = {};
    EXPECT_EQ(reader.ReadRun(0, 0, 0, 2, 1, guard, 0), 0);
    EXPECT_EQ(reader.ReadRun(0, 0, 0, 2, 1, guard, -1), 0);
    EXPECT_EQ(reader.ReadRun(0, 0, 0, 1, -1, guard, 100), 0);
    // 128 << 30 does not fit: the run asks for the rest in one piece.
    EXPECT_EQ(reader.ReadRun(0, 0, 0, 1, 30, guard, 300), 300);
    EXPECT_EQ(Bytes(guard, guard + 300), SectorData(1, 0, 1, 300));
}

// ---- ReadTrackIds ----

TEST_F(ReaderTest, ListsTrackIdsInStoredOrder) {
    Image image;
    image.tracks[5].sectors = {MakeSector(2, 1, 9, {}, 2), MakeSector(2, 1, 1, Bytes(256)),
                               MakeSector(255, 0, 7, Bytes(3))};
    Load(image);
    unsigned char ids[64];
    ASSERT_EQ(reader.ReadTrackIds(5, ids, sizeof ids), 12);
    const unsigned char expected[] = {2, 1, 9, 2, 2, 1, 1, 1, 255, 0, 7, 1};
    EXPECT_EQ(std::memcmp(ids, expected, sizeof expected), 0);
    EXPECT_EQ(reader.ReadTrackIds(6, ids, sizeof ids), 0);
    EXPECT_EQ(reader.ReadTrackIds(164, ids, sizeof ids), 0);
}

TEST_F(ReaderTest, TrackIdsStopAtTheCapacity) {
    Load(Make2DImage(1));
    unsigned char ids[12];
    std::memset(ids, 0xEE, sizeof ids);
    EXPECT_EQ(reader.ReadTrackIds(3, ids, 8), 8);
    const unsigned char expected[] = {1, 1, 1, 1, 1, 1, 2, 1, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(ids, expected, sizeof expected), 0);
    // Room for one ID and a half: one ID, nothing written past the room.
    std::memset(ids, 0xEE, sizeof ids);
    EXPECT_EQ(reader.ReadTrackIds(3, ids, 6), 4);
    EXPECT_EQ(ids[4], 0xEE);
    EXPECT_EQ(reader.ReadTrackIds(3, ids, 0), 0);
}

TEST_F(ReaderTest, TrackIdsGoOnPastAZeroCountUntilAHeaderEndsThem) {
    Image image;
    Sector zero = MakeSector(0, 0, 1, Bytes(16));
    zero.count = 0;
    Sector ender = MakeSector(0, 0, 3, Bytes(16));
    ender.count = 3;  // position 2
    image.tracks[0].sectors = {zero, MakeSector(0, 0, 2, Bytes(16)), ender,
                               MakeSector(0, 0, 4, Bytes(16))};
    Load(image);
    unsigned char ids[64];
    ASSERT_EQ(reader.ReadTrackIds(0, ids, sizeof ids), 12);
    EXPECT_EQ(ids[2], 1);
    EXPECT_EQ(ids[10], 3);
}

TEST_F(ReaderTest, TrackIdsEndAtAHeaderCutShort) {
    Image image;
    Sector s = MakeSector(9, 9, 9, Bytes(16));
    s.count = 100;
    image.tracks[0].sectors.assign(3, s);
    Bytes file = Build({image});
    file.resize(file.size() - 16 - 1);  // the third header loses its last byte
    Load(file);
    unsigned char ids[64];
    EXPECT_EQ(reader.ReadTrackIds(0, ids, sizeof ids), 8);
}

// ---- Lookups agree with a plain walk, however the reader keeps its walks ----

namespace {

// A small deterministic generator, so that a failure can be replayed.
struct Random {
    std::uint32_t state;
    int operator()(int below) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(below));
    }
};

}  // namespace

TEST_F(ReaderTest, LookupsAgreeWithAPlainWalkOnOddTracks) {
    Random random{12345};
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        Image image;
        // Track 1 of some trials holds more distinct IDs than the reader keeps
        // from one walk, and the tracks after it IDs that it does not hold.
        const bool big = trial % 10 == 0;
        const int cylinders = big ? 25 : 2;
        for (int t = 0; t < 4; ++t) {
            const int sectors = big && t == 1 ? 6000 : random(30);
            for (int i = 0; i < sectors; ++i) {
                Sector s = big && t == 1
                               ? MakeSector(i / 256, 0, i % 256,
                                            Bytes(1 + i % 3, static_cast<std::uint8_t>(i)), 0)
                               : MakeSector(random(cylinders), random(2), 1 + random(4),
                                            SectorData(trial, t, i, random(300)), random(2));
                const int kind = big && t == 1 ? -1 : random(10);
                if (kind == 0) s.count = static_cast<std::uint16_t>(random(40));  // disagrees, or 0
                if (kind == 1)
                    s.dataSize =
                        static_cast<std::uint16_t>(random(400));  // disagrees with the data
                image.tracks[t].sectors.push_back(s);
            }
        }
        if (random(2) == 0) image.alias[4] = 2;  // two entries, one track
        Bytes file = Build({image});
        if (random(3) == 0)
            file.resize(688 +
                        static_cast<std::size_t>(random(static_cast<int>(file.size() - 688))));
        Load(file);

        for (int q = 0; q < 300; ++q) {
            const int track = random(5);
            const int c = random(cylinders);
            const int h = random(2);
            const int r = big && track == 1 ? random(256) : random(6);
            const int n = random(2);
            const std::size_t max = static_cast<std::size_t>(random(400)) + 1;
            const std::int32_t entry = ReadLE32(file.data() + 32 + 4 * track);
            const Bytes expected =
                entry == 0 ? Bytes{}
                           : PlainLookup(file, static_cast<std::size_t>(entry), c, h, r, n, max);
            ASSERT_EQ(Read(track, c, h, r, n, static_cast<std::int32_t>(max)), expected)
                << "query " << q << ": track " << track << " " << c << "/" << h << "/" << r << "/"
                << n;
            // Other operations in between change nothing.
            if (q % 50 == 7) {
                ASSERT_TRUE(reader.SelectImage(0));
            }
            if (q % 50 == 21) {
                unsigned char ids[256];
                reader.ReadTrackIds(random(5), ids, sizeof ids);
            }
        }
        reader.Close();
    }
}

TEST_F(ReaderTest, LookupsAgreeWithAPlainWalkOnTracksThatStartInsideOneAnother) {
    // One run of headers, entered by many tracks at headers of their own, so
    // that the walks from them meet the headers of earlier walks at every
    // distance, and end there by their own counts, by a count of 0, or where
    // the file ends.
    Random random{777};
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        Image image;
        const int headers = 20 + random(300);
        for (int i = 0; i < headers; ++i) {
            Sector s = MakeSector(0, 0, 1 + random(40), SectorData(trial, 0, i, random(40)), 1);
            const int kind = random(20);
            if (kind < 3)
                s.count = static_cast<std::uint16_t>(1 + random(kind == 0 ? headers : 48));
            if (kind == 3) s.count = 0;
            if (kind > 3) s.count = 65535;
            if (kind == 4)
                s.r = image.tracks[0].sectors.empty() ? 1 : image.tracks[0].sectors.back().r;
            image.tracks[0].sectors.push_back(s);
        }
        Bytes file = Build({image});
        std::vector<std::int32_t> offsets;
        for (std::size_t at = static_cast<std::size_t>(ReadLE32(file.data() + 32));
             at + 16 <= file.size();
             at += 16 + static_cast<std::size_t>(ReadLE16(file.data() + at + 14)))
            offsets.push_back(static_cast<std::int32_t>(at));
        for (int t = 1; t < 164; ++t)
            image.entries[t] =
                offsets[static_cast<std::size_t>(random(static_cast<int>(offsets.size())))];
        file = Build({image});
        if (random(3) == 0) file.resize(file.size() - static_cast<std::size_t>(random(200)));
        Load(file);
        for (int q = 0; q < 400; ++q) {
            // A few tracks a trial, so that walks start again and again.
            const int track = random(8);
            const int r = 1 + random(41);
            const std::int32_t entry = ReadLE32(file.data() + 32 + 4 * track);
            const Bytes expected =
                PlainLookup(file, static_cast<std::size_t>(entry), 0, 0, r, 1, 4096);
            ASSERT_EQ(Read(track, 0, 0, r), expected)
                << "query " << q << ": track " << track << " r " << r;
        }
        reader.Close();
    }
}

TEST_F(ReaderTest, ReopeningForgetsTheOldFile) {
    Load(Make2DImage(1));
    EXPECT_EQ(Read(13, 6, 1, 5), SectorData(1, 13, 5));
    // The same layout with other data, under another name.
    WriteFile(dir / "other.d88", Build({Make2DImage(2)}));
    ASSERT_TRUE(reader.Open((dir / "other.d88").c_str()));
    ASSERT_TRUE(reader.SelectImage(0));
    EXPECT_EQ(Read(13, 6, 1, 5), SectorData(2, 13, 5));
    EXPECT_EQ(Read(0, 0, 0, 1), SectorData(2, 0, 1));
}

TEST_F(ReaderTest, DiskSizeAndTrackPresenceOfTheSelectedImage) {
    Image image = Make2DImage(1);
    image.tracks.erase(7);
    image.entries[9] = -1;
    image.entries[100] = 688;  // the first track's offset: present
    const Bytes file = Build({image});
    image.entries[11] = static_cast<std::int32_t>(file.size()) + 1;
    Load(Build({image}));
    EXPECT_EQ(reader.DiskSize(), static_cast<std::int32_t>(file.size()));
    for (int t : {0, 79, 100}) EXPECT_TRUE(reader.TrackPresent(t)) << t;
    for (int t : {-1, 7, 9, 11, 80, 163, 164}) EXPECT_FALSE(reader.TrackPresent(t)) << t;
    EXPECT_FALSE(reader.SelectImage(1));
    EXPECT_EQ(reader.DiskSize(), 0);
    EXPECT_FALSE(reader.TrackPresent(0));
}

// ---- What lookups cost, counted rather than timed ----

namespace {

// Steps of a search among `n` held keys, at most: a binary search in each
// of the sorted runs, one for each bit of n.
std::uint64_t SearchSteps(std::uint64_t n) {
    std::uint64_t bits = 0;
    while ((std::uint64_t{2} << bits) <= n) ++bits;
    return (bits + 1) * (bits + 2) / 2;
}
// Steps of holding `n` headers, at most: for each, a search among those
// held, the keys moved by merges in its three sorted sets (2 log2 n each)
// and a look at it by the walk that read it: for its count, for a 0 and
// for the ID a lookup asks for.
std::uint64_t HoldSteps(std::uint64_t n) {
    std::uint64_t bits = 0;
    while ((std::uint64_t{2} << bits) <= n) ++bits;
    return n * (SearchSteps(n) + 3 * 2 * (bits + 1) + 3);
}

}  // namespace

TEST_F(ReaderTest, IdLookupsAreBinarySearchesWhicheverBytesDiffer) {
    // A track of distinct zero-size IDs, then one real sector: finding the
    // real one walks past all of them. Single bytes give 256 distinct IDs;
    // 4,000 need a second byte, the next one; and 20,000 that a fixed hash
    // of the ID would put in two slots.
    using Pattern = std::array<std::uint8_t, 4> (*)(std::uint32_t i);
    const struct {
        const char* what;
        std::uint32_t ids;
        Pattern id;
    } cases[] = {
        {"only C", 256,
         [](std::uint32_t i) {
             return std::array<std::uint8_t, 4>{std::uint8_t(i), 1, 1, 1};
         }},
        {"only H", 256,
         [](std::uint32_t i) {
             return std::array<std::uint8_t, 4>{1, std::uint8_t(i), 1, 1};
         }},
        {"only R", 256,
         [](std::uint32_t i) {
             return std::array<std::uint8_t, 4>{1, 1, std::uint8_t(i), 1};
         }},
        {"only N", 256,
         [](std::uint32_t i) {
             return std::array<std::uint8_t, 4>{1, 1, 1, std::uint8_t(i)};
         }},
        {"C and H", 4000,
         [](std::uint32_t i) {
             return std::array<std::uint8_t, 4>{std::uint8_t(i), std::uint8_t(i >> 8), 1, 1};
         }},
        {"H and R", 4000,
         [](std::uint32_t i) {
             return std::array<std::uint8_t, 4>{1, std::uint8_t(i), std::uint8_t(i >> 8), 1};
         }},
        {"R and N", 4000,
         [](std::uint32_t i) {
             return std::array<std::uint8_t, 4>{1, 1, std::uint8_t(i), std::uint8_t(i >> 8)};
         }},
        {"N and C", 4000,
         [](std::uint32_t i) {
             return std::array<std::uint8_t, 4>{std::uint8_t(i >> 8), 1, 1, std::uint8_t(i)};
         }},
        {"colliding in a fixed hash", 20000,
         [](std::uint32_t i) {
             const std::uint32_t id = CollidingId(i);
             return std::array<std::uint8_t, 4>{std::uint8_t(id >> 24), std::uint8_t(id >> 16),
                                                std::uint8_t(id >> 8), std::uint8_t(id)};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        for (std::uint32_t i = 0; i < c.ids; ++i) {
            const std::array<std::uint8_t, 4> id = c.id(i);
            image.tracks[0].sectors.push_back(MakeSector(id[0], id[1], id[2], {}, id[3]));
        }
        image.tracks[0].sectors.push_back(MakeSector(200, 200, 200, SectorData(1, 0, 1), 1));
        Load(image);
        // The walk keeps every header it meets, each after one search among
        // those kept; then each lookup is one binary search.
        const std::uint64_t headers = c.ids + 1;
        std::uint64_t before = reader.Costs().steps;
        ASSERT_EQ(Read(0, 200, 200, 200), SectorData(1, 0, 1));
        EXPECT_LE(reader.Costs().steps - before, HoldSteps(headers) + SearchSteps(headers));
        before = reader.Costs().steps;
        for (std::uint32_t i = 0; i < c.ids; ++i) {
            const std::array<std::uint8_t, 4> id = c.id(i);
            ASSERT_TRUE(Read(0, id[0], id[1], id[2], id[3]).empty());
        }
        EXPECT_LE(reader.Costs().steps - before, c.ids * SearchSteps(headers));
        reader.Close();
    }
}

TEST_F(ReaderTest, WindowHoldingTheEndOfTheFileAnswersReadsPastIt) {
    // The file ends 100 bytes into the data of the last sector: reads of
    // that sector, and listings that stop at the end, reach past the end.
    Image image = OneTrack(
        {MakeSector(0, 0, 1, SectorData(1, 0, 1)), MakeSector(0, 0, 2, SectorData(1, 0, 2))});
    Bytes file = Build({image});
    file.resize(file.size() - 156);
    Load(file);
    const std::uint64_t before = reader.Costs().fileReads;
    unsigned char ids[64];
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Read(0, 0, 0, 2).size(), 100u);
        EXPECT_EQ(reader.ReadTrackIds(0, ids, sizeof ids), 8);
    }
    EXPECT_EQ(reader.Costs().fileReads, before);
}

TEST_F(ReaderTest, ChainOfFarApartHeadersIsWalkedOnceWithSmallReads) {
    // Two images whose used tracks each start with one header that leads
    // into a chain of distinct IDs 65,551 bytes apart, shared by both, with
    // the wanted sectors at its end: more IDs than a table of 4,096 would
    // hold, each too far from the last for a window to serve two. A sparse
    // file of 300 MB, 18 MB on disk.
    constexpr int kLinks = 4500;
    constexpr std::uint16_t kCount = 65535;
    constexpr std::int64_t kImageSize = 688 + 16;
    SparseFile file;
    for (int i = 0; i < 2; ++i) {
        Image image;
        Sector lead = MakeSector(0xEE, 0xEE, 0xEE, {}, 0xEE);
        lead.count = kCount;
        lead.dataSize = static_cast<std::uint16_t>((1 - i) * kImageSize);
        image.tracks[0].sectors.push_back(lead);
        image.alias[13] = image.alias[68] = 0;
        file.Put(i * kImageSize, Build({image}));
    }
    std::int64_t at = file.size;
    for (int i = 0; i < kLinks; ++i) {
        Sector link = MakeSector(0xEE, i >> 8, i & 0xFF, {}, 0xEE);
        link.count = kCount;
        link.dataSize = 65535;
        file.Put(at, BuildTrack(Track{{link}}));
        at += 16 + 65535;
    }
    Track wanted = MakeTrack(1, 13, 5, 16);
    const Track more = MakeTrack(1, 68, 1, 16);
    wanted.sectors.insert(wanted.sectors.end(), more.sectors.begin(), more.sectors.end());
    for (Sector& sector : wanted.sectors) sector.count = kCount;
    file.Put(at, BuildTrack(wanted));
    WriteSparseFile(dir / "chain.d88", file);
    ASSERT_TRUE(reader.Open((dir / "chain.d88").c_str()));
    ASSERT_GE(reader.ImageCount(), 2);  // the chain passes for a third

    // What d88cut asks of an image, and more: IDs that no header has, and a
    // few links, whose data is the hole.
    const auto lookups = [&] {
        Bytes run(4096);
        ASSERT_EQ(reader.ReadRun(13, 6, 1, 5, 1, run.data(), 3072), 3072);
        EXPECT_EQ(Bytes(run.begin(), run.begin() + 3072), RunData(1, 13, 5, 3072));
        ASSERT_EQ(reader.ReadRun(68, 34, 0, 1, 1, run.data(), 4096), 4096);
        EXPECT_EQ(run, RunData(1, 68, 1, 4096));
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(Read(13, 1, 1, i, 1).empty()) << i;
        for (int i = 0; i < kLinks; i += kLinks / 8)
            EXPECT_EQ(Read(68, 0xEE, i >> 8, i & 0xFF, 0xEE), Bytes(4096, 0)) << i;
    };
    // The first image: one walk over every header, each read once, with 16
    // bytes when it lies far from the last; the data reads add a few windows.
    constexpr std::uint64_t kHeaders = 1 + kLinks + 28;
    constexpr std::uint64_t kDataWindows = 16;
    ASSERT_TRUE(reader.SelectImage(0));
    std::uint64_t fileReads = reader.Costs().fileReads;
    std::uint64_t bytes = reader.Costs().bytesRead;
    lookups();
    EXPECT_LE(reader.Costs().fileReads - fileReads, kHeaders + kDataWindows);
    EXPECT_LE(reader.Costs().bytesRead - bytes, 16 * kHeaders + kDataWindows * 65536);
    // The second image walks the same chain, whose headers it has read.
    ASSERT_TRUE(reader.SelectImage(1));
    fileReads = reader.Costs().fileReads;
    lookups();
    EXPECT_LE(reader.Costs().fileReads - fileReads, kDataWindows);
}

TEST_F(ReaderTest, WalkEndsAfter65536Headers) {
    // No header's count ends the track, so only the end of the file would
    // end a walk: it ends after positions 0-65,535, the most a sector
    // count can describe. Each sector holds its own position, so a lookup
    // that lands on the wrong one shows.
    constexpr int kIds = 70000;
    Image image;
    std::vector<Sector>& track = image.tracks[0].sectors;
    for (int i = 0; i < kIds; ++i) {
        const auto low = static_cast<std::uint8_t>(i);
        const auto high = static_cast<std::uint8_t>(i >> 8);
        Sector s = MakeSector(0xE0 + (i >> 16), high, low, {low, high}, 0xEE);
        s.count = i == 65534 ? 1 : 65535;
        track.push_back(s);
    }
    track.push_back(MakeSector(1, 1, 1, SectorData(1, 0, 1)));
    const Bytes file = Build({image});
    Load(file);
    const struct {
        int c, h, r, n;
        bool found;
    } queries[] = {
        {0xE0, 0, 100, 0xEE, true},      // position 100
        {0xE0, 0xFF, 0xFE, 0xEE, true},  // position 65,534
        {0xE0, 0xFF, 0xFF, 0xEE, true},  // position 65,535, the last one walked
        {0xE1, 0, 0, 0xEE, false},       // position 65,536
        {0xE1, 17, 0x6F, 0xEE, false},   // the last of them
        {1, 1, 1, 1, false},             // the real sector, after all of them
        {2, 2, 2, 1, false},             // nowhere
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& q : queries) {
            const Bytes expected =
                q.found ? PlainLookup(file, 688, q.c, q.h, q.r, q.n, 4096) : Bytes{};
            EXPECT_EQ(Read(0, q.c, q.h, q.r, q.n), expected)
                << pass << ": " << q.c << "/" << q.h << "/" << q.r << "/" << q.n;
        }
    }
    EXPECT_EQ(Read(0, 0xE0, 0xFF, 0xFF, 0xEE), (Bytes{0xFF, 0xFF}));
    // The listing ends there too.
    std::vector<unsigned char> ids(4 * (kIds + 1));
    EXPECT_EQ(reader.ReadTrackIds(0, ids.data(), static_cast<std::int32_t>(ids.size())), 4 * 65536);
    EXPECT_EQ(ids[4 * 65535 + 2], 0xFF);
}

TEST_F(ReaderTest, WalksThatMeetTheHeadersOfAnotherEndAfter65536HeadersOfTheirOwn) {
    // Tracks that start at headers 0, 5, 3 and 9 of one run of 70,000 whose
    // counts end no walk, read in turn, so that each walk meets the headers of
    // the one before at another position: each ends after its own 65,536.
    constexpr int kIds = 70000;
    Image image;
    std::vector<Sector>& track = image.tracks[0].sectors;
    for (int i = 0; i < kIds; ++i) {
        const auto low = static_cast<std::uint8_t>(i);
        const auto high = static_cast<std::uint8_t>(i >> 8);
        Sector s = MakeSector(0xE0 + (i >> 16), high, low, {low, high}, 0xEE);
        // A count of 1 ends no walk but at its first header, where each
        // track's count (65,535) ends none within 10 headers.
        s.count = i == 0 || i == 3 || i == 5 || i == 9 ? 65535 : 1;
        track.push_back(s);
    }
    const int starts[] = {0, 5, 3, 9};
    for (int t = 1; t < 4; ++t) image.entries[t] = 688 + 18 * starts[t];
    Load(image);
    for (int pass = 0; pass < 2; ++pass) {
        for (int t = 0; t < 4; ++t) {
            for (const int position : {100, 65535, 65536}) {
                const int i = starts[t] + position;
                const auto low = static_cast<std::uint8_t>(i);
                const auto high = static_cast<std::uint8_t>(i >> 8);
                const Bytes expected = position < 65536 ? Bytes{low, high} : Bytes{};
                EXPECT_EQ(Read(t, 0xE0 + (i >> 16), high, low, 0xEE), expected)
                    << pass << ": track " << t << ", position " << position;
            }
        }
    }
}

// ---- Files made to be slow to read: what they cost, counted ----

namespace {

// Reads what d88cut reads of each of `images` images of the file at `path`,
// and more: the sectors of the plans, sectors no header has, and, in the
// odd tracks, whose walks start apart from the even ones', the same again.
// Returns the number of lookups, which must find the plans' sectors.
std::uint64_t CutEveryImage(D88Reader& reader, const std::string& path, int images) {
    EXPECT_TRUE(reader.Open(path.c_str()));
    std::uint64_t lookups = 0;
    for (int i = 0; i < images; ++i) {
        EXPECT_TRUE(reader.SelectImage(i));
        Bytes run(4096);
        EXPECT_EQ(reader.ReadRun(13, 6, 1, 5, 1, run.data(), 3072), 3072) << i;
        EXPECT_EQ(Bytes(run.begin(), run.begin() + 3072), RunData(0, 13, 5, 3072)) << i;
        EXPECT_EQ(reader.ReadRun(68, 34, 0, 1, 1, run.data(), 4096), 4096) << i;
        EXPECT_EQ(run, RunData(0, 68, 1, 4096)) << i;
        lookups += 12 + 16;
        for (int t : {0, 1}) {
            unsigned char boot[256];
            EXPECT_EQ(reader.ReadSector(t, 0, 0, 1, 1, boot, sizeof boot), 256) << i;
            for (int r = 0; r < 20; ++r) EXPECT_EQ(reader.ReadSector(t, 9, 9, r, 9, boot, 1), 0);
            lookups += 21;
        }
    }
    return lookups;
}

}  // namespace

TEST_F(ReaderTest, RegionsSharedByEveryWalkAreReadOnceAndEachWalkEndsIn65536Headers) {
    // Eight images whose tracks all walk into one region after them, by two
    // headers an image, so that every track switch starts a walk. Whatever
    // the region holds, each walk ends after 65,536 headers, every lookup is
    // a binary search, and the region is read from the file once.
    constexpr int kImages = 8;
    const std::vector<Sector> plan = PlanSectors();
    const auto empty = [](std::uint32_t id, std::uint16_t size) {
        Sector s = MakeSector(id >> 24, (id >> 16) & 0xFF, (id >> 8) & 0xFF, {}, id & 0xFF);
        s.count = 65535;
        s.dataSize = size;
        return s;
    };
    struct Case {
        const char* what;
        std::vector<Sector> region;  // one run of headers, each after the last
        std::uint64_t reads;         // of one walk: window fills and headers read alone
        std::uint64_t bytes;
    };
    std::vector<Case> cases;
    {
        // IDs that a fixed hash of the ID would put in two slots.
        Case c{"IDs colliding in a fixed hash", plan, 6, 6 * 65536};
        for (std::uint32_t i = 0; i < 20000; ++i) c.region.push_back(empty(CollidingId(i), 0));
        cases.push_back(c);
    }
    {
        // More distinct IDs than a walk can meet, then many of one more ID.
        Case c{"past a full table of IDs", plan, 17, 17 * 65536};
        for (std::uint32_t i = 0; i < 65535; ++i) c.region.push_back(empty(0xF0000000 + i, 0));
        c.region.insert(c.region.end(), 100000, empty(0xF1000000, 0));
        cases.push_back(c);
    }
    {
        // Near headers, 40 bytes apart, far more than one walk can meet.
        Case c{"shared near headers", plan, 41, 41 * 65536};
        c.region.insert(c.region.end(), 200000, empty(0xF2F2F2F2, 24));
        cases.push_back(c);
    }
    {
        // Far headers, each read alone, at steps of 32,768 to 65,551 bytes,
        // then the plans' sectors.
        Case c{"far headers at uneven steps", {}, 3000 + 2, 3000 * 16 + 2 * 65536};
        for (std::uint32_t i = 0; i < 3000; ++i) {
            const auto size = static_cast<std::uint16_t>(32752 + i * 7919 % 32784);
            c.region.push_back(empty(0xF3000000 + i, size));
        }
        c.region.insert(c.region.end(), plan.begin(), plan.end());
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SparseFile file = LeadIntoRegion(kImages);
        std::int64_t at = file.size;
        for (const Sector& s : c.region) {
            Bytes bytes = BuildTrack(Track{{s}});
            file.Put(at, bytes);
            at += 16 + s.dataSize.value_or(static_cast<std::uint16_t>(s.data.size()));
        }
        const std::string path = dir / "region.d88";
        WriteSparseFile(path, file);
        const d88::ReaderCosts before = reader.Costs();
        const std::uint64_t lookups = CutEveryImage(reader, path, kImages);
        const d88::ReaderCosts now = reader.Costs();
        EXPECT_LE(now.longestWalk, 65536u);
        // Every image walks from its two headers again and again, but each
        // header is read from the file once: the region's first 65,536 and
        // each image's two leads. Every later walk and lookup crosses two
        // stretches of held headers (a lead's and the region's) with a
        // search in each.
        const std::uint64_t held = now.headersRead - before.headersRead;
        EXPECT_LE(held, 65536u + 2 * kImages);
        const std::uint64_t walks = now.walks - before.walks;
        const std::uint64_t crossed = now.stretches - before.stretches;
        EXPECT_LE(crossed, 2 * (walks + lookups));
        EXPECT_LE(now.steps - before.steps, HoldSteps(held) + 2 * crossed * SearchSteps(held));
        // The region once, and for each image its header, its two leads and
        // the sectors' data: a few windows.
        EXPECT_LE(now.fileReads - before.fileReads, c.reads + 10 * kImages);
        EXPECT_LE(now.bytesRead - before.bytesRead, c.bytes + 10 * kImages * 65536);
        reader.Close();
    }
}

TEST_F(ReaderTest, ListingsOfTracksThatShareHeadersReadThemOnce) {
    // 255 headers 32,767 bytes apart, just close enough for each to fill
    // the window, entered by all 164 tracks of 16 images: a listing of
    // every track reads them once, not once a track.
    constexpr int kImages = 16;
    constexpr int kHeaders = 255;
    SparseFile file = LeadIntoRegion(kImages);
    std::int64_t at = file.size;
    for (int i = 0; i < kHeaders; ++i) {
        Sector s = MakeSector(0xF4, 0, i, {}, 1);
        s.count = 65535;
        s.dataSize = 32767 - 16;
        file.Put(at, BuildTrack(Track{{s}}));
        at += 32767;
    }
    WriteSparseFile(dir / "listing.d88", file);
    ASSERT_TRUE(reader.Open((dir / "listing.d88").c_str()));
    const d88::ReaderCosts before = reader.Costs();
    unsigned char ids[1024];
    for (int i = 0; i < kImages; ++i) {
        ASSERT_TRUE(reader.SelectImage(i));
        for (int t = 0; t < 164; ++t) {
            ASSERT_EQ(reader.ReadTrackIds(t, ids, sizeof ids), 4 * 256) << i << " " << t;
            EXPECT_EQ(ids[4 * 255 + 2], 254);
        }
    }
    // Half a fill a header, once, and each image's header and two leads.
    EXPECT_LE(reader.Costs().fileReads - before.fileReads, kHeaders / 2 + 1 + 3 * kImages);
}

// ---- Walks that share headers, at random, against the plain walk ----

namespace {

// One image of 164 tracks over a backbone of `headers` headers, each
// followed by the next, that the tracks enter by leads of their own: from a
// free area before it, lodged in the data of its headers, or at one of its
// headers directly. The leads meet it at every shift, small and large, and
// some counts end walks that meet them at a given shift.
struct SharedWalks {
    Bytes file;
    std::vector<std::size_t> starts;  // of each track, 0 when absent
};

SharedWalks MakeSharedWalks(std::uint32_t seed, std::size_t headers) {
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t low, std::size_t high) {
        return std::uniform_int_distribution<std::size_t>(low, high)(random);
    };
    constexpr std::size_t kFree = 688;
    constexpr std::size_t kSlot = 32;
    constexpr std::size_t kSlots = 2048;
    const std::size_t backbone = kFree + kSlot * kSlots;
    std::vector<std::size_t> at(headers);
    std::vector<std::size_t> sizes(headers);
    std::size_t end = backbone;
    for (std::size_t i = 0; i < headers; ++i) {
        at[i] = end;
        sizes[i] = pick(40, 120);
        end += 16 + sizes[i];
    }
    SharedWalks out;
    // The file ends inside the data of the last header, or inside it.
    const std::size_t size = pick(0, 1) == 0 ? end - 50 : at[headers - 1] + pick(1, 15);
    out.file.assign(size, 0);
    const auto put = [&](std::size_t position, std::size_t count, std::size_t data) {
        if (position + 16 > out.file.size()) {
            for (std::size_t k = position; k < out.file.size(); ++k) out.file[k] = 1;
            return;
        }
        unsigned char* p = out.file.data() + position;
        p[0] = static_cast<unsigned char>(pick(0, 2));  // C, H, R, N of 54 IDs
        p[1] = static_cast<unsigned char>(pick(0, 2));
        p[2] = static_cast<unsigned char>(pick(0, 2));
        p[3] = static_cast<unsigned char>(pick(0, 1));
        p[4] = static_cast<unsigned char>(count);
        p[5] = static_cast<unsigned char>(count >> 8);
        p[14] = static_cast<unsigned char>(data);
        p[15] = static_cast<unsigned char>(data >> 8);
    };
    // A count that ends no walk, one that ends the walk meeting header i at
    // position i + d, or 0.
    const auto count = [&](std::size_t i) -> std::size_t {
        const std::size_t roll = pick(0, 99);
        if (roll < 2) return 0;
        if (roll < 10) {
            const std::size_t d = pick(0, 40);
            return i + 21 > d ? i + 21 - d : 1;
        }
        if (roll < 12) return pick(1, 65535);
        return 65535;
    };
    for (std::size_t i = 0; i < headers; ++i) put(at[i], count(i), sizes[i]);

    std::vector<bool> usedSlot(kSlots);
    std::vector<bool> lodged(headers);
    out.starts.assign(164, 0);
    for (std::size_t t = 0; t < 164; ++t) {
        const std::size_t kind = pick(0, 9);
        if (kind == 0) continue;  // absent
        if (kind <= 2) {
            out.starts[t] = at[pick(0, headers - 1)];
            continue;
        }
        // The lead's own headers, in ascending places, then the header of
        // the backbone it meets.
        std::vector<std::size_t> lead;
        std::size_t target = 0;
        if (kind <= 6) {
            const std::size_t first = pick(0, kSlots - 40);
            for (std::size_t s = first, n = pick(1, 25); s < kSlots && lead.size() < n;
                 s += pick(1, 3)) {
                if (usedSlot[s]) continue;
                usedSlot[s] = true;
                lead.push_back(kFree + s * kSlot);
            }
            if (lead.empty()) continue;
            // A backbone header within one step of the lead's last.
            std::size_t reach = 0;
            while (reach + 1 < headers && at[reach + 1] <= lead.back() + 16 + 65535) ++reach;
            target = pick(0, reach);
        } else {
            std::size_t j = pick(0, headers - 2);
            for (std::size_t n = pick(1, 4); lead.size() < n && j + 1 < headers; j += pick(1, 30)) {
                if (lodged[j]) continue;
                lodged[j] = true;
                lead.push_back(at[j] + 16 + 8);
            }
            if (lead.empty()) continue;
            std::size_t reach = std::min(j, headers - 1);
            while (reach + 1 < headers && at[reach + 1] <= lead.back() + 16 + 65535) ++reach;
            target = pick(std::min(j, reach), reach);
            if (at[target] <= lead.back()) continue;
        }
        for (std::size_t k = 0; k < lead.size(); ++k) {
            const std::size_t next = k + 1 < lead.size() ? lead[k + 1] : at[target];
            put(lead[k], count(k), next - lead[k] - 16);
        }
        out.starts[t] = lead[0];
    }
    // The image: its size the whole file's, its tracks where they start.
    for (std::size_t k = 0; k < 688; ++k) out.file[k] = 0;
    const auto le32 = [&](std::size_t offset, std::size_t value) {
        for (int b = 0; b < 4; ++b)
            out.file[offset + b] = static_cast<unsigned char>(value >> (8 * b));
    };
    le32(28, out.file.size());
    for (std::size_t t = 0; t < 164; ++t) {
        if (out.starts[t] >= out.file.size()) out.starts[t] = 0;
        le32(32 + 4 * t, out.starts[t]);
    }
    return out;
}

}  // namespace

TEST_F(ReaderTest, WalksSharingHeadersAtAnyShiftAgreeWithThePlainWalk) {
    // Lookups and listings of tracks taken in turn at random, so that walks
    // meet earlier ones at every shift, go on past their ends and end where
    // they do not; one backbone longer than a walk's 65,536 headers.
    const struct {
        std::uint32_t seed;
        std::size_t headers;
        int operations;
    } cases[] = {
        {1, 3000, 3000}, {2, 3000, 3000}, {3, 20000, 2000}, {4, 200, 3000}, {5, 70000, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        const SharedWalks walks = MakeSharedWalks(c.seed, c.headers);
        Load(walks.file);
        std::mt19937 random(c.seed * 7919);
        const auto pick = [&](int low, int high) {
            return std::uniform_int_distribution<int>(low, high)(random);
        };
        std::set<std::size_t> looked;  // header positions the plain walks look at
        const d88::ReaderCosts before = reader.Costs();
        int track = 0;
        for (int op = 0; op < c.operations; ++op) {
            // Mostly another track; now and then the same one again.
            if (pick(0, 3) != 0) track = pick(0, 163);
            const std::size_t start = walks.starts[static_cast<std::size_t>(track)];
            if (pick(0, 4) == 0) {
                const std::int32_t capacity = std::array<std::int32_t, 5>{
                    0, 4, 42, 400, 4 << 17}[static_cast<std::size_t>(pick(0, 4))];
                Bytes ids(static_cast<std::size_t>(capacity));
                const std::int32_t got = reader.ReadTrackIds(track, ids.data(), capacity);
                ASSERT_GE(got, 0);
                ids.resize(static_cast<std::size_t>(got));
                const std::size_t room = static_cast<std::size_t>(capacity) / 4;
                ASSERT_EQ(ids, start == 0 ? Bytes{} : PlainList(walks.file, start, room))
                    << "listing " << op << " of track " << track;
                if (start != 0)
                    for (std::size_t p : PlainPositions(walks.file, start, false, room))
                        looked.insert(p);
                continue;
            }
            const int cc = pick(0, 2), h = pick(0, 2), r = pick(0, 2), n = pick(0, 2);
            const auto max = static_cast<std::int32_t>(pick(0, 300));
            const Bytes expected = start == 0 ? Bytes{}
                                              : PlainLookup(walks.file, start, cc, h, r, n,
                                                            static_cast<std::size_t>(max));
            ASSERT_EQ(Read(track, cc, h, r, n, max), expected)
                << "lookup " << op << " of track " << track << ": " << cc << "/" << h << "/" << r
                << "/" << n;
            if (start != 0)
                for (std::size_t p : PlainPositions(walks.file, start, true)) looked.insert(p);
        }
        const d88::ReaderCosts& now = reader.Costs();
        // Each header position once, and only those the walks look at.
        const std::uint64_t held = now.headersRead - before.headersRead;
        EXPECT_LE(held, looked.size());
        // The steps that holding them took, and a search in each stretch
        // that a walk or lookup crossed.
        const std::uint64_t crossed = now.stretches - before.stretches;
        EXPECT_LE(now.steps - before.steps,
                  HoldSteps(held) + 2 * crossed * std::max<std::uint64_t>(16, SearchSteps(held)));
        EXPECT_LE(now.longestWalk, 65536u);
        EXPECT_LE(reader.HeldBytes(), D88Reader::kMemoryCeiling);
        EXPECT_FALSE(reader.OverBudget());
        reader.Close();
    }
}

TEST_F(ReaderTest, ReadingEndsAtTheBudgetOfHeaders) {
    // Five tracks, each a walk of 65,536 headers of its own that ends in a
    // sector of 256 bytes: four fill the run's budget of 262,144 headers,
    // so the fifth is not read, and says why.
    constexpr std::size_t kTracks = 5;
    constexpr std::size_t kWalk = 65536;
    static_assert((kTracks - 1) * kWalk == D88Reader::kMaxHeaders, "four walks fill the budget");
    Bytes file(688);
    std::vector<std::size_t> starts;
    for (std::size_t t = 0; t < kTracks; ++t) {
        starts.push_back(file.size());
        for (std::size_t i = 0; i < kWalk; ++i) {
            // A count of 65,535 everywhere but at position 65,534, where it
            // would end the walk.
            const bool last = i + 1 == kWalk;
            const auto count = static_cast<unsigned char>(i + 2 == kWalk ? 1 : 0xFF);
            const Bytes header = {static_cast<unsigned char>(last ? t : 0xEE),
                                  1,
                                  1,
                                  1,
                                  count,
                                  static_cast<unsigned char>(i + 2 == kWalk ? 0 : 0xFF),
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  static_cast<unsigned char>(last)};
            file.insert(file.end(), header.begin(), header.end());
        }
        const Bytes data = SectorData(static_cast<int>(t), 0, 1);
        file.insert(file.end(), data.begin(), data.end());
    }
    for (int b = 0; b < 4; ++b) file[28 + b] = static_cast<unsigned char>(file.size() >> (8 * b));
    for (std::size_t t = 0; t < kTracks; ++t)
        for (int b = 0; b < 4; ++b)
            file[32 + 4 * t + b] = static_cast<unsigned char>(starts[t] >> (8 * b));
    Load(file);
    for (int pass = 0; pass < 2; ++pass) {
        for (int t = 0; t < 4; ++t) {
            EXPECT_EQ(Read(t, t, 1, 1, 1, 256), SectorData(t, 0, 1)) << pass << " " << t;
            EXPECT_EQ(reader.LastStatus(), d88::LookupStatus::kFound);
        }
        EXPECT_EQ(pass == 1, reader.OverBudget());
        EXPECT_TRUE(Read(4, 4, 1, 1, 1, 256).empty());
        EXPECT_EQ(reader.LastStatus(), d88::LookupStatus::kOverBudget);
        EXPECT_TRUE(reader.OverBudget());
        unsigned char ids[64];
        EXPECT_EQ(reader.ReadTrackIds(4, ids, sizeof ids), 0);
    }
    EXPECT_EQ(reader.Costs().headersRead, (kTracks - 1) * kWalk);
    EXPECT_LE(reader.HeldBytes(), D88Reader::kMemoryCeiling);
    // A new file has a budget of its own.
    Load(Build({OneTrack({MakeSector(0, 0, 1, SectorData(1, 0, 1))})}));
    EXPECT_FALSE(reader.OverBudget());
    EXPECT_EQ(Read(0, 0, 0, 1), SectorData(1, 0, 1));
}

TEST_F(ReaderTest, LookupsThatFindNothingSayWhy) {
    // Track 0: two sectors, the second cut short by the end of the file
    // inside its data. Track 1 starts where the file has no whole header.
    Image image = OneTrack(
        {MakeSector(0, 0, 1, SectorData(1, 0, 1)), MakeSector(0, 0, 2, SectorData(1, 0, 2))});
    Bytes file = Build({image});
    file.resize(file.size() - 156);
    const std::size_t cut = file.size() - 8;
    for (int b = 0; b < 4; ++b) file[36 + b] = static_cast<unsigned char>(cut >> (8 * b));
    Load(file);
    using d88::LookupStatus;
    const struct {
        int track, c, h, r, n;
        std::size_t bytes;
        LookupStatus status;
    } cases[] = {
        {0, 0, 0, 1, 1, 256, LookupStatus::kFound},
        {0, 0, 0, 2, 1, 100, LookupStatus::kShortRead},  // the file ends in its data
        {0, 0, 0, 3, 1, 0, LookupStatus::kNoSuchId},
        {0, 0, 0, 1, 256, 0, LookupStatus::kNoSuchId},  // not an ID at all
        {1, 0, 0, 1, 1, 0, LookupStatus::kShortRead},   // no whole header there
        {2, 0, 0, 1, 1, 0, LookupStatus::kAbsentTrack},
        {164, 0, 0, 1, 1, 0, LookupStatus::kAbsentTrack},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(c.track, c.c, c.h, c.r, c.n, 4096).size(), c.bytes) << c.track << " " << c.r;
        EXPECT_EQ(reader.LastStatus(), c.status) << c.track << " " << c.r;
    }
    reader.Close();
    EXPECT_TRUE(Read(0, 0, 0, 1).empty());
    EXPECT_EQ(reader.LastStatus(), LookupStatus::kAbsentTrack);
}
