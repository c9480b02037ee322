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
// or a byte count of 0) and never print. A reader holds about 3.7 MB, of
// which a run touches only what its walks need: give it static storage
// (or the heap), not a small stack.
//
// What reading costs is bounded, whatever the file holds. A lookup walks
// its track's headers from the track's start unless the last walk of a
// lookup started there, so that a run through one track walks it once; a
// listing walks its track every time. A walk ends after 65,536 headers
// (positions 0-65,535, the most a sector count can describe), so the header
// steps of a run are at most (walk starts) x 65,536. No search hashes: an
// ID is found by a binary search of the walk's IDs (at most 17 steps), a
// kept header by one in each of at most 16 sorted runs (at most 136 steps).
// Only the last sorted walk is held: a lookup's walk that meets one of its
// headers within its first 16 takes its sorted IDs from there on, reading
// their counts to find where it ends, unless it would go on past that
// walk's end; otherwise (after at most one such reading of 65,536 counts)
// it is walked whole and sorted in its place. Its lookups search its
// first headers (at most 16 steps) before the sorted IDs, and meeting the
// sorted walk costs a search of its positions a header (at most 17 steps).
// The first 65,535 headers walked are kept, each linked to the header after
// it, so that walks which share them never read them from the file again.
// Other headers are read through one 64 KiB window, or alone (16 bytes)
// when far from the header before; the reads of one walk overlap by at most
// 15 bytes, so they come to at most the bytes it spans and one window.
class D88Reader {
public:
    static constexpr std::int32_t kMaxImages = 64;
    static constexpr std::size_t kDiskNameLength = 16;

    // Defined out of line, so that a static reader is zeroed storage at
    // start-up rather than 3.7 MB of initialised data in the program.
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
    // The headers a walk meets at most: positions 0-65,535.
    static constexpr std::int32_t kMaxWalk = 0x10000;
    // The headers a lookup's walk meets on its own before it may join the
    // last sorted walk.
    static constexpr std::int32_t kLead = 16;
    // The headers kept across walks at most, numbered 1 to 65,535.
    static constexpr std::int32_t kMaxKept = 0xFFFF;

    // What a sector header says, decoded.
    struct Header {
        std::uint32_t id;  // C, H, R, N from the highest byte down
        std::int32_t count;
        std::int32_t size;
    };
    // A kept header, with the number of the kept header after it (0 while
    // no walk has gone from one to the other).
    struct KeptHeader {
        std::int64_t position;
        Header header;
        std::uint16_t next;
    };

    // File offset of the first sector header of `track`, or -1 if absent.
    std::int64_t TrackStart(std::int32_t track) const;
    // Reads `size` bytes (at most kWindowSize) at absolute `offset` through
    // the window; returns the bytes read.
    // A read outside the window fills it from `offset`, or with `fill` false
    // reads only the bytes asked for and leaves the window as it is.
    std::size_t ReadAt(std::int64_t offset, unsigned char* dest, std::size_t size,
                       bool fill = true);
    // Whether the window holds the header at `position`.
    bool InWindow(std::int64_t position) const;
    // Forgets the window, the kept headers and the walk, for a new file.
    void ForgetFile();
    // Where a walk stands: the header it meets next, the step that reached
    // it, and the kept number of the header before (0: none, or not kept).
    struct Cursor {
        std::int64_t position;
        std::int64_t step;
        std::uint16_t kept;
    };
    // The header at `at`, by the link from the header before where there
    // is one; false when it is cut short. `at` stays on it.
    bool NextHeader(Cursor& at, Header& header);
    // Walks on from `at`, header `met` of the walk, into walkKeys_,
    // walkData_, walkSizes_ and walkCounts_: up to header `limit` (at most
    // kMaxWalk), a header cut short or the header whose own count ends the
    // walk, or with `zeroCountEnds` up to a header whose count is 0.
    // Returns the headers the walk has met.
    std::int32_t Walk(Cursor& at, std::int32_t met, std::int32_t limit, bool zeroCountEnds);
    // Counts a walk of `length` headers.
    void Walked(std::int32_t length);
    // The index in the last sorted walk of its header at `position`, or -1.
    std::int32_t IndexInWalk(std::int64_t position);
    // Makes the rest of a lookup's walk, whose header `index + shift` is
    // header `index` of the last sorted walk, the part of that walk from
    // index + 1 to where the new walk ends; false when the new walk goes
    // on past the end of the last.
    bool Join(std::int32_t index, std::int32_t shift);
    // Walks from `start` for lookups: its lead, the first headers up to
    // kLead, then either the rest of the last sorted walk, once the lead
    // meets one of its headers, or a walk of its own, sorted.
    void Enter(std::int64_t start);
    // The header at `position`, reached by a step of `step` bytes from the
    // header before it (0 for a walk's first header). `kept` is the kept
    // number of the header before (0: none, or not kept) and becomes this
    // header's. False when the header is cut short.
    bool HeaderAt(std::int64_t position, std::int64_t step, std::uint16_t& kept, Header& header);
    // The number of the kept header at `position`, or 0.
    std::uint16_t FindKept(std::int64_t position);
    // Keeps the header at `position`, which is not kept yet; returns its number.
    std::uint16_t Keep(std::int64_t position, const Header& header);
    // Sorts the first `walked` of walkKeys_ by ID, equal IDs in the order
    // met, leaving out each key whose ID the key before had; returns the
    // number of keys left.
    std::int32_t SortWalk(std::int32_t walked);
    // The data offset and size of the first sector with `id` that the walk
    // from `start` meets; false when it meets none.
    bool FindSector(std::int64_t start, std::uint32_t id, std::int64_t& data, std::int32_t& size);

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

    // The last walk that was sorted (a listing walks into these arrays too,
    // and then leaves none held): for each of its walkLength_ headers, a
    // key of its ID (bits 16-47) and position in the walk (bits 0-15), its
    // data offset, data size and count; its first walkCount_ keys sorted. Every array is used from
    // its start, as far as the walk has come, so that the pages a short
    // walk never reaches stay untouched; none needs clearing at start-up.
    std::uint64_t walkKeys_[kMaxWalk];
    std::int64_t walkData_[kMaxWalk];
    std::uint16_t walkSizes_[kMaxWalk];
    std::uint16_t walkCounts_[kMaxWalk];
    std::int32_t walkLength_ = 0;
    std::int32_t walkCount_ = 0;
    // The lookups' walk from viewStart_ (-1: none): its lead, then headers
    // joinFrom_ up to joinTo_ of the sorted walk.
    std::int64_t viewStart_ = -1;
    std::uint32_t leadIds_[kLead] = {};
    std::int64_t leadData_[kLead] = {};
    std::uint16_t leadSizes_[kLead] = {};
    std::uint16_t leadCounts_[kLead] = {};
    std::int32_t leadCount_ = 0;
    std::int32_t joinFrom_ = 0;
    std::int32_t joinTo_ = 0;
    std::uint64_t sortScratch_[kMaxWalk];
    std::uint16_t mergeScratch_[kMaxKept];

    // The headers kept so far, in the order read, and their numbers sorted
    // by position in runs: one run for each bit set in keptCount_, the
    // largest first, as adding one and merging equal runs leaves them.
    KeptHeader kept_[kMaxKept];
    std::uint16_t keptIndex_[kMaxKept];
    std::int32_t keptCount_ = 0;
};

}  // namespace d88

#endif
