// Writes the benchmark inputs for d88cut and d88ls (all, or those named):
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
// Six more, whose tracks lead, by two or three headers an image, into runs
// of the plans' sectors that go on into chains shared by every image:
//   turns.d88:     two chains A and B of 65,535 near headers, interleaved,
//                  that the even and the odd tracks take by turns, after one
//                  walk (image 0's track 0) of a third such chain: 3.2 MB;
//   two-paths.d88: one chain of 65,500 near headers that the even tracks
//                  enter after 16 headers of their own, the odd ones at once,
//                  by turns: 1.1 MB;
//   far-turns-N.d88: A and B by turns, their headers 32,784 bytes apart, so
//                  that each is read alone; N = 2, 16 or 64 images: sparse
//                  files of 2.1 GiB;
//   step-turns.d88: the same with steps of 32,767 bytes, so that every
//                  second header needs another window; 4 images;
//   list-fill.d88: images 0 and 1 hold 328 tracks of 200 headers of their
//                  own; the 10,168 tracks of the other 62 lead into one
//                  region of 255 headers 32,784 bytes apart, which each of
//                  them lists: sparse, 9.7 MB; list-fill-step.d88 the same
//                  with steps of 32,767 bytes; list-fill-plain.d88 has their
//                  listing, every track with headers of its own.
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// Images that each hold three lead headers, in tracks 0, 1 and 2, whose
// data sizes reach targets(image)[k]; track t > 2 shares the entry of
// track 1 when odd and of track 2 when even. The region after the images
// starts at the returned file's size.
SparseFile Leads(int images,
                 const std::function<std::vector<std::int64_t>(int, std::int64_t)>& targets) {
    constexpr std::int64_t kImageSize = 688 + 3 * 16;
    const std::int64_t region = images * kImageSize;
    SparseFile file;
    for (int i = 0; i < images; ++i) {
        const std::int64_t at = i * kImageSize;
        const std::vector<std::int64_t> to = targets(i, region);
        Image image;
        image.name = "LEAD";
        for (int k = 0; k < 3; ++k) {
            Sector s = Empty(0xE0E0E0E0 + static_cast<std::uint32_t>(k) * 0x01010101);
            const std::int64_t data = at + 688 + (k + 1) * 16;
            s.dataSize = static_cast<std::uint16_t>(to[static_cast<std::size_t>(k)] - data);
            image.tracks[k].sectors.push_back(s);
        }
        for (int t = 3; t < 164; ++t) image.alias[t] = t % 2 == 1 ? 1 : 2;
        file.Put(at, Build({image}));
    }
    file.size = region;
    return file;
}

// Writes `run` from `at` on, one sector after another, the last one's data
// size reaching `next`; returns where the run ends.
std::int64_t PutRun(SparseFile& file, std::int64_t at, std::vector<Sector> run, std::int64_t next) {
    std::int64_t end = at;
    for (std::size_t i = 0; i < run.size(); ++i) {
        Sector& s = run[i];
        const std::int64_t size = s.dataSize.value_or(static_cast<std::uint16_t>(s.data.size()));
        if (i + 1 == run.size() && next > 0)
            s.dataSize = static_cast<std::uint16_t>(next - end - 16);
        end += 16 + size;
    }
    file.Put(at, BuildTrack(Track{run}));
    return end;
}

// `count` headers from `first` on, `step` bytes apart, of distinct IDs from
// `id` on and counts of 65,535 that end no walk.
void PutChain(SparseFile& file, std::int64_t first, std::int64_t step, int count,
              std::uint32_t id) {
    for (int i = 0; i < count; ++i)
        file.Put(first + i * step,
                 BuildTrack(Track{{Empty(id + static_cast<std::uint32_t>(i),
                                         static_cast<std::uint16_t>(step - 16))}}));
}

std::vector<Sector> BootSector() {
    std::vector<Sector> plan = PlanSectors();
    plan.resize(1);
    return plan;
}

constexpr int kChain = 65535;

// The plans' sectors twice, for A and B, and the boot sector once more for
// a third chain F, each run going on into its chain: A, B and F
// interleaved `step` bytes apart (F only when `third`). Image 0's track 0
// walks F; every other even track A, every odd track B.
SparseFile Turns(int images, std::int64_t step, bool third) {
    std::int64_t bootF = 0, planA = 0, planB = 0;
    SparseFile file = Leads(images, [&](int i, std::int64_t region) {
        const std::int64_t plan = 272 * 35 + 16;
        bootF = region;
        planA = region + 272 + 16;
        planB = planA + plan;
        return std::vector<std::int64_t>{i == 0 && third ? bootF : planA, planB, planA};
    });
    const std::int64_t chains = planB + 272 * 35 + 16;
    const std::int64_t a = chains, b = chains + 16, f = chains + 32;
    PutRun(file, bootF, BootSector(), third ? f : planA);
    // Each run ends in a step header that reaches its chain.
    std::vector<Sector> run = PlanSectors();
    run.push_back(Empty(0xE1E1E1E1, 0));
    PutRun(file, planA, run, a);
    PutRun(file, planB, run, b);
    PutChain(file, a, step, kChain, 0xF0000000);
    PutChain(file, b, step, kChain, 0xF1000000);
    if (third) PutChain(file, f, step, kChain, 0xF2000000);
    return file;
}

SparseFile TwoPaths() {
    std::int64_t even = 0, odd = 0;
    SparseFile file = Leads(64, [&](int, std::int64_t region) {
        even = region;
        odd = region + 16 * 16;
        return std::vector<std::int64_t>{even, odd, even};
    });
    // The even tracks' 16 headers of their own, then the chain: the plans'
    // sectors and 65,500 empty headers.
    std::vector<Sector> own(16, Empty(0xE2E2E2E2));
    PutRun(file, even, own, odd);
    std::vector<Sector> chain = PlanSectors();
    chain.insert(chain.end(), 65500, Empty(0xF2F2F2F2));
    PutRun(file, odd, chain, 0);
    return file;
}

// Images 0 and 1 with 164 tracks of 200 headers of their own; the tracks of
// the other 62 lead into `kListed` headers `step` bytes apart.
SparseFile ListFill(std::int64_t step) {
    Bytes own;
    for (int i = 0; i < 2; ++i) {
        Image image;
        image.name = "OWN";
        for (int t = 0; t < 164; ++t)
            for (int k = 0; k < 200; ++k)
                image.tracks[t].sectors.push_back(Empty(0xE0000000 +
                                                        (static_cast<std::uint32_t>(t) << 8) +
                                                        static_cast<std::uint32_t>(k)));
        const Bytes one = Build({image});
        own.insert(own.end(), one.begin(), one.end());
    }
    SparseFile file = LeadIntoRegion(62);
    SparseFile shifted;
    const auto ownSize = static_cast<std::int64_t>(own.size());
    shifted.Put(0, own);
    for (const SparseFile::Piece& piece : file.pieces)
        shifted.Put(ownSize + piece.offset, piece.bytes);
    shifted.size = ownSize + file.size;
    const std::int64_t region = shifted.size;
    for (int i = 0; i < kListed; ++i) {
        shifted.Put(region + i * step,
                    BuildTrack(Track{{Empty(0xF4000001 + (static_cast<std::uint32_t>(i) << 8),
                                            static_cast<std::uint16_t>(step - 16))}}));
    }
    return shifted;
}

// The listing of ListFill(), every track with headers of its own.
Bytes ListFillPlain() {
    std::vector<Image> images;
    for (int i = 0; i < 64; ++i) {
        Image image;
        image.name = i < 2 ? "OWN" : "LEAD";
        for (int t = 0; t < 164; ++t) {
            std::vector<Sector>& track = image.tracks[t].sectors;
            if (i < 2) {
                for (int k = 0; k < 200; ++k)
                    track.push_back(Empty(0xE0000000 + (static_cast<std::uint32_t>(t) << 8) +
                                          static_cast<std::uint32_t>(k)));
                continue;
            }
            track.push_back(Empty(0xE0E0E0E0 + (t % 2) * 0x01010101));
            for (int k = 0; k < kListed; ++k)
                track.push_back(Empty(0xF4000001 + (static_cast<std::uint32_t>(k) << 8)));
        }
        images.push_back(image);
    }
    return Build(images);
}

// Each input's name and its maker.
struct Input {
    std::string name;
    std::function<void(const std::string&)> write;
};

Input Plain(std::string name, std::function<Bytes()> make) {
    return {std::move(name), [make = std::move(make)](const std::string& path) {
                WriteFile(path, make());
            }};
}

Input Sparse(std::string name, std::function<SparseFile()> make) {
    return {std::move(name), [make = std::move(make)](const std::string& path) {
                WriteSparseFile(path, make());
            }};
}

std::vector<Input> Inputs() {
    std::vector<Input> inputs = {
        Plain("ordinary.d88", Ordinary),
        Plain("hostile.d88", Hostile),
        Plain("ids-CH.d88", [] { return IdPattern(0); }),
        Plain("ids-HR.d88", [] { return IdPattern(1); }),
        Plain("ids-RN.d88", [] { return IdPattern(2); }),
        Plain("ids-NC.d88", [] { return IdPattern(3); }),
        Plain("ids-random.d88", [] { return IdPattern(-1); }),
        Sparse("chain.d88", [] { return Chain(65000); }),
        Sparse("collide.d88", Collide),
        Sparse("full-ids.d88", FullIds),
        Sparse("far-uneven.d88", FarUneven),
        Sparse("near-shared.d88", NearShared),
        Sparse("listing.d88", Listing),
        Plain("listing-plain.d88", ListingPlain),
        Sparse("turns.d88", [] { return Turns(64, 48, true); }),
        Sparse("two-paths.d88", TwoPaths),
    };
    for (int images : {2, 16, 64})
        inputs.push_back(Sparse("far-turns-" + std::to_string(images) + ".d88",
                                [images] { return Turns(images, 32784, false); }));
    inputs.push_back(Sparse("step-turns.d88", [] { return Turns(4, 32767, false); }));
    inputs.push_back(Sparse("list-fill.d88", [] { return ListFill(32784); }));
    inputs.push_back(Sparse("list-fill-step.d88", [] { return ListFill(32767); }));
    inputs.push_back(Plain("list-fill-plain.d88", ListFillPlain));
    return inputs;
}

}  // namespace

// Writes every input into FOLDER, or only those named.
int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [NAME...]\n", argv[0]);
        return 1;
    }
    const std::string folder = argv[1];
    const std::vector<Input> inputs = Inputs();
    const bool all = argc == 2;
    std::set<std::string> wanted(argv + 2, argv + argc);
    for (const Input& input : inputs) {
        if (!all && wanted.erase(input.name) == 0) continue;
        input.write(folder + "/" + input.name);
    }
    for (const std::string& name : wanted) {
        std::fprintf(stderr, "%s: no input named %s\n", argv[0], name.c_str());
        return 1;
    }
    return 0;
}
