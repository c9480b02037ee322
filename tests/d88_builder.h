// Builds D88 files in memory for the tests: any sector order, missing tracks
// and sectors, recorded counts and data sizes that disagree with the data,
// shared tracks, and (by resizing the result) files cut short.
#ifndef D88CUT_TESTS_D88_BUILDER_H
#define D88CUT_TESTS_D88_BUILDER_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace d88test {

using Bytes = std::vector<std::uint8_t>;

struct Sector {
    std::uint8_t c = 0, h = 0, r = 0, n = 1;
    Bytes data;
    // Recorded values; by default the number of sectors in the track and
    // the length of `data`.
    std::optional<std::uint16_t> count;
    std::optional<std::uint16_t> dataSize;
};

struct Track {
    std::vector<Sector> sectors;  // in the order they are stored
};

struct Image {
    std::string name;  // stored in the 17-byte name field, cut to fit
    std::uint8_t mediaType = 0;
    std::map<int, Track> tracks;  // by track index, stored in index order
    // Track index -> track index whose data this entry points at as well.
    std::map<int, int> alias;
    // Raw track-table entries, written over the computed ones.
    std::map<int, std::int32_t> entries;
    // Recorded disk size; by default the image's real length.
    std::optional<std::int32_t> diskSize;
};

// The images stored back to back.
Bytes Build(const std::vector<Image>& images);

// A track's sectors as Build stores them, for files whose tracks lie apart
// from their images (see SparseFile).
Bytes BuildTrack(const Track& track);

// A file too large to build in memory: pieces of bytes at their offsets,
// zeros everywhere else, up to `size` bytes. Written as a sparse file, so
// the zeros take no room on disk.
struct SparseFile {
    struct Piece {
        std::int64_t offset;
        Bytes bytes;
    };
    std::vector<Piece> pieces;
    std::int64_t size = 0;

    // Puts `bytes` at `offset`, growing the file to hold them.
    void Put(std::int64_t offset, Bytes bytes);
};

// Distinct data for every (seed, track, r), holding 0x0D, 0x0A and 0x1A.
Bytes SectorData(int seed, int track, int r, std::size_t size = 256);

// Sectors first..last of track index `track`: ID (track / 2, track % 2, r,
// 1), data from SectorData(seed, track, r, size), stored in order.
Track MakeTrack(int seed, int track, int first, int last, std::size_t size = 256);

// 80 tracks of 16 sectors of 256 bytes, ID (t / 2, t % 2, 1..16, 1), data
// from SectorData(seed, ...).
Image Make2DImage(int seed, const std::string& name = "");

// The 17-byte signature that marks the system disk, at bytes 1..17 of the
// boot sector (track 0, r 1).
extern const char kSystemSignature[];
void PutSignature(Image& image);

// What a run of `length` bytes from (track, r) on holds in an image made by
// Make2DImage(seed): sectors r..16 of the track, then 1..16 of the next.
Bytes RunData(int seed, int track, int r, std::size_t length);

// A file of `images` images (at most 90) that lead into one region of
// headers stored after them: each image holds two headers with a count of
// 65,535 whose data sizes reach the region's start, the first for the even
// tracks, the second for the odd ones, so that every track of every image
// walks on through the same headers, and alternate tracks start apart. The
// region starts at the returned file's size; Put it there.
SparseFile LeadIntoRegion(int images);

// The sectors a system disk's plan reads, in one run of headers: the boot
// sector with the signature, 6/1/5..16, 34/0/1..16 and 34/1/1..6 (size
// code 1, data from SectorData(0, ...)), each with a count of 65,535.
std::vector<Sector> PlanSectors();

// `images` images whose 164 tracks each hold `sectors` sectors without data,
// of IDs no plan reads and counts that end no track within 65,534 headers:
// 8 images of 257 hold 337,000 headers, more than a run of the reader reads.
Bytes ManyHeaders(int images, int sectors);

// The i-th (i < 65,536) of the IDs, as C, H, R, N from the highest byte,
// that the finaliser of MurmurHash3 maps to multiples of 2^16: a table that
// hashed IDs with it into at most 2^17 slots would put them all in two.
std::uint32_t CollidingId(std::uint32_t i);

}  // namespace d88test

#endif
