// D88 floppy-disk image files: the record layout, and a reader that lists the
// images in a file and reads sectors of one of them by their ID.
#ifndef D88CUT_DISK_D88_READER_H
#define D88CUT_DISK_D88_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "header_source.h"
#include "track_index.h"

// Every name of the library lives in namespace d88, so that a program using
// it keeps names like ImageHeader or ReadLE16 free for its own.
namespace d88 {

// The header that opens every image of a D88 file. The next image of the
// file starts right after this one, disk-size bytes from its start.
struct ImageHeader {
    static constexpr std::size_t kSize = 0x2B0;
    static constexpr std::size_t kNameOffset = 0;  // NUL-terminated text
    static constexpr std::size_t kNameSize = 17;
    static constexpr std::size_t kWriteProtectOffset = 26;
    static constexpr std::size_t kMediaTypeOffset = 27;
    static constexpr std::size_t kDiskSizeOffset = 28;  // LE32, header included
    static constexpr std::size_t kTrackTableOffset = 32;
};

// Part of the image header: one LE32 offset per track, counted from the start
// of the image; 0 means the track is absent. Track 2c + h holds cylinder c,
// head h.
struct TrackTable {
    static constexpr std::int32_t kEntries = 164;
    static constexpr std::size_t kEntrySize = 4;
};

// The record before every sector's data in a track.
struct SectorHeader {
    static constexpr std::size_t kSize = 16;
    static constexpr std::size_t kCOffset = 0;  // the sector's ID: C, H, R, N
    static constexpr std::size_t kHOffset = 1;
    static constexpr std::size_t kROffset = 2;
    static constexpr std::size_t kNOffset = 3;      // data length 128 << N
    static constexpr std::size_t kCountOffset = 4;  // LE16, sectors in track
    static constexpr std::size_t kDensityOffset = 6;
    static constexpr std::size_t kDeletedOffset = 7;
    static constexpr std::size_t kStatusOffset = 8;
    static constexpr std::size_t kDataSizeOffset = 14;  // LE16, bytes that follow
};

static_assert(ImageHeader::kTrackTableOffset + TrackTable::kEntries * TrackTable::kEntrySize ==
                  ImageHeader::kSize,
              "the track table ends the image header");

// Little-endian integers of the format, decoded byte by byte.
std::int32_t ReadLE16(const unsigned char* p);  // 0..65535
std::int32_t ReadLE32(const unsigned char* p);  // signed 32-bit

// Moves (track, c, h, r) on to the sector after it in a run over sector
// numbers first..last: the next number, or after the last one the first
// number on the other head, and after head 1 on the next cylinder.
void NextSector(std::int32_t first, std::int32_t last, std::int32_t& track, std::int32_t& c,
                std::int32_t& h, std::int32_t& r);

// Why the last ReadSector (or the last sector of a ReadRun) found nothing,
// or less than it asked for.
enum class LookupStatus : unsigned char {
    kFound,        // read in full
    kAbsentTrack,  // no file, no image selected, or the track is absent
    kNoSuchId,     // the track's walk ended without the ID
    kShortRead,    // the file ended before the ID, or inside its data
    kReadError,    // the system could not read the file there
    kOverBudget,   // the walk reached the run's budget of headers first
};

// Reads one D88 file. Operations report failure only by their result (false,
// or a byte count of 0) and never print; LastStatus() says why a lookup
// found nothing.
//
// What reading costs is bounded by the file. A track's walk meets headers
// each of which leads to the next by its data size alone, so walks from
// different tracks that meet go on together. The reader reads each header
// position from the file once a run and holds it: a later walk that meets
// it goes on over what is held, at whatever position it meets it, and
// learns where it ends and where each ID first stands by one search in each
// stretch of held headers that it crosses (a stretch is a run of headers
// first walked together; a walk crosses one more for each place where it
// met an earlier walk). A search is at most 19 x 19 probes, and holding a
// header costs one such search and O(log n) moves of sorted keys. A walk
// goes only as far as its lookups need; a lookup in the track last walked
// goes on with that walk. A walk ends after 65,536 headers (positions
// 0-65,535, the most a sector count can describe). Bytes come
// through one 64 KiB window, which no header read fills with bytes an
// earlier fill read; headers far apart are read alone (16 bytes).
//
// Memory grows with the headers read, up to kMaxHeaders (262,144) a run,
// and stays below kMemoryCeiling (48,736,256 bytes). That many headers are the
// run's budget: a lookup or listing that would read one more ends there, as
// it would at the end of the file, and OverBudget() says so from then on.
// No file that needs fewer headers reads differently for it; 64 images of
// 154 tracks of 26 sectors, all listed, need 256,256.
class D88Reader {
public:
    static constexpr std::int32_t kMaxImages = 64;
    static constexpr std::size_t kDiskNameLength = 16;
    static constexpr std::uint32_t kMaxHeaders = HeaderSource::kMaxHeaders;
    // What one held header costs at most: its record, its cut flag, its
    // position key, its place, its slot in its stretch and its two sorted
    // keys, with room for each vector to be copied as it grows.
    static constexpr std::size_t kBytesPerHeader = std::size_t{3} * (16 + 1 + 8 + 8 + 4 + 8 + 8);
    // At most one stretch for each track of each image, the ranges the
    // window has filled (16 bytes each, 3 as the array grows), the window
    // and the bits of positions held.
    static constexpr std::size_t kMemoryCeiling =
        kMaxHeaders * kBytesPerHeader +
        static_cast<std::size_t>(kMaxImages) * TrackTable::kEntries * TrackIndex::kStretchBytes +
        std::size_t{0x10000} * 3 * 16 + HeaderSource::kWindowSize + 0x10000;
    static_assert(kMemoryCeiling <= 64000000, "the reader's memory stays below 64 MB");

    D88Reader();
    ~D88Reader();
    D88Reader(const D88Reader&) = delete;
    D88Reader& operator=(const D88Reader&) = delete;

    // Opens `name` for binary reading and lists its images; false when the
    // file cannot be opened, or is not one that can seek and be read (a
    // directory, a pipe, a terminal). errno then says why. A null name is
    // the same as Close().
    bool Open(const char* name);
    // The same for a stream that is already open for binary reading, which
    // the reader then owns: it is closed by Close, or at once on failure.
    bool OpenStream(std::FILE* file);
    // Closes the file. The selected image's name and tables are kept.
    void Close();
    std::int32_t ImageCount() const;
    // Whether a complete image header follows the last of kMaxImages
    // images: the file holds images that are not listed.
    bool ImagesPastLimit() const;
    // Loads the header of image `index`; on failure no image is selected.
    bool SelectImage(std::int32_t index);
    // The sector numbers that ReadRun steps through on every track.
    void SetSectorRange(std::int32_t first, std::int32_t last);
    // Media-type byte of the selected image, or -1.
    std::int32_t MediaType() const;
    // Name of the selected image, at most 16 characters; empty if none.
    const char* DiskName() const;
    // Recorded size of the selected image, header included; 0 if none.
    std::int32_t DiskSize() const;
    // Whether `track` of the selected image has a table entry that is
    // non-zero, positive and not past the disk size.
    bool TrackPresent(std::int32_t track) const;

    // Copies at most `max` bytes of the sector with ID (c, h, r, n) of track
    // `track` to `dest`; returns the number of bytes copied.
    std::int32_t ReadSector(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                            std::int32_t n, unsigned char* dest, std::int32_t max);
    // Reads `total` bytes of consecutive sectors from (c, h, r, n) on, moving
    // on to the other head and then the next cylinder after the last sector
    // number. Returns the bytes delivered in whole pieces.
    std::int32_t ReadRun(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                         std::int32_t n, unsigned char* dest, std::int32_t total);
    // Writes the C, H, R, N bytes of each sector of `track`, in the order
    // recorded, to `out`; returns the number of bytes written.
    std::int32_t ReadTrackIds(std::int32_t track, unsigned char* out, std::int32_t capacity);

    // Why the last ReadSector found nothing or less than it asked for.
    LookupStatus LastStatus() const;
    // Whether the run's budget of headers is spent, so that some lookup or
    // listing ended before the file said it should.
    bool OverBudget() const;
    // What this reader has cost since it was made, and what it holds now.
    const ReaderCosts& Costs() const;
    std::size_t HeldBytes() const;

private:
    // The headers a walk meets at most: positions 0-65,535.
    static constexpr std::uint32_t kMaxWalk = 0x10000;

    // File offset of the first sector header of `track`, or -1 if absent.
    std::int64_t TrackStart(std::int32_t track) const;
    // Finds the sector; returns its data's offset and size, or false with
    // status_ set.
    bool FindSector(std::int64_t start, std::uint32_t id, std::int64_t& data, std::int32_t& size);

    std::int32_t imageCount_ = 0;
    std::int32_t firstSector_ = 1;
    std::int32_t lastSector_ = 16;
    bool imagesPastLimit_ = false;
    std::int64_t imageTable_[kMaxImages] = {};
    std::int32_t diskSize_ = 0;
    std::int64_t imageOffset_ = 0;
    std::int32_t trackTable_[TrackTable::kEntries] = {};
    std::int32_t mediaType_ = -1;
    char diskName_[kDiskNameLength + 1] = {};

    ReaderCosts costs_;
    HeaderSource source_;
    TrackIndex index_;
    // The lookups' walk, from viewStart_ (-1: none), and the last listing's.
    std::int64_t viewStart_ = -1;
    TrackIndex::Walk view_;
    TrackIndex::Walk listing_;
    LookupStatus status_ = LookupStatus::kFound;
};

}  // namespace d88

#endif
