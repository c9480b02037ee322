#include "d88_reader.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include "file_seek.h"

namespace d88 {

std::int32_t ReadLE16(const unsigned char* p) {
    return static_cast<std::int32_t>(p[0]) | (static_cast<std::int32_t>(p[1]) << 8);
}

std::int32_t ReadLE32(const unsigned char* p) {
    const std::uint32_t u =
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    // Two's complement without relying on the implementation's conversion.
    if (u <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return static_cast<std::int32_t>(u);
    return static_cast<std::int32_t>(u - 0x80000000u) + std::numeric_limits<std::int32_t>::min();
}

void NextSector(std::int32_t first, std::int32_t last, std::int32_t& track, std::int32_t& c,
                std::int32_t& h, std::int32_t& r) {
    if (r != last) {
        ++r;
        return;
    }
    ++track;
    if (h == 0) {
        h = 1;
    } else {
        h = 0;
        ++c;
    }
    r = first;
}

namespace {

bool IsByte(std::int32_t v) { return v >= 0 && v <= 0xFF; }

// The four ID bytes C, H, R, N as one number.
std::uint32_t PackId(std::uint32_t c, std::uint32_t h, std::uint32_t r, std::uint32_t n) {
    return (c << 24) | (h << 16) | (r << 8) | n;
}

// A bijective mix of the 32 bits (the finaliser of MurmurHash3): each input
// bit changes each output bit with a chance of about one half.
std::uint32_t MixId(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

}  // namespace

D88Reader::D88Reader() {}  // NOLINT(modernize-use-equals-default): see the header

D88Reader::~D88Reader() { Close(); }

bool D88Reader::Open(const char* name) {
    if (name == nullptr) {
        Close();
        return true;
    }
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) return false;
    return OpenStream(file);
}

bool D88Reader::OpenStream(std::FILE* file) {
    if (file == nullptr) return false;
    // The reader's own window is the buffer; a second one would only copy,
    // so a stream that keeps its buffer still reads correctly. Set before
    // any other use of the stream, as the C library asks.
    static_cast<void>(std::setvbuf(file, nullptr, _IONBF, 0));
    // Only a file that can seek and be read is taken. A pipe or a terminal
    // cannot seek, and a directory opens on some systems but fails its
    // first read; either would otherwise pass for an empty file.
    unsigned char first = 0;
    if (!SeekFile(file, 0, SEEK_END) || !SeekFile(file, 0, SEEK_SET) ||
        (std::fread(&first, 1, 1, file) == 0 && std::ferror(file) != 0)) {
        const int reason = errno;  // the caller may report it
        std::fclose(file);
        errno = reason;
        return false;
    }
    Close();
    file_ = file;

    // Each size is at most 2 GiB - 1, so the positions of the 64 images and
    // the one after them stay below 128 GiB.
    std::int64_t position = 0;
    imageCount_ = 0;
    for (;;) {
        unsigned char header[ImageHeader::kSize];
        if (ReadAt(position, header, sizeof header) < sizeof header) break;
        if (imageCount_ == kMaxImages) {
            imagesPastLimit_ = true;
            break;
        }
        imageTable_[imageCount_++] = position;
        const std::int32_t size = ReadLE32(header + ImageHeader::kDiskSizeOffset);
        // A size that cannot hold its own header leaves no place where a
        // further image could start.
        if (size < static_cast<std::int32_t>(ImageHeader::kSize)) break;
        position += size;
    }
    return true;
}

void D88Reader::Close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    imageCount_ = 0;
    imagesPastLimit_ = false;
    mediaType_ = -1;
    ForgetFile();
}

void D88Reader::ForgetFile() {
    cachedCount_ = 0;
    cacheSlots_ = 0;
    windowStart_ = 0;
    windowLength_ = 0;
    windowAtEnd_ = false;
    walkStart_ = -1;
}

std::int32_t D88Reader::ImageCount() const { return imageCount_; }

bool D88Reader::ImagesPastLimit() const { return imagesPastLimit_; }

bool D88Reader::SelectImage(std::int32_t index) {
    if (file_ == nullptr) return false;
    imageOffset_ = -1;
    mediaType_ = -1;
    diskSize_ = 0;
    std::memset(diskName_, 0, sizeof diskName_);
    if (index < 0 || index >= imageCount_) return false;

    unsigned char header[ImageHeader::kSize];
    if (ReadAt(imageTable_[index], header, sizeof header) < sizeof header) return false;
    imageOffset_ = imageTable_[index];
    for (std::int32_t t = 0; t < TrackTable::kEntries; ++t) {
        trackTable_[t] =
            ReadLE32(header + ImageHeader::kTrackTableOffset + t * TrackTable::kEntrySize);
    }
    mediaType_ = header[ImageHeader::kMediaTypeOffset];
    diskSize_ = ReadLE32(header + ImageHeader::kDiskSizeOffset);
    for (std::size_t i = 0; i < kDiskNameLength; ++i) {
        const char ch = static_cast<char>(header[ImageHeader::kNameOffset + i]);
        if (ch == '\0') break;
        diskName_[i] = ch;
    }
    return true;
}

void D88Reader::SetSectorRange(std::int32_t first, std::int32_t last) {
    firstSector_ = first;
    lastSector_ = last;
}

std::int32_t D88Reader::MediaType() const { return mediaType_; }

const char* D88Reader::DiskName() const { return diskName_; }

std::int32_t D88Reader::DiskSize() const { return diskSize_; }

bool D88Reader::TrackPresent(std::int32_t track) const { return TrackStart(track) >= 0; }

std::int64_t D88Reader::TrackStart(std::int32_t track) const {
    if (track < 0 || track >= TrackTable::kEntries) return -1;
    const std::int32_t entry = trackTable_[track];
    // Entries of 0 (and, in damaged files, negative ones) mark absent tracks.
    if (entry <= 0 || entry > diskSize_) return -1;
    return static_cast<std::int64_t>(imageOffset_) + entry;
}

std::size_t D88Reader::ReadAt(std::int64_t offset, unsigned char* dest, std::size_t size,
                              bool fill) {
    // Offsets stay far enough below the 64-bit limit that offset + size
    // cannot overflow; every caller asks for at most one window.
    constexpr std::int64_t kLastOffset =
        std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(kWindowSize);
    if (file_ == nullptr || offset < 0 || offset > kLastOffset || size > kWindowSize) return 0;
    const std::int64_t end = offset + static_cast<std::int64_t>(size);
    const std::int64_t windowEnd = windowStart_ + static_cast<std::int64_t>(windowLength_);
    // A window that holds the end of the file answers every read that
    // starts inside it, however far past the end the read would reach.
    const bool inside =
        offset >= windowStart_ && (end <= windowEnd || (windowAtEnd_ && offset <= windowEnd));
    if (!inside && !fill) {
        ++refills_;
        bytesRead_ += size;
        if (!SeekFile(file_, offset, SEEK_SET)) return 0;
        return std::fread(dest, 1, size, file_);
    }
    if (!inside) {
        windowLength_ = 0;
        windowAtEnd_ = false;
        ++refills_;
        bytesRead_ += kWindowSize;
        if (!SeekFile(file_, offset, SEEK_SET)) return 0;
        windowStart_ = offset;
        windowLength_ = std::fread(window_, 1, kWindowSize, file_);
        windowAtEnd_ = windowLength_ < kWindowSize && std::feof(file_) != 0;
    }
    const std::size_t from = static_cast<std::size_t>(offset - windowStart_);
    const std::size_t available = windowLength_ > from ? windowLength_ - from : 0;
    const std::size_t got = size < available ? size : available;
    std::memcpy(dest, window_ + from, got);
    return got;
}

bool D88Reader::ReadHeader(std::int64_t position, std::int64_t step, unsigned char* header) {
    // A header reached by a short step is most likely followed by more in
    // the window from here, so it fills the window. One reached by a step of
    // half a window or more is read alone: headers that far apart would
    // each cost a whole window, for 16 bytes.
    constexpr std::int64_t kLongStep = static_cast<std::int64_t>(kWindowSize / 2);
    if (step < kLongStep)
        return ReadAt(position, header, SectorHeader::kSize) == SectorHeader::kSize;
    if (cacheSlots_ != 0) {
        const std::uint16_t* slot = CacheSlot(position);
        if (*slot != 0) {
            std::memcpy(header, cached_[*slot - 1].bytes, SectorHeader::kSize);
            return true;
        }
    }
    if (ReadAt(position, header, SectorHeader::kSize, false) != SectorHeader::kSize) return false;
    if (cachedCount_ == kMaxCached) return true;
    if (cacheSlots_ == 0) {
        cacheSlots_ = kFirstSlots;
        std::memset(cacheIndex_, 0, cacheSlots_ * sizeof cacheIndex_[0]);
    }
    CachedHeader& entry = cached_[cachedCount_];
    entry.position = position;
    std::memcpy(entry.bytes, header, SectorHeader::kSize);
    ++cachedCount_;
    *CacheSlot(position) = static_cast<std::uint16_t>(cachedCount_);
    if (2 * cachedCount_ > cacheSlots_ && cacheSlots_ < kIndexSlots) {
        cacheSlots_ *= 2;
        std::memset(cacheIndex_, 0, cacheSlots_ * sizeof cacheIndex_[0]);
        for (std::size_t k = 0; k < cachedCount_; ++k)
            *CacheSlot(cached_[k].position) = static_cast<std::uint16_t>(k + 1);
    }
    return true;
}

std::uint16_t* D88Reader::CacheSlot(std::int64_t position) {
    static_assert(kIndexSlots >= 2 * kMaxCached, "the full cache index is at most half full");
    const auto p = static_cast<std::uint64_t>(position);
    const std::size_t mask = cacheSlots_ - 1;
    std::size_t i =
        MixId(static_cast<std::uint32_t>(p) ^ MixId(static_cast<std::uint32_t>(p >> 32))) & mask;
    while (cacheIndex_[i] != 0 && cached_[cacheIndex_[i] - 1].position != position)
        i = (i + 1) & mask;
    return &cacheIndex_[i];
}

inline bool D88Reader::StepWalk(std::int64_t& position, std::int64_t& step, std::int64_t index,
                                std::uint32_t& id, SectorPlace& place, bool& last) {
    // Most headers of a walk lie in the window: they are read in place.
    unsigned char copy[SectorHeader::kSize];
    const unsigned char* header = copy;
    const std::int64_t windowEnd = windowStart_ + static_cast<std::int64_t>(windowLength_);
    if (position >= windowStart_ &&
        position <= windowEnd - static_cast<std::int64_t>(SectorHeader::kSize)) {
        header = window_ + (position - windowStart_);
    } else if (!ReadHeader(position, step, copy)) {
        return false;
    }
    const std::int32_t count = ReadLE16(header + SectorHeader::kCountOffset);
    if (count == 0) return false;
    id = PackId(header[SectorHeader::kCOffset], header[SectorHeader::kHOffset],
                header[SectorHeader::kROffset], header[SectorHeader::kNOffset]);
    place.data = position + static_cast<std::int64_t>(SectorHeader::kSize);
    place.size = ReadLE16(header + SectorHeader::kDataSizeOffset);
    step = static_cast<std::int64_t>(SectorHeader::kSize) + place.size;
    position += step;
    last = index == count - 1;
    return true;
}

std::uint16_t* D88Reader::Slot(std::uint32_t id) {
    // Linear probing from a hash that mixes every bit of the ID into every
    // bit of the slot, so IDs that differ only in C or H spread as evenly as
    // those that differ in R or N. The index is never more than half full,
    // so an empty slot always ends the probe.
    const std::size_t mask = indexSlots_ - 1;
    std::size_t i = MixId(id) & mask;
    ++probes_;
    while (index_[i] != 0 && kept_[index_[i] - 1].id != id) {
        i = (i + 1) & mask;
        ++probes_;
    }
    return &index_[i];
}

bool D88Reader::Keep(std::uint32_t id, const SectorPlace& place) {
    static_assert(kMaxKept <= std::numeric_limits<std::uint16_t>::max(),
                  "an index slot holds the number of any kept ID");
    static_assert(kIndexSlots >= 2 * kMaxKept, "the full index is at most half full");
    std::uint16_t* slot = Slot(id);
    if (*slot != 0) return true;
    if (keptCount_ == kMaxKept) return false;
    kept_[keptCount_] = KeptId{place.data, place.size, id};
    ++keptCount_;
    *slot = static_cast<std::uint16_t>(keptCount_);
    if (2 * keptCount_ > indexSlots_ && indexSlots_ < kIndexSlots) {
        // Twice the slots, and every kept ID put in again: the index only
        // ever touches as many slots as the walk has met IDs.
        indexSlots_ *= 2;
        std::memset(index_, 0, indexSlots_ * sizeof index_[0]);
        for (std::size_t k = 0; k < keptCount_; ++k)
            *Slot(kept_[k].id) = static_cast<std::uint16_t>(k + 1);
    }
    return true;
}

bool D88Reader::FindSector(std::int64_t start, std::uint32_t id, SectorPlace& place) {
    if (start != walkStart_) {
        // A new walk, with an empty table.
        keptCount_ = 0;
        indexSlots_ = kFirstSlots;
        std::memset(index_, 0, indexSlots_ * sizeof index_[0]);
        walkStart_ = start;
        walkPosition_ = start;
        walkStep_ = 0;
        walkIndex_ = 0;
        walkEnded_ = false;
    }
    const std::uint16_t* slot = Slot(id);
    if (*slot != 0) {
        const KeptId& kept = kept_[*slot - 1];
        place = SectorPlace{kept.data, kept.size};
        return true;
    }

    // Go on from where the walk stands. While the table has room, the walk
    // itself moves on and keeps the first place of every ID it meets, so no
    // header is read twice; once it is full, the lookup goes further alone
    // and keeps nothing.
    if (walkEnded_) return false;
    std::int64_t position = walkPosition_;
    std::int64_t step = walkStep_;
    bool shared = true;
    std::uint32_t previous = 0;
    const std::int64_t first = walkIndex_;
    for (std::int64_t i = first;; ++i) {
        std::uint32_t met = 0;
        SectorPlace here{};
        bool last = false;
        const bool read = StepWalk(position, step, i, met, here, last);
        // An ID the header before had is kept already: runs of one ID,
        // as filler headers often are, cost no lookup in the index.
        const bool repeated = read && i > first && met == previous;
        if (shared && !repeated) shared = !read || Keep(met, here);
        previous = met;
        if (shared) {
            walkPosition_ = position;
            walkStep_ = step;
            walkIndex_ = i + 1;
            walkEnded_ = !read || last;
        }
        if (!read) return false;
        if (met == id) {
            place = here;
            return true;
        }
        if (last) return false;
    }
}

std::int32_t D88Reader::ReadSector(std::int32_t track, std::int32_t c, std::int32_t h,
                                   std::int32_t r, std::int32_t n, unsigned char* dest,
                                   std::int32_t max) {
    if (file_ == nullptr) return 0;
    const std::int64_t start = TrackStart(track);
    if (start < 0) return 0;
    // An ID outside the byte range matches no header.
    if (!IsByte(c) || !IsByte(h) || !IsByte(r) || !IsByte(n)) return 0;

    // The walk ends where a header's own count says the track ends, or where
    // the file ends; a header cut short is never looked at.
    SectorPlace place{};
    const std::uint32_t id = PackId(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(h),
                                    static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(n));
    if (!FindSector(start, id, place)) return 0;
    const std::int32_t wanted = place.size < max ? place.size : max;
    if (wanted <= 0) return 0;
    return static_cast<std::int32_t>(ReadAt(place.data, dest, static_cast<std::size_t>(wanted)));
}

std::int32_t D88Reader::ReadRun(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                                std::int32_t n, unsigned char* dest, std::int32_t total) {
    // 128 << n for the size codes whose length fits; a larger code (or a
    // negative one, which matches no sector) asks for the rest in one piece.
    constexpr std::int32_t kLargestShift = 23;
    std::int32_t piece =
        (n >= 0 && n <= kLargestShift) ? (128 << n) : std::numeric_limits<std::int32_t>::max();
    std::int32_t done = 0;
    while (done < total) {
        if (total - done < piece) piece = total - done;
        const std::int32_t got = ReadSector(track, c, h, r, n, dest + done, piece);
        if (got < piece) return done;
        done += piece;
        // A successful read bounds track, c, h and r, so no step overflows.
        NextSector(firstSector_, lastSector_, track, c, h, r);
    }
    return done;
}

std::int32_t D88Reader::ReadTrackIds(std::int32_t track, unsigned char* out,
                                     std::int32_t capacity) {
    if (file_ == nullptr) return 0;
    std::int64_t position = TrackStart(track);
    if (position < 0) return 0;

    std::int32_t written = 0;
    // Room for a whole ID is checked, so a capacity that is not a multiple
    // of 4 never writes past the buffer.
    constexpr std::int32_t kIdSize = 4;
    std::int64_t step = 0;
    for (std::int64_t i = 0; capacity - written >= kIdSize; ++i) {
        unsigned char header[SectorHeader::kSize];
        if (!ReadHeader(position, step, header)) break;
        const std::int32_t count = ReadLE16(header + SectorHeader::kCountOffset);
        const std::int32_t size = ReadLE16(header + SectorHeader::kDataSizeOffset);
        out[written + 0] = header[SectorHeader::kCOffset];
        out[written + 1] = header[SectorHeader::kHOffset];
        out[written + 2] = header[SectorHeader::kROffset];
        out[written + 3] = header[SectorHeader::kNOffset];
        written += kIdSize;
        step = static_cast<std::int64_t>(SectorHeader::kSize) + size;
        position += step;
        if (i == count - 1) break;
    }
    return written;
}

}  // namespace d88
