// d88ls: lists the images of a D88 file and the sector IDs of every track
// present in each, in the order they are stored.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cp932.h"
#include "d88_reader.h"
#include "file_seek.h"
#include "platform.h"

using d88::D88Reader;
using d88::TrackTable;
using platform::Stream;

namespace {

// Room for the IDs of 256 sectors, 4 bytes each.
constexpr std::int32_t kIdBytes = 4;
constexpr std::int32_t kMaxIds = 256;

D88Reader Reader;

// --help and --version count only as the one argument, spelled exactly so;
// a file of that name is reached as ./--help.
constexpr char kHelp[] =
    "Usage: d88ls IMAGE.d88\n"
    "Lists every disk image of a D88 file and, for every present track, the\n"
    "sector IDs (cylinder/head/sector/size code) in the order stored.\n"
    "\n"
    "  IMAGE.d88  the D88 file (a plain file; unpack a compressed one first)\n"
    "  --help     print this text; --version prints the version\n"
    "\n"
    "Writes no files. A D88 file named --help is given as ./--help.\n"
#ifdef _WIN32
    "Full manual: README-en.txt / README-ja.txt beside d88ls.exe.\n";
#else
    "Full manual: man d88ls.\n";
#endif

// The disk name between quotes, read as code page 932: each printable
// character as its bytes, a trail byte (0x5C too) with its lead byte. Every
// other byte, and a quote or backslash standing alone, becomes \xNN, so
// that no control byte reaches the console. Each of the 16 bytes may take
// four characters, and the quotes two.
constexpr std::size_t kNameText = d88::D88Reader::kDiskNameLength * 4 + 2;

std::size_t FormatName(const char* name, char (&text)[kNameText]) {
    std::size_t length = 0;
    text[length++] = '"';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    for (std::size_t left = std::strlen(name); left > 0;) {
        std::size_t n = cp932::PrintableLength(p, left);
        if (n == 1 && (*p == '"' || *p == '\\')) n = 0;
        if (n == 0) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            text[length++] = '\\';
            text[length++] = 'x';
            text[length++] = kHex[*p >> 4];
            text[length++] = kHex[*p & 0xF];
            n = 1;
        } else {
            for (std::size_t i = 0; i < n; ++i) text[length++] = static_cast<char>(p[i]);
        }
        p += n;
        left -= n;
    }
    text[length++] = '"';
    return length;
}

// " C/H/R/N", an ID's four bytes in decimal, written at `out`; returns its
// end. A track line holds up to 256 of these, and printf for each took
// most of the listing's time (four fifths of it in the page's build).
char* AppendId(char* out, const unsigned char* id) {
    for (std::int32_t k = 0; k < kIdBytes; ++k) {
        *out++ = k == 0 ? ' ' : '/';
        const unsigned value = id[k];
        if (value >= 100) *out++ = static_cast<char>('0' + value / 100);
        if (value >= 10) *out++ = static_cast<char>('0' + value / 10 % 10);
        *out++ = static_cast<char>('0' + value % 10);
    }
    return out;
}

#ifdef D88LS_FACTS_EXPORT
// What the listing says of each image, for the page in the browser: its
// index, its name as listed (without the quotes), and for each track
// whether it is listed and a bit for each sector number R among its IDs.
constexpr std::int32_t kRWords = 256 / 32;
struct ImageFacts {
    std::int32_t index;
    char name[kNameText];
    std::size_t nameLength;
    bool listed[TrackTable::kEntries];
    std::uint32_t r[TrackTable::kEntries][kRWords];
};
ImageFacts Facts[D88Reader::kMaxImages];
std::int32_t FactCount = 0;
bool PastLimit = false;
#endif

// The file being listed: its size in bytes (-1 when the system does not
// tell), and where the image being listed starts in it.
std::int64_t FileSize = -1;
std::int64_t ImageStart = 0;

// Marks a recorded size or track offset that cannot fit the file, which
// says that this is no D88 file, or one cut short.
constexpr char kPastEnd[] = " (past the end of the file)";
constexpr char kBelowHeader[] = " (less than an image header)";

// The track table of the image at ImageStart, read again from the file
// `path` when that is still the file `identity` tells of: only an image
// that does not fit the file can have a track that starts past its end, so
// only such an image needs it. False when the table cannot be read.
bool ReadTrackTable(const char* path, const platform::FileIdentity& identity,
                    std::int32_t (&entries)[TrackTable::kEntries]) {
    platform::FileIdentity again;
    std::int64_t size = -1;
    int reason = 0;
    std::FILE* file = platform::OpenInput(path, again, size, reason);
    if (file == nullptr) return false;
    unsigned char header[d88::ImageHeader::kSize];
    const bool read = again.volume == identity.volume && again.index == identity.index &&
                      again.indexHigh == identity.indexHigh &&
                      d88::SeekFile(file, ImageStart, SEEK_SET) &&
                      std::fread(header, 1, sizeof header, file) == sizeof header;
    static_cast<void>(std::fclose(file));
    if (!read) return false;
    for (std::int32_t t = 0; t < TrackTable::kEntries; ++t)
        entries[t] = d88::ReadLE32(header + d88::ImageHeader::kTrackTableOffset +
                                   static_cast<std::size_t>(t) * TrackTable::kEntrySize);
    return true;
}

void ListImage(std::int32_t index, const char* path, const platform::FileIdentity& identity) {
    std::int32_t tracks = 0;
    for (std::int32_t t = 0; t < TrackTable::kEntries; ++t)
        tracks += Reader.TrackPresent(t) ? 1 : 0;
    platform::Print(Stream::kOut, "image %ld ", static_cast<long>(index));
    char name[kNameText];
    const std::size_t nameLength = FormatName(Reader.DiskName(), name);
    platform::Write(Stream::kOut, name, nameLength);
#ifdef D88LS_FACTS_EXPORT
    ImageFacts* facts = FactCount < D88Reader::kMaxImages ? &Facts[FactCount++] : nullptr;
    if (facts != nullptr) {
        *facts = ImageFacts{};
        facts->index = index;
        facts->nameLength = nameLength - 2;
        std::memcpy(facts->name, name + 1, facts->nameLength);
    }
#endif
    const std::int32_t size = Reader.DiskSize();
    const bool pastEnd = FileSize >= 0 && ImageStart + size > FileSize;
    platform::Print(Stream::kOut, " media 0x%02X size %ld",
                    static_cast<unsigned>(Reader.MediaType()), static_cast<long>(size));
    if (size < static_cast<std::int32_t>(d88::ImageHeader::kSize))
        platform::Write(Stream::kOut, kBelowHeader, sizeof kBelowHeader - 1);
    else if (pastEnd)
        platform::Write(Stream::kOut, kPastEnd, sizeof kPastEnd - 1);
    platform::Print(Stream::kOut, " tracks %ld\n", static_cast<long>(tracks));
    std::int32_t entries[TrackTable::kEntries] = {};
    const bool marks = pastEnd && tracks > 0 && ReadTrackTable(path, identity, entries);

    for (std::int32_t t = 0; t < TrackTable::kEntries; ++t) {
        if (!Reader.TrackPresent(t)) continue;
        unsigned char ids[kMaxIds * kIdBytes];
        const std::int32_t count = Reader.ReadTrackIds(t, ids, sizeof ids) / kIdBytes;
        // The whole line at once: " 255/255/255/255" for each ID at most.
        char line[64 + kMaxIds * 16];
        int length =
            std::snprintf(line, sizeof line, "  track %ld: %ld sectors:", static_cast<long>(t),
                          static_cast<long>(count));
        for (std::int32_t i = 0; i < count && length > 0; ++i)
            length = static_cast<int>(
                AppendId(line + length, ids + static_cast<std::ptrdiff_t>(i) * kIdBytes) - line);
        // A track whose first sector header cannot lie inside the file.
        if (marks && length > 0 &&
            ImageStart + entries[t] + static_cast<std::int64_t>(d88::SectorHeader::kSize) >
                FileSize &&
            static_cast<std::size_t>(length) + sizeof kPastEnd < sizeof line - 1) {
            std::memcpy(line + length, kPastEnd, sizeof kPastEnd - 1);
            length += static_cast<int>(sizeof kPastEnd - 1);
        }
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof line - 1) continue;
        line[length++] = '\n';
        platform::Write(Stream::kOut, line, static_cast<std::size_t>(length));
#ifdef D88LS_FACTS_EXPORT
        if (facts == nullptr) continue;
        facts->listed[t] = true;
        for (std::int32_t i = 0; i < count; ++i) {
            const unsigned r = ids[static_cast<std::ptrdiff_t>(i) * kIdBytes + 2];
            facts->r[t][r / 32] |= std::uint32_t{1} << (r % 32);
        }
#endif
    }
}

// The program's main routine, which the platform's entry runs.
int Main(int argc, char* argv[]) {
    using namespace platform;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        Write(Stream::kOut, kHelp, sizeof kHelp - 1);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        Print(Stream::kOut, "d88ls %s\n", D88CUT_VERSION);
        return 0;
    }
    if (argc != 2) {
        Print(Stream::kErr, "usage: d88ls IMAGE.d88\n");
        return 1;
    }
    FileIdentity identity;
    int reason = 0;
    std::FILE* file = OpenInput(argv[1], identity, FileSize, reason);
    // A stream the reader refuses leaves errno as its failed seek or read.
    errno = 0;
    if (file == nullptr || !Reader.OpenStream(file)) {
        if (file != nullptr) reason = errno;
        Print(Stream::kErr, "d88ls: cannot open ");
        WriteName(Stream::kErr, argv[1]);
        Print(Stream::kErr, ": %s\n", ErrorText(reason));
        return 1;
    }
    for (std::int32_t i = 0; i < Reader.ImageCount(); ++i) {
        if (!Reader.SelectImage(i)) {
            // Where the next images start is no longer known: none is marked.
            FileSize = -1;
            continue;
        }
        ListImage(i, argv[1], identity);
        ImageStart += Reader.DiskSize();
    }
    if (Reader.ImagesPastLimit()) {
#ifdef D88LS_FACTS_EXPORT
        PastLimit = true;
#endif
        Print(Stream::kOut, "images past the 64th are not read\n");
    }
    if (Reader.OverBudget())
        Print(Stream::kErr,
              "d88ls: more sector headers than one run reads (262,144); listing ended there\n");
    return 0;
}

constexpr platform::Program kProgram = {"d88ls", false, Main};

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t* argv[]) { return platform::Start(kProgram, argc, argv); }
#else
int main(int argc, char* argv[]) { return platform::Start(kProgram, argc, argv); }
#endif

#ifdef D88LS_FACTS_EXPORT
// What the last run listed, read by the page after it: the number of
// images listed; image k's index; byte i of its name as listed, -1 past
// its end; whether track t is listed; word w of its sector numbers (bit b
// of word w for R = 32 w + b); and whether images past the 64th were left.
extern "C" std::int32_t d88ls_images() { return FactCount; }

extern "C" std::int32_t d88ls_image_index(std::int32_t k) {
    return k >= 0 && k < FactCount ? Facts[k].index : -1;
}

extern "C" std::int32_t d88ls_image_name(std::int32_t k, std::int32_t i) {
    if (k < 0 || k >= FactCount || i < 0 || static_cast<std::size_t>(i) >= Facts[k].nameLength)
        return -1;
    return static_cast<unsigned char>(Facts[k].name[i]);
}

extern "C" std::int32_t d88ls_track_listed(std::int32_t k, std::int32_t t) {
    if (k < 0 || k >= FactCount || t < 0 || t >= TrackTable::kEntries) return 0;
    return Facts[k].listed[t] ? 1 : 0;
}

extern "C" std::uint32_t d88ls_track_r(std::int32_t k, std::int32_t t, std::int32_t w) {
    if (k < 0 || k >= FactCount || t < 0 || t >= TrackTable::kEntries || w < 0 || w >= kRWords)
        return 0;
    return Facts[k].r[t][w];
}

extern "C" std::int32_t d88ls_past_limit() { return PastLimit ? 1 : 0; }

// Added for the page: the bounds of the facts above, so that
// the page takes them from here and copies none: the tracks of a table,
// and the words of sector-number bits per track.
extern "C" std::int32_t d88ls_track_count() { return TrackTable::kEntries; }
extern "C" std::int32_t d88ls_r_words() { return kRWords; }
#endif
