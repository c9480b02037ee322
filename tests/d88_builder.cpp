#include "d88_builder.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace d88test {

namespace {

constexpr std::size_t kHeaderSize = 0x2B0;
constexpr std::size_t kSectorHeaderSize = 16;
constexpr int kTracks = 164;

void PutLE16(Bytes& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutLE32(Bytes& out, std::size_t at, std::uint32_t v) {
    PutLE16(out, at, v & 0xFFFF);
    PutLE16(out, at + 2, v >> 16);
}

// Appends the track's sectors to `out` as they are stored in an image.
void PutTrack(Bytes& out, const Track& track) {
    const std::size_t count = track.sectors.size();
    for (const Sector& s : track.sectors) {
        const std::size_t at = out.size();
        out.resize(at + kSectorHeaderSize, 0);
        out[at + 0] = s.c;
        out[at + 1] = s.h;
        out[at + 2] = s.r;
        out[at + 3] = s.n;
        PutLE16(out, at + 4, s.count.value_or(static_cast<std::uint16_t>(count)));
        PutLE16(out, at + 14, s.dataSize.value_or(static_cast<std::uint16_t>(s.data.size())));
        out.insert(out.end(), s.data.begin(), s.data.end());
    }
}

Bytes BuildOne(const Image& image) {
    Bytes out(kHeaderSize, 0);
    std::memcpy(out.data(), image.name.data(), std::min<std::size_t>(image.name.size(), 17));
    out[27] = image.mediaType;

    std::uint32_t table[kTracks] = {};
    for (const auto& [index, track] : image.tracks) {
        table[index] = static_cast<std::uint32_t>(out.size());
        PutTrack(out, track);
    }
    for (const auto& [index, target] : image.alias) table[index] = table[target];
    for (const auto& [index, value] : image.entries)
        table[index] = static_cast<std::uint32_t>(value);
    for (int t = 0; t < kTracks; ++t) PutLE32(out, 32 + 4 * static_cast<std::size_t>(t), table[t]);
    PutLE32(
        out, 28,
        static_cast<std::uint32_t>(image.diskSize.value_or(static_cast<std::int32_t>(out.size()))));
    return out;
}

}  // namespace

Bytes Build(const std::vector<Image>& images) {
    Bytes file;
    for (const Image& image : images) {
        const Bytes one = BuildOne(image);
        file.insert(file.end(), one.begin(), one.end());
    }
    return file;
}

Bytes BuildTrack(const Track& track) {
    Bytes out;
    PutTrack(out, track);
    return out;
}

void SparseFile::Put(std::int64_t offset, Bytes bytes) {
    size = std::max(size, offset + static_cast<std::int64_t>(bytes.size()));
    pieces.push_back(Piece{offset, std::move(bytes)});
}

Bytes SectorData(int seed, int track, int r, std::size_t size) {
    Bytes data(size);
    std::uint32_t x = 2166136261u ^ static_cast<std::uint32_t>(seed * 1000003 + track * 257 + r);
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = static_cast<std::uint8_t>(x >> 24);
    }
    // Bytes that a text-mode stream would alter, away from the signature.
    const std::uint8_t fragile[] = {0x0D, 0x0A, 0x1A, 0x0A};
    for (std::size_t i = 0; i < sizeof fragile && 32 + i < size; ++i) data[32 + i] = fragile[i];
    return data;
}

Track MakeTrack(int seed, int track, int first, int last, std::size_t size) {
    Track t;
    for (int r = first; r <= last; ++r) {
        Sector s;
        s.c = static_cast<std::uint8_t>(track / 2);
        s.h = static_cast<std::uint8_t>(track % 2);
        s.r = static_cast<std::uint8_t>(r);
        s.n = 1;
        s.data = SectorData(seed, track, r, size);
        t.sectors.push_back(s);
    }
    return t;
}

Image Make2DImage(int seed, const std::string& name) {
    Image image;
    image.name = name;
    for (int t = 0; t < 80; ++t) image.tracks[t] = MakeTrack(seed, t, 1, 16);
    return image;
}

const char kSystemSignature[] = "- Quenrod -  Sys ";

void PutSignature(Image& image) {
    for (Sector& s : image.tracks.at(0).sectors) {
        if (s.c == 0 && s.h == 0 && s.r == 1 && s.n == 1)
            std::memcpy(s.data.data() + 1, kSystemSignature, 17);
    }
}

SparseFile LeadIntoRegion(int images) {
    constexpr auto kHeader = static_cast<std::int64_t>(kHeaderSize);
    constexpr auto kSector = static_cast<std::int64_t>(kSectorHeaderSize);
    constexpr std::int64_t kImageSize = kHeader + 2 * kSector;
    const std::int64_t region = images * kImageSize;
    SparseFile file;
    for (int i = 0; i < images; ++i) {
        const std::int64_t at = i * kImageSize;
        Image image;
        image.name = "LEAD";
        for (int lead = 0; lead < 2; ++lead) {
            Sector s;
            s.c = s.h = s.r = s.n = static_cast<std::uint8_t>(0xE0 + lead);
            s.count = 65535;
            const std::int64_t data = at + kHeader + (lead + 1) * kSector;
            s.dataSize = static_cast<std::uint16_t>(region - data);
            image.tracks[lead].sectors.push_back(s);
        }
        for (int t = 2; t < kTracks; ++t) image.alias[t] = t % 2;
        file.Put(at, Build({image}));
    }
    file.size = region;
    return file;
}

std::vector<Sector> PlanSectors() {
    Image image;
    std::vector<Sector>& sectors = image.tracks[0].sectors;
    const auto add = [&](int track, int first, int last) {
        const Track t = MakeTrack(0, track, first, last);
        sectors.insert(sectors.end(), t.sectors.begin(), t.sectors.end());
    };
    add(0, 1, 1);
    add(13, 5, 16);
    add(68, 1, 16);
    add(69, 1, 6);
    PutSignature(image);
    for (Sector& s : sectors) s.count = 65535;
    return sectors;
}

std::uint32_t CollidingId(std::uint32_t i) {
    // The finaliser run backwards from i << 16.
    std::uint32_t x = i << 16;
    x ^= x >> 16;
    x *= 0x7ED1B41Du;  // the inverse of 0xC2B2AE35 modulo 2^32
    x ^= (x >> 13) ^ (x >> 26);
    x *= 0xA5CB9243u;  // the inverse of 0x85EBCA6B
    x ^= x >> 16;
    return x;
}

Bytes RunData(int seed, int track, int r, std::size_t length) {
    Bytes out;
    while (out.size() < length) {
        const Bytes s = SectorData(seed, track, r);
        out.insert(out.end(), s.begin(), s.end());
        if (r == 16) {
            ++track;
            r = 1;
        } else {
            ++r;
        }
    }
    out.resize(length);
    return out;
}

Bytes ManyHeaders(int images, int sectors) {
    std::vector<Image> all;
    for (int i = 0; i < images; ++i) {
        Image image;
        image.name = "MANY";
        for (int t = 0; t < kTracks; ++t) {
            for (int k = 0; k < sectors; ++k) {
                Sector s;
                s.c = 0xEE;
                s.h = static_cast<std::uint8_t>(t);
                s.r = static_cast<std::uint8_t>(k);
                s.n = static_cast<std::uint8_t>(k >> 8);
                s.count = 65535;
                image.tracks[t].sectors.push_back(s);
            }
        }
        all.push_back(image);
    }
    return Build(all);
}

}  // namespace d88test
