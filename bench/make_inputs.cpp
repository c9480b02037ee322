// Writes the benchmark inputs for d88cut and d88ls:
//   ordinary.d88: 32 times a system disk and a second disk (64 images);
//   hostile.d88:  64 system disks whose wanted sectors all lie behind
//                 65,495 empty sector headers in one shared track;
//   ids-*.d88:    64 system disks whose used tracks each start with 4,000
//                 distinct empty sector IDs, then the 16 real sectors. The
//                 IDs differ in the bytes the name gives, the first of them
//                 changing fastest, or at random;
//   chain.d88:    64 system disks whose used tracks start with one header
//                 that leads into a chain of 65,000 headers with distinct
//                 IDs, 65,551 bytes apart and shared by all the images, with
//                 the wanted sectors at its end: a sparse file of 4.26 GB.
// Five files made against the reader, each of 64 images whose tracks all
// lead, by two headers an image (one for the even tracks, one for the odd),
// into one region of headers after the last image:
//   collide.d88:   65,000 empty IDs that a fixed hash of the ID would put in
//                  two slots, then the wanted sectors: 1.1 MB;
//   full-ids.d88:  the wanted sectors, then 65,535 distinct empty IDs and
//                  4,000,000 empty headers of one more ID: 65 MB;
//   far-uneven.d88: 47,000 empty headers at steps of 32,784 to 65,551
//                  bytes, then the wanted sectors: a sparse file of 2.3 GB;
//   near-shared.d88: the wanted sectors, then 4,000,000 empty headers: 64 MB;
//   listing.d88:   255 empty headers 32,767 bytes apart, which every track
//                  lists: a sparse file of 8.4 MB; listing-plain.d88 has the
//                  same listing, every track with headers of its own.
#include <cstdio>
#include <set>
#include <string>

#include "d88_builder.h"
#include "test_support.h"

using namespace d88test;

namespace {

Bytes Ordinary() {
    std::vector<Image> images;
    for (int pair = 0; pair < 32; ++pair) {
        Image system = Make2DImage(2 * pair, "SYSTEM");
        PutSignature(system);
        images.push_back(system);
        images.push_back(Make2DImage(2 * pair + 1, "SECOND"));
    }
    return Build(images);
}

Bytes SixtyFour(const Image& image) {
    const Bytes one = Build({image});
    Bytes file;
    for (int i = 0; i < 64; ++i) file.insert(file.end(), one.begin(), one.end());
    return file;
}

Bytes Hostile() {
    constexpr int kEmptyHeaders = 65495;
    constexpr std::uint16_t kCount = 65530;
    Image image;
    image.name = "HOSTILE";
    std::vector<Sector>& track = image.tracks[0].sectors;
    Sector empty;
    empty.c = empty.h = empty.r = 238;
    empty.n = 1;
    track.assign(kEmptyHeaders, empty);
    const auto add = [&](int index, int first, int last) {
        const Track wanted = MakeTrack(0, index, first, last);
        track.insert(track.end(), wanted.sectors.begin(), wanted.sectors.end());
    };
    add(0, 1, 1);    // 0/0/1/1, the boot sector
    add(13, 5, 16);  // 6/1/5..16/1
    add(68, 1, 16);  // 34/0/1..16/1
    add(69, 1, 6);   // 34/1/1..6/1
    for (Sector& s : track) s.count = kCount;
    PutSignature(image);
    for (int t : {13, 14, 68, 69}) image.alias[t] = 0;
    return SixtyFour(image);
}

constexpr int kDistinctIds = 4000;

// The ID of the i-th empty header: the index's low byte in byte `fast`, its
// high bits in the byte after it (C, H, R, N, then C again).
Sector PatternId(int fast, int i) {
    std::uint8_t id[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    id[fast] = static_cast<std::uint8_t>(i);
    id[(fast + 1) % 4] = static_cast<std::uint8_t>(i >> 8);
    Sector s;
    s.c = id[0];
    s.h = id[1];
    s.r = id[2];
    s.n = id[3];
    return s;
}

// 4,000 distinct random IDs, none of them a real sector's (N 1, C < 80).
std::vector<Sector> RandomIds(std::uint32_t seed) {
    std::set<std::uint32_t> seen;
    std::vector<Sector> ids;
    while (ids.size() < kDistinctIds) {
        seed = seed * 1664525u + 1013904223u;
        const std::uint32_t v = seed;
        Sector s;
        s.c = static_cast<std::uint8_t>(v >> 24);
        s.h = static_cast<std::uint8_t>(v >> 16);
        s.r = static_cast<std::uint8_t>(v >> 8);
        s.n = static_cast<std::uint8_t>(v);
        if (s.n == 1 || !seen.insert(v).second) continue;
        ids.push_back(s);
    }
    return ids;
}

// `fast` is 0..3 for the C, H, R or N pattern, or -1 for random IDs.
Bytes IdPattern(int fast) {
    Image image = Make2DImage(1, "IDS");
    PutSignature(image);
    for (auto& [index, track] : image.tracks) {
        std::vector<Sector> ids;
        if (fast < 0) {
            ids = RandomIds(static_cast<std::uint32_t>(index) + 1);
        } else {
            for (int i = 0; i < kDistinctIds; ++i) ids.push_back(PatternId(fast, i));
        }
        track.sectors.insert(track.sectors.begin(), ids.begin(), ids.end());
        const auto count = static_cast<std::uint16_t>(track.sectors.size());
        for (Sector& s : track.sectors) s.count = count;
    }
    // Only the tracks the two plans read, so the file stays small.
    for (auto it = image.tracks.begin(); it != image.tracks.end();) {
        const int t = it->first;
        const bool used = t == 0 || t == 13 || (t >= 68 && t <= 73);
        it = used ? std::next(it) : image.tracks.erase(it);
    }
    return SixtyFour(image);
}

// `links` headers of 65,535 data bytes each, which no count ends, after one
// header per image; then the sectors the plans read. `links` is 65,000 for
// the benchmark.
SparseFile Chain(int links) {
    constexpr int kImages = 64;
    constexpr std::uint16_t kCount = 65535;
    constexpr std::uint16_t kLinkData = 65535;
    constexpr std::int64_t kImageHeader = 688;
    constexpr std::int64_t kSectorHeader = 16;
    // Each image is its header and the one header of its used tracks. The
    // chain starts right after the last image; every image's header skips
    // to it with its data size, which reaches at most 65,535 bytes on.
    constexpr std::int64_t kImageSize = kImageHeader + kSectorHeader;
    constexpr std::int64_t kChainStart = kImages * kImageSize;
    static_assert(kChainStart - kImageSize <= 65535, "every image reaches the chain");

    SparseFile file;
    for (int i = 0; i < kImages; ++i) {
        const std::int64_t at = i * kImageSize;
        Image image;
        image.name = "CHAIN";
        Sector lead;
        lead.c = lead.h = lead.r = lead.n = 0xEE;
        lead.count = kCount;
        lead.dataSize = static_cast<std::uint16_t>(kChainStart - (at + kImageSize));
        image.tracks[0].sectors.push_back(lead);
        for (int t : {13, 14, 68, 69}) image.alias[t] = 0;
        file.Put(at, Build({image}));
    }
    std::int64_t at = kChainStart;
    for (int i = 0; i < links; ++i) {
        // Distinct IDs, none of them a real sector's (N 1).
        Sector link;
        link.c = 0xEE;
        link.h = static_cast<std::uint8_t>(i >> 8);
        link.r = static_cast<std::uint8_t>(i);
        link.n = static_cast<std::uint8_t>(0xF0 + (i >> 16));
        link.count = kCount;
        link.dataSize = kLinkData;
        file.Put(at, BuildTrack(Track{{link}}));
        at += kSectorHeader + kLinkData;
    }
    Track wanted;
    const auto add = [&](int index, int first, int last) {
        const Track t = MakeTrack(0, index, first, last);
        wanted.sectors.insert(wanted.sectors.end(), t.sectors.begin(), t.sectors.end());
    };
    add(0, 1, 1);    // 0/0/1/1, the boot sector
    add(13, 5, 16);  // 6/1/5..16/1
    add(68, 1, 16);  // 34/0/1..16/1
    add(69, 1, 6);   // 34/1/1..6/1
    for (Sector& s : wanted.sectors) s.count = kCount;
    Image system;
    system.tracks[0] = wanted;
    PutSignature(system);
    file.Put(at, BuildTrack(system.tracks[0]));
    return file;
}

Sector Empty(std::uint32_t id, std::uint16_t size = 0) {
    Sector s;
    s.c = static_cast<std::uint8_t>(id >> 24);
    s.h = static_cast<std::uint8_t>(id >> 16);
    s.r = static_cast<std::uint8_t>(id >> 8);
    s.n = static_cast<std::uint8_t>(id);
    s.count = 65535;
    s.dataSize = size;
    return s;
}

// 64 images leading into `region`, stored as one piece where it is dense.
SparseFile Region(const std::vector<Sector>& region, bool dense) {
    SparseFile file = LeadIntoRegion(64);
    if (dense) {
        file.Put(file.size, BuildTrack(Track{region}));
        return file;
    }
    std::int64_t at = file.size;
    for (const Sector& s : region) {
        file.Put(at, BuildTrack(Track{{s}}));
        at += 16 + s.dataSize.value_or(static_cast<std::uint16_t>(s.data.size()));
    }
    return file;
}

SparseFile Collide() {
    std::vector<Sector> region;
    for (std::uint32_t i = 0; i < 65000; ++i) region.push_back(Empty(CollidingId(i)));
    const std::vector<Sector> plan = PlanSectors();
    region.insert(region.end(), plan.begin(), plan.end());
    return Region(region, true);
}

SparseFile FullIds() {
    std::vector<Sector> region = PlanSectors();
    for (std::uint32_t i = 0; i < 65535; ++i) region.push_back(Empty(0xF0000000 + i));
    region.insert(region.end(), 4000000, Empty(0xF1000000));
    return Region(region, true);
}

SparseFile FarUneven() {
    std::vector<Sector> region;
    for (std::uint32_t i = 0; i < 47000; ++i)
        region.push_back(
            Empty(0xF3000000 + i, static_cast<std::uint16_t>(32768 + i * 7919 % 32768)));
    const std::vector<Sector> plan = PlanSectors();
    region.insert(region.end(), plan.begin(), plan.end());
    return Region(region, false);
}

SparseFile NearShared() {
    std::vector<Sector> region = PlanSectors();
    region.insert(region.end(), 4000000, Empty(0xF2F2F2F2));
    return Region(region, true);
}

constexpr int kListed = 255;

SparseFile Listing() {
    std::vector<Sector> region;
    for (int i = 0; i < kListed; ++i)
        region.push_back(Empty(0xF4000001 + (static_cast<std::uint32_t>(i) << 8), 32767 - 16));
    return Region(region, false);
}

// The listing of Listing(), every track with its own 256 headers.
Bytes ListingPlain() {
    std::vector<Image> images;
    for (int i = 0; i < 64; ++i) {
        Image image;
        image.name = "LEAD";
        for (int t = 0; t < 164; ++t) {
            std::vector<Sector>& track = image.tracks[t].sectors;
            track.push_back(Empty(0xE0E0E0E0 + (t % 2) * 0x01010101));
            for (int k = 0; k < kListed; ++k)
                track.push_back(Empty(0xF4000001 + (static_cast<std::uint32_t>(k) << 8)));
        }
        images.push_back(image);
    }
    return Build(images);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 1;
    }
    const std::string folder = argv[1];
    WriteFile(folder + "/ordinary.d88", Ordinary());
    WriteFile(folder + "/hostile.d88", Hostile());
    const char* names[] = {"ids-CH.d88", "ids-HR.d88", "ids-RN.d88", "ids-NC.d88"};
    for (int fast = 0; fast < 4; ++fast) WriteFile(folder + "/" + names[fast], IdPattern(fast));
    WriteFile(folder + "/ids-random.d88", IdPattern(-1));
    WriteSparseFile(folder + "/chain.d88", Chain(65000));
    WriteSparseFile(folder + "/collide.d88", Collide());
    WriteSparseFile(folder + "/full-ids.d88", FullIds());
    WriteSparseFile(folder + "/far-uneven.d88", FarUneven());
    WriteSparseFile(folder + "/near-shared.d88", NearShared());
    WriteSparseFile(folder + "/listing.d88", Listing());
    WriteFile(folder + "/listing-plain.d88", ListingPlain());
    return 0;
}
