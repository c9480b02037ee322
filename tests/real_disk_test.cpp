// Both programs on real D88 files from public projects, against what an
// independent walk of the same bytes finds. Built only where the data is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "plain_walk.h"
#include "programs.h"
#include "test_support.h"

using namespace d88test;

namespace {

// ---- An independent model of the format, straight from the bytes ----

std::uint32_t Le(const Bytes& file, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    // Going from the last byte down makes the byte at the lowest address the least significant: B0
    // 02 gives 2 * 256 + 176 = 688. at() throws rather than read past the end.
    for (int i = bytes - 1; i >= 0; --i) v = v * 256 + file.at(at + static_cast<std::size_t>(i));
    return v;
}

// Values with the top bit set turn negative without an out-of-range cast: 0xFFFFFFFF becomes
// 4294967295 - 4294967296 = -1.
std::int64_t Signed32(std::uint32_t v) {
    return v < 0x80000000u ? v : static_cast<std::int64_t>(v) - 0x100000000LL;
}

// Entries count from the image's own start, so offset must be added before reading the file. Size
// and entries stay signed, so a negative value from the file fails the checks below instead of
// passing as a huge one.
struct ModelImage {
    std::size_t offset;
    std::string name;
    unsigned media;
    std::int64_t size;
    std::int64_t entries[164];

    // An entry equal to the size still counts as present. The end of the file is not looked at
    // here, so a present track can turn out to hold no sectors. t must be 0 to 163.
    bool Present(int t) const { return entries[t] > 0 && entries[t] <= size; }
};

std::vector<ModelImage> Images(const Bytes& file) {
    std::vector<ModelImage> images;
    std::int64_t at = 0;
    // A header is 32 bytes plus 164 entries of 4, 688 in all. Asking for the whole of it keeps the
    // reads below inside the file, and ends the walk at a shorter tail, such as a single trailing
    // byte.
    while (images.size() < 64 && static_cast<std::size_t>(at) + 688 <= file.size()) {
        ModelImage m{};
        m.offset = static_cast<std::size_t>(at);
        for (std::size_t i = 0; i < 16 && file[m.offset + i] != 0; ++i)
            m.name += static_cast<char>(file[m.offset + i]);
        m.media = file[m.offset + 27];
        m.size = Signed32(Le(file, m.offset + 28, 4));
        for (int t = 0; t < 164; ++t)
            m.entries[t] = Signed32(Le(file, m.offset + 32 + 4 * static_cast<std::size_t>(t), 4));
        images.push_back(m);
        // The image is already stored, so one with a bad size is still listed, but nothing after
        // it is. A size below 688, zero and negative ones included, would put the next header
        // inside this one or before it, and zero would repeat the same image.
        if (m.size < 688 || at + m.size > 0x7FFFFFFF) break;
        at += m.size;
    }
    return images;
}

// The IDs of a track as listed: each header in full, until its own count
// ends the track, 256 IDs, or the end of the file.
std::vector<std::string> TrackIds(const Bytes& file, const ModelImage& m, int t) {
    std::vector<std::string> ids;
    // Needs Present(t): a negative entry would wrap in this cast.
    std::size_t at = m.offset + static_cast<std::size_t>(m.entries[t]);
    for (std::size_t i = 0; ids.size() < 256 && at + 16 <= file.size(); ++i) {
        ids.push_back(std::to_string(file[at]) + "/" + std::to_string(file[at + 1]) + "/" +
                      std::to_string(file[at + 2]) + "/" + std::to_string(file[at + 3]));
        const std::size_t count = Le(file, at + 4, 2);
        // The count has to be read before this moves on to the next header. A sector with 256 data
        // bytes moves it by 272, and one with none still by 16, so the walk always advances.
        at += 16 + Le(file, at + 14, 2);
        // A count of 0 never matches here, so such a track runs on to the other two limits.
        if (i + 1 == count) break;
    }
    return ids;
}

// A sector's data as a lookup finds it: at most `max` bytes, as far as the
// file holds them.
Bytes Lookup(const Bytes& file, const ModelImage& m, int t, int c, int h, int r, int n,
             std::size_t max) {
    // Run can step past track 163, so the range is tested before Present indexes the entries. The
    // empty result then reads as a missing sector.
    if (t < 0 || t >= 164 || !m.Present(t)) return {};
    return PlainLookup(file, m.offset + static_cast<std::size_t>(m.entries[t]), c, h, r, n, max);
}

// A run of 256-byte sectors from (t, c, h, r) on, r 1..16 per track; it
// ends at the first sector that is missing or short.
Bytes Run(const Bytes& file, const ModelImage& m, int t, int c, int h, int r, std::size_t total) {
    Bytes out;
    while (out.size() < total) {
        const std::size_t piece = std::min<std::size_t>(256, total - out.size());
        const Bytes s = Lookup(file, m, t, c, h, r, 1, piece);
        // A short sector is dropped whole, not kept in part.
        if (s.size() < piece) break;
        out.insert(out.end(), s.begin(), s.end());
        if (r == 16) {
            ++t;
            // Cylinder changes with the old head, so h must flip afterwards. From track 68 (c 34,
            // h 0) this gives track 69 (c 34, h 1), then track 70 (c 35, h 0).
            c += h;
            h = 1 - h;
            r = 1;
        } else {
            ++r;
        }
    }
    return out;
}

std::string Hex2(unsigned v) {
    char text[8];
    static_cast<void>(std::snprintf(text, sizeof text, "%02X", v));
    return text;
}

std::vector<std::string> Listing(const Bytes& file) {
    std::vector<std::string> lines;
    const std::vector<ModelImage> images = Images(file);
    for (std::size_t i = 0; i < images.size(); ++i) {
        const ModelImage& m = images[i];
        std::string name;
        for (const char ch : m.name) {
            const auto u = static_cast<unsigned char>(ch);
            // Control characters, quotes and backslashes are escaped, so a backslash comes out as
            // \x5C. Bytes from 0x80 up pass unchanged, which needs the unsigned value: a signed
            // char would be below 0x20.
            name += (u < 0x20 || u == 0x7F || u == '"' || u == '\\') ? "\\x" + Hex2(u)
                                                                     : std::string(1, ch);
        }
        int tracks = 0;
        for (int t = 0; t < 164; ++t) tracks += m.Present(t) ? 1 : 0;
        lines.push_back("image " + std::to_string(i) + " \"" + name + "\" media 0x" +
                        Hex2(m.media) + " size " + std::to_string(m.size) + " tracks " +
                        std::to_string(tracks));
        for (int t = 0; t < 164; ++t) {
            if (!m.Present(t)) continue;
            const std::vector<std::string> ids = TrackIds(file, m, t);
            std::string line =
                "  track " + std::to_string(t) + ": " + std::to_string(ids.size()) + " sectors:";
            for (const std::string& id : ids) line += " " + id;
            lines.push_back(line);
        }
    }
    return lines;
}

// What d88cut prints and leaves, by the plans.
struct Cut {
    // The two streams are kept apart, so the order of a warning against a "cutting" line is not
    // checked. The map sorts by name, as TempDir::List does, so the two lists of names can be
    // compared directly.
    std::vector<std::string> out, err;
    std::map<std::string, Bytes> files;
};

Cut Expected(const Bytes& file, bool forced) {
    Cut cut;
    const auto extract = [&](const ModelImage& m, const std::string& name, int t, int r,
                             std::size_t length) {
        Bytes data = Run(file, m, t, t / 2, t % 2, r, length);
        // With no data at all there is a warning but no "cutting" line, and no file is expected.
        if (data.empty()) {
            cut.err.push_back("warning: " + name +
                              ": none of its sectors could be read; not written");
            return;
        }
        cut.out.push_back("cutting ... " + name);
        // If a run of 5376 bytes stops after 16 sectors, the warning says 4096 and 1280 zeros
        // follow. The message must be built before resize changes the size.
        if (data.size() < length) {
            cut.err.push_back("warning: " + name + ": only " + std::to_string(data.size()) +
                              " of " + std::to_string(length) +
                              " bytes could be read; the rest is zeros");
            data.resize(length, 0);
        }
        // When a later image yields the same name, its data replaces the earlier one's, while the
        // printed lines of both stay.
        cut.files[name] = data;
    };
    for (const ModelImage& m : Images(file)) {
        const Bytes boot = Lookup(file, m, 0, 0, 0, 1, 1, 19);
        // The signature is compared with bytes 1 to 17 of the sector, so 18 bytes are enough. The
        // size test comes first because begin() + 18 must not pass the end.
        const bool system =
            boot.size() >= 18 && std::equal(boot.begin() + 1, boot.begin() + 18, kSystemSignature);
        if (system || forced) {
            cut.out.push_back(kDisk1);
            extract(m, "DRIVER", 13, 5, 3072);
            extract(m, "MUS00", 68, 1, 5632);
        } else {
            cut.out.push_back(kDisk2);
            // Starts at tracks 68, 70 and 72. Each file takes 21 sectors, 16 on its first track
            // and 5 on the next, so they do not overlap.
            for (int k = 0; k < 3; ++k)
                extract(m, "MUS0" + std::to_string(k + 1), 68 + 2 * k, 1, 5376);
        }
    }
    return cut;
}

// ---- The files, and what their READMEs say of them ----

struct RealDisk {
    const char* file;                          // under the test data folder
    int tracks;                                // present tracks of image 0
    // Names must be in sorted order, since they are compared with the keys of a map.
    std::vector<std::string> cut, cutAsDisk1;  // files d88cut writes
};

// These two lists must stay above the table, which copies them when it is initialised.
const std::vector<std::string> kDisk2Files = {"MUS01", "MUS02", "MUS03"};
const std::vector<std::string> kDisk1Files = {"DRIVER", "MUS00"};

const RealDisk kRealDisks[] = {
    {"sos-test-2d.d88", 80, kDisk2Files, kDisk1Files},
    {"real/fm77av-demo-2d.d77", 80, kDisk2Files, kDisk1Files},
    {"real/fm7-mousedemo-2d.d77", 80, kDisk2Files, kDisk1Files},
    {"real/x1-balls-2d.d88", 80, kDisk2Files, kDisk1Files},
    {"real/x1-hubasic-2d-17charname.d88", 80, kDisk2Files, kDisk1Files},
    {"real/x1-crtcv-2d-track0only.d88", 1, {}, {}},
    {"real/x1-crtcv-2hd-26x256-track0only.d88", 1, {}, {}},
    {"real/legacy89-2d-ends-in-track79.d88", 80, kDisk2Files, kDisk1Files},
    {"real/pc6001-blank-1d.d88", 40, kDisk2Files, {"MUS00"}},
    {"real/mz2500-brown-2dd-trailing-byte.d88", 160, kDisk2Files, kDisk1Files},
    {"real/unformat-2hd-header-only.d88", 0, {}, {}},
};

// GoogleTest finds this by argument lookup and shows the file name for a parameter instead of its
// raw bytes.
void PrintTo(const RealDisk& disk, std::ostream* os) { *os << disk.file; }

class RealDiskTest : public ::testing::TestWithParam<RealDisk> {
protected:
    static std::string Path(const RealDisk& disk) {
        return std::string(D88CUT_TESTDATA_DIR) + "/" + disk.file;
    }
};

}  // namespace

TEST_P(RealDiskTest, ListingIsWhatTheBytesHold) {
    const Bytes file = ReadFile(Path(GetParam()));
    const std::vector<std::string> expected = Listing(file);
    ASSERT_FALSE(expected.empty());
    // Holds the model itself to the table, so a mistake that model and program share can still
    // show.
    EXPECT_NE(expected[0].find(" tracks " + std::to_string(GetParam().tracks)), std::string::npos)
        << expected[0];
    TempDir work;
    const RunResult r = Lister().Run({Path(GetParam())}, work.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Lister().Lines(expected));
}

TEST_P(RealDiskTest, FilesAreTheSectorsTheBytesHold) {
    const Bytes file = ReadFile(Path(GetParam()));
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "DISK 1" : "no DISK");
        const Cut expected = Expected(file, forced);
        std::vector<std::string> names;
        for (const auto& [name, data] : expected.files) names.push_back(name);
        EXPECT_EQ(names, forced ? GetParam().cutAsDisk1 : GetParam().cut);

        // A new folder for each pass, or the second listing would include the files of the first.
        TempDir work;
        std::vector<std::string> args = {Path(GetParam())};
        if (forced) args.push_back("1");
        const RunResult r = Cutter().Run(args, work.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, Cutter().Lines(expected.out));
        EXPECT_EQ(r.err, Cutter().Lines(expected.err));
        // Comparing the whole folder also catches files that should not have been written.
        EXPECT_EQ(work.List(), names);
        for (const auto& [name, data] : expected.files)
            EXPECT_EQ(ReadFile(work / name), data) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, RealDiskTest, ::testing::ValuesIn(kRealDisks), [](const auto& info) {
        std::string name = info.param.file;
        // Without a slash rfind gives npos, and npos + 1 is 0, so the whole name is kept. Test
        // names may not hold dots or dashes, so sos-test-2d.d88 becomes sos_test_2d_d88. They must
        // also be unique, so two files may not share a name across folders.
        name = name.substr(name.rfind('/') + 1);
        std::replace_if(
            name.begin(), name.end(),
            [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
        return name;
    });
