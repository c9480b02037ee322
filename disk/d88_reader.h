// D88 floppy-disk image files: the record layout, and a reader that lists the
// images in a file and reads sectors of one of them by their ID.
#ifndef D88CUT_DISK_D88_READER_H
#define D88CUT_DISK_D88_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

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

// Reads one D88 file. Operations report failure only by their result (false,
// or a byte count of 0) and never print. A reader holds about 3 MB, of
// which a run touches only what its tracks need: give it static storage
// (or the heap), not a small stack.
class D88Reader {
public:
    static constexpr std::int32_t kMaxImages = 64;
    static constexpr std::size_t kDiskNameLength = 16;

    // Defined out of line, so that a static reader is zeroed storage at
    // start-up rather than 3 MB of initialised data in the program.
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

private:
    // Bytes of the file are read through one window of this size; every
    // sector's data (at most 65,535 bytes) fits in it.
    static constexpr std::size_t kWindowSize = 0x10000;
    // IDs the walk of one track keeps. A walk that a header's count ends
    // meets at most 65,535 headers (a count is at most 65,535), so it always
    // fits; only a walk that runs on to the end of the file can outgrow it.
    static constexpr std::size_t kMaxKept = 0xFFFF;
    // Slots of the index over the kept IDs: it grows from kFirstSlots by
    // doubling, at most half full, up to kIndexSlots.
    static constexpr std::size_t kFirstSlots = 64;
    static constexpr std::size_t kIndexSlots = 0x20000;

    // Where a sector's data lies, as found by a walk through its track.
    struct SectorPlace {
        std::int64_t data;
        std::int32_t size;
    };
    // One ID met by the walk, with the place of its first sector: 16 bytes.
    struct KeptId {
        std::int64_t data;
        std::int32_t size;
        std::uint32_t id;
    };

    // Headers read alone (far from the header before them), kept for later
    // walks that pass them again, as the tracks of images that share their
    // headers do. The first kMaxCached such headers of a file are kept.
    static constexpr std::size_t kMaxCached = 0xFFFF;
    struct CachedHeader {
        std::int64_t position;
        unsigned char bytes[SectorHeader::kSize];
    };

    // File offset of the first sector header of `track`, or -1 if absent.
    std::int64_t TrackStart(std::int32_t track) const;
    // Reads `size` bytes (at most kWindowSize) at absolute `offset` through
    // the window; returns the bytes read.
    // A read outside the window fills it from `offset`, or with `fill` false
    // reads only the bytes asked for and leaves the window as it is.
    std::size_t ReadAt(std::int64_t offset, unsigned char* dest, std::size_t size,
                       bool fill = true);
    // Forgets the window and the walk, for a new file.
    void ForgetFile();
    // Reads the 16-byte header at `position`, reached by a step of `step`
    // bytes from the header before it (0 for a walk's first header).
    bool ReadHeader(std::int64_t position, std::int64_t step, unsigned char* header);
    // The cache slot that holds the header at `position`, or the empty slot
    // where it would go.
    std::uint16_t* CacheSlot(std::int64_t position);
    // Reads the header at `position` of a walk, at `index` in it. False when
    // the walk ends before it: a header cut short, or a sector count of 0.
    // Otherwise `position` moves past the sector, `step` is the distance
    // moved, and `last` tells whether the header's own count ends the walk
    // after it.
    bool StepWalk(std::int64_t& position, std::int64_t& step, std::int64_t index, std::uint32_t& id,
                  SectorPlace& place, bool& last);
    // Finds the first sector with `id` that the walk from `start` meets.
    bool FindSector(std::int64_t start, std::uint32_t id, SectorPlace& place);
    // The index slot that holds `id`, or the empty slot where it would go.
    std::uint16_t* Slot(std::uint32_t id);
    // Keeps the first place of `id` for the walk; false when the table is
    // full and `id` is not in it.
    bool Keep(std::uint32_t id, const SectorPlace& place);

    std::FILE* file_ = nullptr;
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

    // Only the first windowLength_ bytes are ever read.
    unsigned char window_[kWindowSize];
    std::int64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
    bool windowAtEnd_ = false;  // the window was filled up to the end of the file

    // The walk so far: the IDs it met, in the order met (first place of
    // each), where it goes on, and whether it has ended. Both arrays are
    // used from their start, as far as the walk has come, so that the pages
    // a short walk never reaches stay untouched; neither needs clearing at
    // start-up. Once the table is full, a lookup of another ID goes on from
    // there alone and keeps nothing.
    KeptId kept_[kMaxKept];
    std::size_t keptCount_ = 0;
    // Open addressing over kept_: 0 is an empty slot, k is kept_[k - 1].
    // Only the first indexSlots_ slots are in use.
    std::uint16_t index_[kIndexSlots];
    std::size_t indexSlots_ = 0;
    std::int64_t walkStart_ = -1;
    std::int64_t walkPosition_ = 0;
    std::int64_t walkStep_ = 0;
    std::int64_t walkIndex_ = 0;
    bool walkEnded_ = false;

    // The headers read alone so far, in the order read, and an index over
    // them like the walk's; both are touched only once such a header is read.
    CachedHeader cached_[kMaxCached];
    std::size_t cachedCount_ = 0;
    std::uint16_t cacheIndex_[kIndexSlots];
    std::size_t cacheSlots_ = 0;  // 0: nothing cached yet

    // What the reads cost so far: slots looked at in the ID index, reads
    // from the file (window fills and single headers), and the bytes those
    // reads asked for. Only tests read them.
    std::uint64_t probes_ = 0;
    std::uint64_t refills_ = 0;
    std::uint64_t bytesRead_ = 0;
    friend struct D88ReaderCounters;
};

}  // namespace d88

#endif
