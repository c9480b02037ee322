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

LookupStatus StatusOf(TrackIndex::End end) {
    switch (end) {
        case TrackIndex::End::kShort:
            return LookupStatus::kShortRead;
        case TrackIndex::End::kError:
            return LookupStatus::kReadError;
        case TrackIndex::End::kOverBudget:
            return LookupStatus::kOverBudget;
        default:
            return LookupStatus::kNoSuchId;
    }
}

}  // namespace

D88Reader::D88Reader() : source_(costs_), index_(source_, costs_) {}

D88Reader::~D88Reader() {
    Close();
    view_.hops.Free();
    listing_.hops.Free();
}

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
    source_.Reset(file);

    // Each size is at most 2 GiB - 1, so the positions of the 64 images and
    // the one after them stay below 128 GiB.
    std::int64_t position = 0;
    imageCount_ = 0;
    for (;;) {
        unsigned char header[ImageHeader::kSize];
        ReadEnd end = ReadEnd::kNone;
        if (source_.ReadAt(position, header, sizeof header, end) < sizeof header) break;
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
    if (source_.File() != nullptr) std::fclose(source_.File());
    source_.Reset(nullptr);
    index_.Reset();
    viewStart_ = -1;
    imageCount_ = 0;
    imagesPastLimit_ = false;
    mediaType_ = -1;
}

std::int32_t D88Reader::ImageCount() const { return imageCount_; }

bool D88Reader::ImagesPastLimit() const { return imagesPastLimit_; }

bool D88Reader::SelectImage(std::int32_t index) {
    if (source_.File() == nullptr) return false;
    imageOffset_ = -1;
    mediaType_ = -1;
    diskSize_ = 0;
    std::memset(diskName_, 0, sizeof diskName_);
    if (index < 0 || index >= imageCount_) return false;

    unsigned char header[ImageHeader::kSize];
    ReadEnd end = ReadEnd::kNone;
    if (source_.ReadAt(imageTable_[index], header, sizeof header, end) < sizeof header)
        return false;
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

LookupStatus D88Reader::LastStatus() const { return status_; }

bool D88Reader::OverBudget() const { return source_.OverBudget(); }

const ReaderCosts& D88Reader::Costs() const { return costs_; }

std::size_t D88Reader::HeldBytes() const {
    return source_.HeldBytes() + index_.HeldBytes() + view_.hops.HeldBytes() +
           listing_.hops.HeldBytes();
}

std::int64_t D88Reader::TrackStart(std::int32_t track) const {
    if (track < 0 || track >= TrackTable::kEntries) return -1;
    const std::int32_t entry = trackTable_[track];
    // Entries of 0 (and, in damaged files, negative ones) mark absent tracks.
    if (entry <= 0 || entry > diskSize_) return -1;
    return static_cast<std::int64_t>(imageOffset_) + entry;
}

bool D88Reader::FindSector(std::int64_t start, std::uint32_t id, std::int64_t& data,
                           std::int32_t& size) {
    // A run of lookups on one track walks it once.
    if (start != viewStart_) {
        index_.Begin(start, kMaxWalk, true, view_);
        viewStart_ = start;
    }
    const std::uint32_t found = index_.Find(view_, id);
    if (found == HeaderSource::kNone) {
        status_ = StatusOf(view_.end);
        return false;
    }
    const HeaderSource::Header& header = source_[found];
    data = header.position + static_cast<std::int64_t>(SectorHeader::kSize);
    size = header.size;
    return true;
}

std::int32_t D88Reader::ReadSector(std::int32_t track, std::int32_t c, std::int32_t h,
                                   std::int32_t r, std::int32_t n, unsigned char* dest,
                                   std::int32_t max) {
    status_ = LookupStatus::kAbsentTrack;
    if (source_.File() == nullptr) return 0;
    const std::int64_t start = TrackStart(track);
    if (start < 0) return 0;
    // An ID outside the byte range matches no header.
    status_ = LookupStatus::kNoSuchId;
    if (!IsByte(c) || !IsByte(h) || !IsByte(r) || !IsByte(n)) return 0;

    // The walk ends where a header's own count says the track ends, where
    // a count of 0 stands, after 65,536 headers, or where the file ends; a
    // header cut short is never looked at.
    const std::uint32_t id = PackId(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(h),
                                    static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(n));
    std::int64_t data = 0;
    std::int32_t size = 0;
    if (!FindSector(start, id, data, size)) return 0;
    status_ = LookupStatus::kFound;
    const std::int32_t wanted = size < max ? size : max;
    if (wanted <= 0) return 0;
    ReadEnd end = ReadEnd::kNone;
    const std::size_t got = source_.ReadAt(data, dest, static_cast<std::size_t>(wanted), end);
    if (got < static_cast<std::size_t>(wanted))
        status_ = end == ReadEnd::kError ? LookupStatus::kReadError : LookupStatus::kShortRead;
    return static_cast<std::int32_t>(got);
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
    if (source_.File() == nullptr) return 0;
    const std::int64_t start = TrackStart(track);
    if (start < 0) return 0;

    // Room for a whole ID is checked, so a capacity that is not a multiple
    // of 4 never writes past the buffer. A count of 0 does not end the
    // listing; a header's own count, 65,536 headers, or the file's end do.
    constexpr std::int32_t kIdSize = 4;
    const auto room = static_cast<std::uint32_t>(capacity < 0 ? 0 : capacity / kIdSize);
    index_.Begin(start, room < kMaxWalk ? room : kMaxWalk, false, listing_);
    index_.Finish(listing_);
    std::int32_t written = 0;
    for (std::size_t i = 0; i < listing_.hops.size; ++i) {
        const TrackIndex::Hop& hop = listing_.hops[i];
        for (std::uint32_t o = hop.from; o < hop.to; ++o) {
            const std::uint32_t id = source_[index_.HeaderOf(hop.stretch, o)].id;
            out[written + 0] = static_cast<unsigned char>(id >> 24);
            out[written + 1] = static_cast<unsigned char>(id >> 16);
            out[written + 2] = static_cast<unsigned char>(id >> 8);
            out[written + 3] = static_cast<unsigned char>(id);
            written += kIdSize;
        }
    }
    return written;
}

}  // namespace d88
