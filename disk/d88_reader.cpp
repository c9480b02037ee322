#include "d88_reader.h"

#include <cstring>
#include <limits>

std::int32_t ReadLE16(const unsigned char* p) {
    return static_cast<std::int32_t>(p[0]) |
           (static_cast<std::int32_t>(p[1]) << 8);
}

std::int32_t ReadLE32(const unsigned char* p) {
    const std::uint32_t u = static_cast<std::uint32_t>(p[0]) |
                            (static_cast<std::uint32_t>(p[1]) << 8) |
                            (static_cast<std::uint32_t>(p[2]) << 16) |
                            (static_cast<std::uint32_t>(p[3]) << 24);
    // Two's complement without relying on the implementation's conversion.
    if (u <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return static_cast<std::int32_t>(u);
    return static_cast<std::int32_t>(u - 0x80000000u) +
           std::numeric_limits<std::int32_t>::min();
}

namespace {

bool IdMatches(const unsigned char* header, std::int32_t c, std::int32_t h,
               std::int32_t r, std::int32_t n) {
    return header[SectorHeader::kCOffset] == c &&
           header[SectorHeader::kHOffset] == h &&
           header[SectorHeader::kROffset] == r &&
           header[SectorHeader::kNOffset] == n;
}

}  // namespace

D88Reader::~D88Reader() { Close(); }

bool D88Reader::Open(const char* name) {
    if (name == nullptr) {
        Close();
        return true;
    }
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) return false;
    Close();
    file_ = file;

    std::int32_t position = 0;
    imageCount_ = 0;
    while (imageCount_ < kMaxImages) {
        unsigned char header[ImageHeader::kSize];
        if (ReadAt(position, header, sizeof header) < sizeof header) break;
        imageTable_[imageCount_++] = position;
        const std::int32_t size = ReadLE32(header + ImageHeader::kDiskSizeOffset);
        // A size that cannot hold its own header, or that leads past the
        // 32-bit range, leaves no place where a further image could start.
        if (size < static_cast<std::int32_t>(ImageHeader::kSize)) break;
        if (size > std::numeric_limits<std::int32_t>::max() - position) break;
        position += size;
    }
    return true;
}

void D88Reader::Close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    imageCount_ = 0;
    mediaType_ = -1;
}

std::int32_t D88Reader::ImageCount() const { return imageCount_; }

bool D88Reader::SelectImage(std::int32_t index) {
    if (file_ == nullptr) return false;
    imageOffset_ = -1;
    mediaType_ = -1;
    diskSize_ = 0;
    std::memset(diskName_, 0, sizeof diskName_);
    if (index < 0 || index >= imageCount_) return false;

    unsigned char header[ImageHeader::kSize];
    if (ReadAt(imageTable_[index], header, sizeof header) < sizeof header)
        return false;
    imageOffset_ = imageTable_[index];
    for (std::int32_t t = 0; t < TrackTable::kEntries; ++t) {
        trackTable_[t] = ReadLE32(header + ImageHeader::kTrackTableOffset +
                                  t * TrackTable::kEntrySize);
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

std::int64_t D88Reader::TrackStart(std::int32_t track) const {
    if (track < 0 || track >= TrackTable::kEntries) return -1;
    const std::int32_t entry = trackTable_[track];
    // Entries of 0 (and, in damaged files, negative ones) mark absent tracks.
    if (entry <= 0 || entry > diskSize_) return -1;
    return static_cast<std::int64_t>(imageOffset_) + entry;
}

std::size_t D88Reader::ReadAt(std::int64_t offset, unsigned char* dest,
                              std::size_t size) {
    if (file_ == nullptr || offset < 0 ||
        offset > std::numeric_limits<long>::max())
        return 0;
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return 0;
    return std::fread(dest, 1, size, file_);
}

std::int32_t D88Reader::ReadSector(std::int32_t track, std::int32_t c,
                                   std::int32_t h, std::int32_t r,
                                   std::int32_t n, unsigned char* dest,
                                   std::int32_t max) {
    if (file_ == nullptr) return 0;
    std::int64_t position = TrackStart(track);
    if (position < 0) return 0;

    // The walk ends where a header's own count says the track ends, or where
    // the file ends; a header cut short is never looked at.
    for (std::int64_t i = 0;; ++i) {
        unsigned char header[SectorHeader::kSize];
        if (ReadAt(position, header, sizeof header) < sizeof header) return 0;
        const std::int32_t count = ReadLE16(header + SectorHeader::kCountOffset);
        const std::int32_t size = ReadLE16(header + SectorHeader::kDataSizeOffset);
        if (count == 0) return 0;
        position += SectorHeader::kSize;
        if (IdMatches(header, c, h, r, n)) {
            const std::int32_t wanted = size < max ? size : max;
            if (wanted <= 0) return 0;
            return static_cast<std::int32_t>(
                ReadAt(position, dest, static_cast<std::size_t>(wanted)));
        }
        position += size;
        if (i == count - 1) return 0;
    }
}

std::int32_t D88Reader::ReadRun(std::int32_t track, std::int32_t c,
                                std::int32_t h, std::int32_t r, std::int32_t n,
                                unsigned char* dest, std::int32_t total) {
    // 128 << n for the size codes whose length fits; a larger code (or a
    // negative one, which matches no sector) asks for the rest in one piece.
    constexpr std::int32_t kLargestShift = 23;
    std::int32_t piece = (n >= 0 && n <= kLargestShift)
                             ? (128 << n)
                             : std::numeric_limits<std::int32_t>::max();
    std::int32_t done = 0;
    while (done < total) {
        if (total - done < piece) piece = total - done;
        const std::int32_t got = ReadSector(track, c, h, r, n, dest + done, piece);
        if (got < piece) return done;
        done += piece;
        // A successful read bounds track, c, h and r, so no step overflows.
        if (r == lastSector_) {
            ++track;
            if (h == 0) {
                h = 1;
            } else {
                h = 0;
                ++c;
            }
            r = firstSector_;
        } else {
            ++r;
        }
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
    for (std::int64_t i = 0; capacity - written >= kIdSize; ++i) {
        unsigned char header[SectorHeader::kSize];
        if (ReadAt(position, header, sizeof header) < sizeof header) break;
        const std::int32_t count = ReadLE16(header + SectorHeader::kCountOffset);
        const std::int32_t size = ReadLE16(header + SectorHeader::kDataSizeOffset);
        out[written + 0] = header[SectorHeader::kCOffset];
        out[written + 1] = header[SectorHeader::kHOffset];
        out[written + 2] = header[SectorHeader::kROffset];
        out[written + 3] = header[SectorHeader::kNOffset];
        written += kIdSize;
        position += SectorHeader::kSize + size;
        if (i == count - 1) break;
    }
    return written;
}
