/*
 * Turns file positions into numbered, decoded sector headers, and serves plain byte reads through
 * the same window. At first asks Find whether a position is held; if not, it takes the 16 bytes
 * from the window, a new fill or a direct read, and stores the outcome under the next number,
 * failures included. Fills note what they read in filled_, which later fills for headers consult,
 * and fileEnd_ spares reads past the end once one has come up short. All of this state belongs to
 * one stream, so Reset must come before work on another.
 */
#include "header_source.h"

#include <cstring>

#include "d88_reader.h"
#include "file_seek.h"

namespace d88 {

namespace {

// A header reached by a step of half a window or more is read alone: the
// header after it may be as far on, and a whole window for 16 bytes would
// read the file many times over.
constexpr std::int64_t kLongStep = static_cast<std::int64_t>(HeaderSource::kWindowSize / 2);

std::uint32_t PackId(const unsigned char* bytes) {
    // Each byte is widened before its shift, since 0x80 or more moved up 24 places would not fit
    // an int. C 1, H 0, R 3, N 2 gives 0x01000302.
    return (static_cast<std::uint32_t>(bytes[SectorHeader::kCOffset]) << 24) |
           (static_cast<std::uint32_t>(bytes[SectorHeader::kHOffset]) << 16) |
           (static_cast<std::uint32_t>(bytes[SectorHeader::kROffset]) << 8) |
           static_cast<std::uint32_t>(bytes[SectorHeader::kNOffset]);
}

}  // namespace

void HeaderSource::Reset(std::FILE* file) {
    // The stream held until now is only let go, not closed.
    file_ = file;
    windowStart_ = 0;
    windowLength_ = 0;
    windowAtEnd_ = false;
    filled_.Free();
    fileEnd_ = -1;
    // Bits are set only when a header is stored, so with none held the table is already clear. The
    // test needs the old count and so stands before headers_ is freed.
    if (headers_.size > 0) std::memset(seen_, 0, sizeof seen_);
    headers_.Free();
    ends_.Free();
    positions_.Free();
    overBudget_ = false;
}

bool HeaderSource::InWindow(std::int64_t offset, std::size_t size) const {
    const std::int64_t end = offset + static_cast<std::int64_t>(size);
    const std::int64_t windowEnd = windowStart_ + static_cast<std::int64_t>(windowLength_);
    // A window that holds the end of the file answers every read that
    // starts inside it, however far past the end the read would reach.
    return offset >= windowStart_ && (end <= windowEnd || (windowAtEnd_ && offset <= windowEnd));
}

std::size_t HeaderSource::ReadDirect(std::int64_t offset, unsigned char* dest, std::size_t size,
                                     ReadEnd& end) {
    ++costs_.fileReads;
    costs_.bytesRead += size;
    bool error = false;
    const std::size_t got = ReadFileAt(file_, offset, dest, size, error);
    if (got < size) {
        end = error ? ReadEnd::kError : ReadEnd::kShort;
        // A read that starts beyond the end gets 0 bytes and puts fileEnd_ at its own offset, so
        // the value may lie above the true size until a short read at a lower offset brings it
        // down.
        if (!error) fileEnd_ = offset + static_cast<std::int64_t>(got);
    }
    return got;
}

bool HeaderSource::Fill(std::int64_t offset, std::size_t least, bool again, ReadEnd& end) {
    std::int64_t limit = offset + static_cast<std::int64_t>(kWindowSize);
    if (!again) {
        // Only the bytes between the range filled before `offset` and the
        // next one after it.
        const std::size_t next = FilledUpTo(offset);
        if (next > 0 && filled_[next - 1].to > offset) return false;
        if (next < filled_.size && filled_[next].from < limit) limit = filled_[next].from;
        // With a range noted from 20,000 on, a fill at 1,000 stops there and takes 19,000 bytes;
        // at 19,990 only 10 are left, too few for a header, and the window stays as it was.
        if (static_cast<std::size_t>(limit - offset) < least) return false;
    }
    // Comes after the test against `least`, so a fill close to the end of the file goes ahead even
    // when fewer bytes remain.
    if (fileEnd_ >= 0 && limit > fileEnd_) limit = fileEnd_ > offset ? fileEnd_ : offset;
    const auto length = static_cast<std::size_t>(limit - offset);

    windowLength_ = 0;
    windowAtEnd_ = false;
    ++costs_.fileReads;
    costs_.bytesRead += length;
    bool error = false;
    windowStart_ = offset;
    windowLength_ = ReadFileAt(file_, offset, window_, length, error);
    if (windowLength_ < length) {
        windowAtEnd_ = !error;
        end = error ? ReadEnd::kError : ReadEnd::kShort;
        if (!error) fileEnd_ = offset + static_cast<std::int64_t>(windowLength_);
    }
    // A fill cut at fileEnd_ receives all it asked for, so no short read reveals that the window
    // reaches the end.
    windowAtEnd_ = windowAtEnd_ || (fileEnd_ >= 0 && limit == fileEnd_);
    Record(offset, offset + static_cast<std::int64_t>(windowLength_));
    return true;
}

// Binary search over ranges sorted by start. With 0-100 and 200-300 noted, offset 150 gives 1 and
// 200 gives 2: the range before the result is the only one that can hold the offset, and the
// result is where a new range belongs.
std::size_t HeaderSource::FilledUpTo(std::int64_t offset) const {
    std::size_t low = 0;
    std::size_t high = filled_.size;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (filled_[middle].from <= offset) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

void HeaderSource::Record(std::int64_t from, std::int64_t to) {
    if (from >= to) return;
    // Joined with every range it touches.
    std::size_t at = FilledUpTo(from);
    if (at > 0 && filled_[at - 1].to >= from) {
        --at;
        from = filled_[at].from;
        if (filled_[at].to > to) to = filled_[at].to;
        filled_.Erase(at);
    }
    // Noting 100-200 between 0-100 and 200-300 first takes in the left range, then the right one
    // here, and leaves the single range 0-300.
    while (at < filled_.size && filled_[at].from <= to) {
        if (filled_[at].to > to) to = filled_[at].to;
        filled_.Erase(at);
    }
    if (filled_.size < kMaxFilled) filled_.Insert(at, Range{from, to});
}

std::size_t HeaderSource::ReadAt(std::int64_t offset, unsigned char* dest, std::size_t size,
                                 ReadEnd& end) {
    if (file_ == nullptr || offset < 0 || offset >= kPositionLimit || size > kWindowSize) {
        end = ReadEnd::kShort;
        return 0;
    }
    // Past the end of the file nothing is there to read.
    if (fileEnd_ >= 0 && offset >= fileEnd_) {
        end = ReadEnd::kShort;
        return 0;
    }
    if (!InWindow(offset, size)) Fill(offset, size, true, end);
    const auto from = static_cast<std::size_t>(offset - windowStart_);
    // An offset exactly at the end of the window gives 0 here.
    const std::size_t available = windowLength_ > from ? windowLength_ - from : 0;
    const std::size_t got = size < available ? size : available;
    if (got < size && end == ReadEnd::kNone) end = ReadEnd::kShort;
    std::memcpy(dest, window_ + from, got);
    return got;
}

namespace {

std::size_t SeenBit(std::int64_t position, std::size_t bits) {
    // A multiplicative spread of the position over the bits.
    constexpr std::uint64_t kSpread = 0x9E3779B97F4A7C15u;
    // Masking with bits - 1 needs `bits` to be a power of two.
    return static_cast<std::size_t>((static_cast<std::uint64_t>(position) * kSpread) >> 40) &
           (bits - 1);
}

}  // namespace

std::uint32_t HeaderSource::Find(std::int64_t position) {
    const std::size_t bit = SeenBit(position, kSeenBits);
    if ((seen_[bit / 8] & (1u << (bit % 8))) == 0) return kNone;
    // With number 0 in the low 24 bits this is the smallest key the position can have, so the
    // first key not below it belongs to the position if any does. Position 0x2B0 with number 5 is
    // held as 0x2B0000005.
    const std::uint64_t key = static_cast<std::uint64_t>(position) << kNumberBits;
    const std::uint64_t found = positions_.LowerBound(key, costs_.steps);
    if (found == SortedRuns::kNone || (found >> kNumberBits) != (key >> kNumberBits)) return kNone;
    return static_cast<std::uint32_t>(found & ((std::uint64_t{1} << kNumberBits) - 1));
}

std::uint32_t HeaderSource::At(std::int64_t position, std::int64_t step, ReadEnd& end) {
    static_assert(kMaxHeaders < (1u << kNumberBits), "a header's number fits its key");
    if (file_ == nullptr || position < 0 || position >= kPositionLimit) {
        end = ReadEnd::kShort;
        return kNone;
    }
    std::uint32_t number = Find(position);
    if (number == kNone) {
        // Only new positions meet the budget; held ones are still answered once it is spent.
        if (headers_.size >= kMaxHeaders) {
            overBudget_ = true;
            end = ReadEnd::kOverBudget;
            return kNone;
        }
        unsigned char copy[SectorHeader::kSize];
        const unsigned char* bytes = copy;
        ReadEnd cut = ReadEnd::kNone;
        std::size_t got = SectorHeader::kSize;
        // InWindow also accepts a read that runs past the end of the file, so the second test
        // makes sure all 16 bytes are there.
        if (InWindow(position, SectorHeader::kSize) &&
            position + static_cast<std::int64_t>(SectorHeader::kSize) <=
                windowStart_ + static_cast<std::int64_t>(windowLength_)) {
            bytes = window_ + (position - windowStart_);
        } else if (fileEnd_ >= 0 && position >= fileEnd_) {
            got = 0;
        } else if (step >= kLongStep || !Fill(position, sizeof copy, false, cut)) {
            // Bytes another fill has read pass through the window only once.
            got = ReadDirect(position, copy, sizeof copy, cut);
        } else {
            got = ReadAt(position, copy, sizeof copy, cut);
        }
        ++costs_.headersRead;
        number = static_cast<std::uint32_t>(headers_.size);
        Header header{position, 0, 0, 0};
        if (got == SectorHeader::kSize) {
            header.id = PackId(bytes);
            header.count = static_cast<std::uint16_t>(ReadLE16(bytes + SectorHeader::kCountOffset));
            header.size =
                static_cast<std::uint16_t>(ReadLE16(bytes + SectorHeader::kDataSizeOffset));
            // The fill may have met the end of the file after these 16 bytes: in a 1,000-byte file
            // a fill at 0 asks for 65,536 and reports kShort, yet the header at 0 is complete.
            cut = ReadEnd::kNone;
        } else if (cut == ReadEnd::kNone) {
            cut = ReadEnd::kShort;
        }
        // Cut headers are stored too, with zero fields, so a second visit gets the same answer
        // without a read. headers_ and ends_ grow together, as one number indexes both.
        headers_.Push(header);
        ends_.Push(cut);
        positions_.Add((static_cast<std::uint64_t>(position) << kNumberBits) | number,
                       costs_.steps);
        const std::size_t bit = SeenBit(position, kSeenBits);
        seen_[bit / 8] = static_cast<unsigned char>(seen_[bit / 8] | (1u << (bit % 8)));
    }
    if (ends_[number] != ReadEnd::kNone) {
        end = ends_[number];
        return kNone;
    }
    return number;
}

std::size_t HeaderSource::HeldBytes() const {
    // The window and the bits are fixed parts of the object, 131,072 bytes even when no header is
    // held.
    return sizeof window_ + sizeof seen_ + headers_.HeldBytes() + ends_.HeldBytes() +
           positions_.HeldBytes() + filled_.HeldBytes();
}

}  // namespace d88
