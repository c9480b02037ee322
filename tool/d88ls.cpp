// d88ls: lists the images of a D88 file and the sector IDs of every track
// present in each, in the order they are stored.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "d88_reader.h"

using d88::D88Reader;
using d88::TrackTable;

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
    "Full manual: man d88ls, or README-en.txt / README-ja.txt beside d88ls.exe.\n";

// Writes the disk name between quotes. Control bytes, the quote and the
// backslash become \xNN; other bytes, Shift_JIS among them, pass as they are.
void PrintName(const char* name) {
    std::putchar('"');
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
        if (*p < 0x20 || *p == 0x7F || *p == '"' || *p == '\\')
            std::printf("\\x%02X", static_cast<unsigned>(*p));
        else
            std::putchar(*p);
    }
    std::putchar('"');
}

void ListImage(std::int32_t index) {
    std::int32_t tracks = 0;
    for (std::int32_t t = 0; t < TrackTable::kEntries; ++t)
        tracks += Reader.TrackPresent(t) ? 1 : 0;
    std::printf("image %ld ", static_cast<long>(index));
    PrintName(Reader.DiskName());
    std::printf(" media 0x%02X size %ld tracks %ld\n", static_cast<unsigned>(Reader.MediaType()),
                static_cast<long>(Reader.DiskSize()), static_cast<long>(tracks));

    for (std::int32_t t = 0; t < TrackTable::kEntries; ++t) {
        if (!Reader.TrackPresent(t)) continue;
        unsigned char ids[kMaxIds * kIdBytes];
        const std::int32_t count = Reader.ReadTrackIds(t, ids, sizeof ids) / kIdBytes;
        std::printf("  track %ld: %ld sectors:", static_cast<long>(t), static_cast<long>(count));
        for (std::int32_t i = 0; i < count; ++i) {
            const unsigned char* id = ids + static_cast<std::ptrdiff_t>(i) * kIdBytes;
            std::printf(" %u/%u/%u/%u", id[0], id[1], id[2], id[3]);
        }
        std::putchar('\n');
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("d88ls " D88CUT_VERSION);
        return 0;
    }
    if (argc != 2) {
        std::fputs("usage: d88ls IMAGE.d88\n", stderr);
        return 1;
    }
    // A failed Open leaves errno as the failed open, seek or read set it.
    errno = 0;
    if (!Reader.Open(argv[1])) {
        std::fprintf(stderr, "d88ls: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    for (std::int32_t i = 0; i < Reader.ImageCount(); ++i) {
        if (Reader.SelectImage(i)) ListImage(i);
    }
    return 0;
}
