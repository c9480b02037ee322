#include "d88_reader.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include "file_seek.h"
#include "reader_costs.h"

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

}  // namespace

ReaderCosts& Costs() {
    static ReaderCosts costs;
    return costs;
}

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
    keptCount_ = 0;
    windowStart_ = 0;
    windowLength_ = 0;
    windowAtEnd_ = false;
    viewStart_ = -1;
    walkLength_ = 0;
    walkCount_ = 0;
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
        ++Costs().refills;
        Costs().bytesRead += size;
        if (!SeekFile(file_, offset, SEEK_SET)) return 0;
        return std::fread(dest, 1, size, file_);
    }
    if (!inside) {
        windowLength_ = 0;
        windowAtEnd_ = false;
        ++Costs().refills;
        Costs().bytesRead += kWindowSize;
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

bool D88Reader::InWindow(std::int64_t position) const {
    return position >= windowStart_ && position + static_cast<std::int64_t>(SectorHeader::kSize) <=
                                           windowStart_ + static_cast<std::int64_t>(windowLength_);
}

bool D88Reader::NextHeader(Cursor& at, Header& header) {
    // After a kept header whose successor is known, the walk follows the
    // link: the common step of a walk over headers walked before.
    const std::uint16_t next = at.kept != 0 ? kept_[at.kept - 1].next : 0;
    if (next == 0) return HeaderAt(at.position, at.step, at.kept, header);
    at.kept = next;
    header = kept_[next - 1].header;
    return true;
}

std::int32_t D88Reader::Walk(Cursor& at, std::int32_t met, std::int32_t limit, bool zeroCountEnds) {
    const std::int32_t from = met;
    while (met < limit) {
        Header header{};
        if (!NextHeader(at, header)) break;
        if (zeroCountEnds && header.count == 0) break;
        walkKeys_[met] =
            (static_cast<std::uint64_t>(header.id) << 16) | static_cast<std::uint64_t>(met);
        walkData_[met] = at.position + static_cast<std::int64_t>(SectorHeader::kSize);
        walkSizes_[met] = static_cast<std::uint16_t>(header.size);
        walkCounts_[met] = static_cast<std::uint16_t>(header.count);
        ++met;
        at.step = static_cast<std::int64_t>(SectorHeader::kSize) + header.size;
        at.position += at.step;
        if (met == header.count) break;
    }
    Costs().steps += static_cast<std::uint64_t>(met - from);
    return met;
}

void D88Reader::Walked(std::int32_t length) {
    ReaderCosts& costs = Costs();
    ++costs.walks;
    if (static_cast<std::uint64_t>(length) > costs.longestWalk)
        costs.longestWalk = static_cast<std::uint64_t>(length);
}

bool D88Reader::HeaderAt(std::int64_t position, std::int64_t step, std::uint16_t& kept,
                         Header& header) {
    const std::uint16_t before = kept;
    // Once no more can be kept, a header in the window is read from it
    // without a search: reading it costs nothing.
    const bool room = keptCount_ < kMaxKept;
    kept = room || !InWindow(position) ? FindKept(position) : 0;
    if (kept != 0) {
        header = kept_[kept - 1].header;
    } else {
        // A header reached by a short step is most likely followed by more
        // in the window from here, so it fills the window. One reached by a
        // step of half a window or more is read alone: headers that far
        // apart would each cost a whole window, for 16 bytes.
        constexpr std::int64_t kLongStep = static_cast<std::int64_t>(kWindowSize / 2);
        unsigned char copy[SectorHeader::kSize];
        const unsigned char* bytes = copy;
        if (InWindow(position)) {
            bytes = window_ + (position - windowStart_);
        } else if (ReadAt(position, copy, sizeof copy, step < kLongStep) != sizeof copy) {
            return false;
        }
        header.id = PackId(bytes[SectorHeader::kCOffset], bytes[SectorHeader::kHOffset],
                           bytes[SectorHeader::kROffset], bytes[SectorHeader::kNOffset]);
        header.count = ReadLE16(bytes + SectorHeader::kCountOffset);
        header.size = ReadLE16(bytes + SectorHeader::kDataSizeOffset);
        if (room) kept = Keep(position, header);
    }
    if (before != 0 && kept != 0) kept_[before - 1].next = kept;
    return true;
}

std::uint16_t D88Reader::FindKept(std::int64_t position) {
    std::int32_t from = 0;
    for (std::int32_t run = 1 << 15; run > 0; run >>= 1) {
        if ((keptCount_ & run) == 0) continue;
        // The first of the run at or after `position`.
        std::int32_t low = from;
        std::int32_t high = from + run;
        while (low < high) {
            ++Costs().probes;
            const std::int32_t middle = low + (high - low) / 2;
            if (kept_[keptIndex_[middle] - 1].position < position) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        if (low < from + run && kept_[keptIndex_[low] - 1].position == position)
            return keptIndex_[low];
        from += run;
    }
    return 0;
}

std::uint16_t D88Reader::Keep(std::int64_t position, const Header& header) {
    static_assert(kMaxKept <= std::numeric_limits<std::uint16_t>::max(),
                  "a kept header's number fits in 16 bits");
    kept_[keptCount_] = KeptHeader{position, header, 0};
    const auto number = static_cast<std::uint16_t>(keptCount_ + 1);
    keptIndex_[keptCount_] = number;
    ++keptCount_;
    // The new header is a run of one. While the run before it is as long,
    // the two become one, as a carry does in binary.
    for (std::int32_t run = 1; (keptCount_ & run) == 0; run <<= 1) {
        const std::int32_t first = keptCount_ - 2 * run;
        std::int32_t a = first;
        std::int32_t b = first + run;
        std::int32_t out = 0;
        while (a < first + run && b < keptCount_) {
            const bool left = kept_[keptIndex_[a] - 1].position < kept_[keptIndex_[b] - 1].position;
            mergeScratch_[out++] = left ? keptIndex_[a++] : keptIndex_[b++];
        }
        while (a < first + run) mergeScratch_[out++] = keptIndex_[a++];
        while (b < keptCount_) mergeScratch_[out++] = keptIndex_[b++];
        std::memcpy(keptIndex_ + first, mergeScratch_,
                    static_cast<std::size_t>(out) * sizeof mergeScratch_[0]);
    }
    return number;
}

std::int32_t D88Reader::SortWalk(std::int32_t walked) {
    // A header with the ID of the header before it is never the first of
    // its ID: runs of one ID, as filler headers often are, keep one key.
    std::size_t count = 0;
    for (std::int32_t i = 0; i < walked; ++i) {
        const std::uint64_t key = walkKeys_[i];
        if (count == 0 || (key >> 16) != (walkKeys_[count - 1] >> 16)) walkKeys_[count++] = key;
    }
    // A radix sort of the keys (ID, then position in the walk) by the ID's
    // bytes, one a pass from the lowest, each pass stable: equal IDs stay in
    // the order met. A pass whose digit is the same in every key changes
    // nothing and is left out.
    constexpr std::uint32_t kDigitBits = 8;
    constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
    if (count == 0) return 0;
    std::uint64_t* from = walkKeys_;
    std::uint64_t* to = sortScratch_;
    for (std::uint32_t shift = 16; shift < 48; shift += kDigitBits) {
        std::uint32_t places[kDigits] = {};
        const auto digit = [shift](std::uint64_t key) {
            return static_cast<std::size_t>(key >> shift) & (kDigits - 1);
        };
        for (std::size_t i = 0; i < count; ++i) ++places[digit(from[i])];
        if (places[digit(from[0])] == count) continue;
        std::uint32_t at = 0;
        for (std::uint32_t& place : places) {
            const std::uint32_t here = place;
            place = at;
            at += here;
        }
        for (std::size_t i = 0; i < count; ++i) to[places[digit(from[i])]++] = from[i];
        std::uint64_t* const sorted = to;
        to = from;
        from = sorted;
    }
    if (from != walkKeys_) std::memcpy(walkKeys_, from, count * sizeof from[0]);
    return static_cast<std::int32_t>(count);
}

std::int32_t D88Reader::IndexInWalk(std::int64_t position) {
    // A walk's headers stand ever further on, so its data offsets are sorted.
    const std::int64_t data = position + static_cast<std::int64_t>(SectorHeader::kSize);
    std::int32_t low = 0;
    std::int32_t high = walkLength_;
    while (low < high) {
        ++Costs().probes;
        const std::int32_t middle = low + (high - low) / 2;
        if (walkData_[middle] < data) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < walkLength_ && walkData_[low] == data ? low : -1;
}

bool D88Reader::Join(std::int32_t index, std::int32_t shift) {
    // Header j of the last walk is header j + shift of the new one: it ends
    // the new walk by its count, or at the new walk's cap.
    const std::int32_t cap = kMaxWalk - shift;
    bool ended = false;
    std::int32_t j = index + 1;
    for (; !ended && j < walkLength_ && j < cap; ++j) ended = walkCounts_[j] == j + shift + 1;
    ended = ended || j == cap;
    // Where the last walk ended by its own count or cap, the new one goes
    // on past it; at a count of 0 or a header cut short, both end.
    const bool lastEndedOnItsOwn =
        walkLength_ == kMaxWalk || walkCounts_[walkLength_ - 1] == walkLength_;
    if (!ended && lastEndedOnItsOwn) return false;
    Costs().steps += static_cast<std::uint64_t>(j - index - 1);
    joinFrom_ = index + 1;
    joinTo_ = j;
    Walked(j + shift);
    return true;
}

void D88Reader::Enter(std::int64_t start) {
    viewStart_ = start;
    leadCount_ = 0;
    joinFrom_ = 0;
    joinTo_ = 0;
    Cursor at{start, 0, 0};
    bool ended = false;
    // Once the walk has met the sorted one and cannot join it, it never can.
    bool joinable = walkLength_ > 0;
    while (!ended && leadCount_ < kLead) {
        Header header{};
        if (!NextHeader(at, header) || header.count == 0) {
            ended = true;
            break;
        }
        ++Costs().steps;
        leadIds_[leadCount_] = header.id;
        leadData_[leadCount_] = at.position + static_cast<std::int64_t>(SectorHeader::kSize);
        leadSizes_[leadCount_] = static_cast<std::uint16_t>(header.size);
        leadCounts_[leadCount_] = static_cast<std::uint16_t>(header.count);
        const std::int32_t met = ++leadCount_;
        ended = met == header.count;
        if (ended) break;
        // A header of the last sorted walk: from here on the two walks meet
        // the same headers, so that walk's sorted IDs serve for the rest.
        const std::int32_t index = joinable ? IndexInWalk(at.position) : -1;
        if (index >= 0 && Join(index, met - 1 - index)) return;
        joinable = joinable && index < 0;
        at.step = static_cast<std::int64_t>(SectorHeader::kSize) + header.size;
        at.position += at.step;
    }
    if (ended) {
        Walked(leadCount_);
        return;
    }
    // A longer walk that joins no sorted one: walked whole and sorted, it
    // takes the place of the last.
    for (std::int32_t i = 0; i < leadCount_; ++i) {
        walkKeys_[i] =
            (static_cast<std::uint64_t>(leadIds_[i]) << 16) | static_cast<std::uint64_t>(i);
        walkData_[i] = leadData_[i];
        walkSizes_[i] = leadSizes_[i];
        walkCounts_[i] = leadCounts_[i];
    }
    walkLength_ = Walk(at, leadCount_, kMaxWalk, true);
    walkCount_ = SortWalk(walkLength_);
    Costs().sorted += static_cast<std::uint64_t>(walkLength_);
    Walked(walkLength_);
    leadCount_ = 0;
    joinTo_ = walkLength_;
}

bool D88Reader::FindSector(std::int64_t start, std::uint32_t id, std::int64_t& data,
                           std::int32_t& size) {
    if (start != viewStart_) Enter(start);
    for (std::int32_t i = 0; i < leadCount_; ++i) {
        ++Costs().probes;
        if (leadIds_[i] != id) continue;
        data = leadData_[i];
        size = leadSizes_[i];
        return true;
    }
    if (joinFrom_ >= joinTo_) return false;
    // The first key of the ID from the joined header on: its first
    // position there. A run of one ID keeps only its first key, so one
    // that starts before joinFrom_ is met in the lead.
    const std::uint64_t first =
        (static_cast<std::uint64_t>(id) << 16) | static_cast<std::uint64_t>(joinFrom_);
    std::int32_t low = 0;
    std::int32_t high = walkCount_;
    while (low < high) {
        ++Costs().probes;
        const std::int32_t middle = low + (high - low) / 2;
        if (walkKeys_[middle] < first) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == walkCount_ || (walkKeys_[low] >> 16) != id) return false;
    const auto at = static_cast<std::int32_t>(walkKeys_[low] & 0xFFFF);
    if (at >= joinTo_) return false;
    data = walkData_[at];
    size = walkSizes_[at];
    return true;
}

std::int32_t D88Reader::ReadSector(std::int32_t track, std::int32_t c, std::int32_t h,
                                   std::int32_t r, std::int32_t n, unsigned char* dest,
                                   std::int32_t max) {
    if (file_ == nullptr) return 0;
    const std::int64_t start = TrackStart(track);
    if (start < 0) return 0;
    // An ID outside the byte range matches no header.
    if (!IsByte(c) || !IsByte(h) || !IsByte(r) || !IsByte(n)) return 0;

    // The walk ends where a header's own count says the track ends, where
    // a count of 0 stands, after 65,536 headers, or where the file ends; a
    // header cut short is never looked at.
    const std::uint32_t id = PackId(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(h),
                                    static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(n));
    std::int64_t data = 0;
    std::int32_t size = 0;
    if (!FindSector(start, id, data, size)) return 0;
    const std::int32_t wanted = size < max ? size : max;
    if (wanted <= 0) return 0;
    return static_cast<std::int32_t>(ReadAt(data, dest, static_cast<std::size_t>(wanted)));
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
    const std::int64_t start = TrackStart(track);
    if (start < 0) return 0;

    // Room for a whole ID is checked, so a capacity that is not a multiple
    // of 4 never writes past the buffer. A count of 0 does not end the
    // listing; a header's own count, 65,536 headers, or the file's end do.
    constexpr std::int32_t kIdSize = 4;
    const std::int32_t room = capacity < 0 ? 0 : capacity / kIdSize;
    Cursor at{start, 0, 0};
    const std::int32_t met = Walk(at, 0, room < kMaxWalk ? room : kMaxWalk, false);
    Walked(met);
    // The walk's arrays now hold this listing.
    viewStart_ = -1;
    walkLength_ = 0;
    walkCount_ = 0;
    for (std::int32_t i = 0; i < met; ++i) {
        const auto id = static_cast<std::uint32_t>(walkKeys_[i] >> 16);
        out[kIdSize * i + 0] = static_cast<unsigned char>(id >> 24);
        out[kIdSize * i + 1] = static_cast<unsigned char>(id >> 16);
        out[kIdSize * i + 2] = static_cast<unsigned char>(id >> 8);
        out[kIdSize * i + 3] = static_cast<unsigned char>(id);
    }
    return kIdSize * met;
}

}  // namespace d88
