// d88cut: cuts the driver and music files out of the two disks of the set,
// stored as images of one D88 file, into the current directory.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "d88_reader.h"
#include "platform.h"

using d88::D88Reader;
using platform::Stream;

namespace {

constexpr std::int32_t kFirstSector = 1;
constexpr std::int32_t kLastSector = 16;
constexpr std::int32_t kSectorSizeCode = 1;  // 256-byte sectors
constexpr std::int32_t kTransferBufferSize = 0x50000;

// The boot sector: track 0, ID (0, 0, 1, 1). Its bytes 1..17 carry the
// signature of the system disk; byte 0 is not compared.
constexpr std::int32_t kBootTrack = 0;
constexpr std::int32_t kBootSector = 1;
constexpr std::size_t kSignatureOffset = 1;
constexpr char kSystemDiskSignature[] = "- Quenrod -  Sys ";
constexpr std::size_t kSignatureSize = sizeof kSystemDiskSignature - 1;
constexpr std::int32_t kBootReadSize = 19;

// Messages in Shift_JIS, written as stored.
// "ファイルをオープンできません.\n"
constexpr char kOpenFailed[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93"
    "\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1.\n";
// "Disk 1 を認識しました.\n"
constexpr char kDisk1Found[] = "Disk 1 \x82\xf0\x94\x46\x8e\xaf\x82\xb5\x82\xdc\x82\xb5\x82\xbd.\n";
// "Disk 2としてファイルを切り出します.\n"
constexpr char kDisk2Assumed[] =
    "Disk 2\x82\xc6\x82\xb5\x82\xc4\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0"
    "\x90\xd8\x82\xe8\x8f\x6f\x82\xb5\x82\xdc\x82\xb7.\n";
// "warning: more sector headers than one run reads (262,144); reading
// ended there (セクタヘッダが多すぎるため、読み込みはそこで終わりました)\n"
constexpr char kOverBudget[] =
    "warning: more sector headers than one run reads (262,144); reading ended there ("
    "\x83\x5a\x83\x4e\x83\x5e\x83\x77\x83\x62\x83\x5f\x82\xaa\x91\xbd\x82\xb7\x82\xac"
    "\x82\xe9\x82\xbd\x82\xdf\x81\x41\x93\xc7\x82\xdd\x8d\x9e\x82\xdd\x82\xcd\x82\xbb"
    "\x82\xb1\x82\xc5\x8f\x49\x82\xed\x82\xe8\x82\xdc\x82\xb5\x82\xbd)\n";
// "warning: images past the 64th are not read (65番目以降のイメージは読みません)\n"
constexpr char kImagesPastLimit[] =
    "warning: images past the 64th are not read (65"
    "\x94\xd4\x96\xda\x88\xc8\x8d\x7e\x82\xcc\x83\x43\x83\x81\x81\x5b\x83\x57\x82\xcd"
    "\x93\xc7\x82\xdd\x82\xdc\x82\xb9\x82\xf1)\n";

constexpr char kDefaultProgramName[] = "d88cut";

// --help and --version count only as the one argument, spelled exactly so;
// a file of that name is reached as ./--help.
constexpr char kHelp[] =
    "Usage: d88cut IMAGE.d88 [DISK]\n"
    "Cuts the driver and music files out of each disk image of a D88 file\n"
    "into the current directory.\n"
    "\n"
    "  IMAGE.d88  the D88 file (a plain file; unpack a compressed one first)\n"
    "  DISK       1 handles every image as Disk 1; otherwise the boot sector\n"
    "             decides between Disk 1 and Disk 2\n"
    "  --help     print this text; --version prints the version\n"
    "\n"
    "Files written: DRIVER and MUS00 from Disk 1, MUS01, MUS02 and MUS03 from\n"
    "Disk 2, each replaced whole or not at all. A D88 file named --help is\n"
    "given as ./--help.\n"
#ifdef _WIN32
    "Full manual: README-en.txt / README-ja.txt beside d88cut.exe.\n";
#else
    "Full manual: man d88cut.\n";
#endif

D88Reader Reader;
// Receives every read; each read fills it from its start.
unsigned char TransferBuffer[kTransferBufferSize];
// The D88 file being read, which no output may replace, whatever its name.
platform::FileIdentity Input;

struct ExtractionEntry {
    const char* name;
    std::int32_t track, c, h, r, n;
    std::int32_t skip, length;
};

constexpr ExtractionEntry Disk1Plan[] = {
    {"DRIVER", 13, 6, 1, 5, kSectorSizeCode, 0, 3072},
    {"MUS00", 68, 34, 0, 1, kSectorSizeCode, 0, 5632},
};

// Disk 2's files MUS01, MUS02, ... in order; a row with r 0 ends the table.
struct Disk2Row {
    std::int32_t track, r, length;
};
constexpr Disk2Row Disk2Plan[] = {
    {68, 1, 5376},
    {70, 1, 5376},
    {72, 1, 5376},
    {0, 0, 0},
};
// Room for "MUS" and any int, so that no name is ever cut short.
constexpr std::size_t kMusNameSize = sizeof "MUS-2147483648";

constexpr bool PlansFitTheBuffer() {
    for (const ExtractionEntry& e : Disk1Plan)
        if (e.skip + e.length > kTransferBufferSize) return false;
    for (const Disk2Row& row : Disk2Plan)
        if (row.length > kTransferBufferSize) return false;
    return true;
}
static_assert(PlansFitTheBuffer(), "every run fits the transfer buffer");

// Puts `size` bytes of `data` in the file `name`: written whole under a
// temporary name, checked, and only then renamed over `name`. On failure
// the temporary file is removed and whatever `name` was stays as it was.
bool ReplaceFile(const char* name, const unsigned char* data, std::size_t size) {
    platform::Temporary temp;
    int reason = 0;
    switch (platform::CreateTemporary(name, temp, reason)) {
        case platform::CreateResult::kCreated:
            break;
        case platform::CreateResult::kNoFreeName:
            platform::Print(Stream::kErr,
                            "error: cannot create %s: every temporary name %s.d88cut-*.tmp "
                            "tried was taken: %s\n",
                            name, name, platform::ErrorText(reason));
            return false;
        case platform::CreateResult::kFailed:
            platform::Print(Stream::kErr, "error: cannot create %s: %s\n", name,
                            platform::ErrorText(reason));
            return false;
    }
    // fflush and ferror before the close: the C library of Windows does not
    // report a failed last flush when it closes.
    errno = 0;
    bool written = std::fwrite(data, 1, size, temp.file) == size;
    written = written && std::fflush(temp.file) == 0 && std::ferror(temp.file) == 0;
    if (!written) reason = errno != 0 ? errno : EIO;
    const int finished = platform::FinishTemporary(temp, name);
    if (written && finished != 0) {
        written = false;
        reason = finished;
    }
    if (!written) {
        platform::RemoveTemporary(temp);
        platform::Print(Stream::kErr, "error: cannot write %s: %s\n", name,
                        platform::ErrorText(reason));
        return false;
    }
    // Checked just before the rename, by what the name reaches now: a folder
    // or link renamed during the run cannot make the input an output.
    if (platform::IsFile(name, Input)) {
        platform::RemoveTemporary(temp);
        platform::Print(Stream::kErr, "error: %s is the D88 file being read; it is left as it is\n",
                        name);
        return false;
    }
    reason = platform::ReplaceWithTemporary(temp, name);
    if (reason != 0) {
        platform::RemoveTemporary(temp);
        platform::Print(Stream::kErr, "error: cannot create %s: %s\n", name,
                        platform::ErrorText(reason));
        return false;
    }
    return true;
}

// Reads the run into TransferBuffer and writes `length` bytes of it, after
// `skip`, to the file `name`. True when the file was written in full.
// `readable` is set to the file's bytes that could be read, or -1 when
// nothing could be and the file is not cut.
bool ExtractFile(const char* name, std::int32_t track, std::int32_t c, std::int32_t h,
                 std::int32_t r, std::int32_t n, std::int32_t skip, std::int32_t length,
                 std::int32_t& readable) {
    const std::int32_t wanted = skip + length;
    const std::int32_t got = Reader.ReadRun(track, c, h, r, n, TransferBuffer, wanted);
    readable = -1;
    if (got == 0) return false;
    readable = got >= wanted ? length : got > skip ? got - skip : 0;
    platform::Print(Stream::kOut, "cutting ... %s\n", name);
    if (got < wanted) {
        // Never pass on what an earlier run left in the buffer.
        std::memset(TransferBuffer + got, 0, static_cast<std::size_t>(wanted - got));
        platform::Print(Stream::kErr,
                        "warning: %s: only %ld of %ld bytes could be read; "
                        "the rest is zeros\n",
                        name, static_cast<long>(readable), static_cast<long>(length));
    }
    return ReplaceFile(name, TransferBuffer + skip, static_cast<std::size_t>(length));
}

// Entry `index` of the plan of Disk `disk` (1, or 2 for every other image);
// false past the plan's end. A Disk 2 entry is named in `name`.
bool PlanEntry(int disk, int index, ExtractionEntry& entry, char (&name)[kMusNameSize]) {
    if (index < 0) return false;
    if (disk == 1) {
        if (static_cast<std::size_t>(index) >= sizeof Disk1Plan / sizeof Disk1Plan[0]) return false;
        entry = Disk1Plan[index];
        return true;
    }
    for (int k = 0; k < index; ++k)
        if (Disk2Plan[k].r == 0) return false;
    const Disk2Row& row = Disk2Plan[index];
    if (row.r == 0) return false;
    static_cast<void>(std::snprintf(name, sizeof name, "MUS%02d", index + 1));
    entry = {name, row.track, row.track / 2, row.track % 2, row.r, kSectorSizeCode, 0, row.length};
    return true;
}

#ifdef D88CUT_PLAN_EXPORT
// What each image's run of its plan found, for the page: the image's disk,
// and for each entry of the plan the bytes of its file that could be read,
// or -1 where it was not cut.
constexpr int kRunEntries = 8;
struct ImageRun {
    int disk;
    std::int32_t readable[kRunEntries];
};
ImageRun Runs[d88::D88Reader::kMaxImages];
int RunCount = 0;
#endif

void CarryOutPlan(int disk) {
    ExtractionEntry e{};
    char name[kMusNameSize];
#ifdef D88CUT_PLAN_EXPORT
    ImageRun* run = RunCount < d88::D88Reader::kMaxImages ? &Runs[RunCount++] : nullptr;
    if (run != nullptr) run->disk = disk;
#endif
    for (int i = 0; PlanEntry(disk, i, e, name); ++i) {
        std::int32_t readable = -1;
        ExtractFile(e.name, e.track, e.c, e.h, e.r, e.n, e.skip, e.length, readable);
#ifdef D88CUT_PLAN_EXPORT
        if (run != nullptr && i < kRunEntries) run->readable[i] = readable;
#endif
    }
}

// Decimal value of `text`: leading white space, an optional sign, digits up
// to the first other character; 0 without digits. Out-of-range values
// saturate at the 32-bit limits, so no huge number wraps around to 1.
std::int32_t ParseDiskNumber(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

bool IsSystemDisk() {
    const std::int32_t got = Reader.ReadSector(kBootTrack, 0, 0, kBootSector, kSectorSizeCode,
                                               TransferBuffer, kBootReadSize);
    // A boot sector too short to hold the signature never matches.
    if (got < static_cast<std::int32_t>(kSignatureOffset + kSignatureSize)) return false;
    return std::memcmp(TransferBuffer + kSignatureOffset, kSystemDiskSignature, kSignatureSize) ==
           0;
}

}  // namespace

const char platform::kProgramName[] = "d88cut";
const bool platform::kWritesFiles = true;

int platform::ProgramMain(int argc, char* argv[]) {
    if (argc < 2 || argc > 3) {
        // Some systems start a program with no name, or an empty one.
        const char* program =
            (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') ? argv[0] : kDefaultProgramName;
        Print(Stream::kErr, "Usage: ");
        WriteName(Stream::kErr, program);
        Print(Stream::kErr, " [d88file]\n");
        return 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        Write(Stream::kOut, kHelp, sizeof kHelp - 1);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        Print(Stream::kOut, "d88cut %s\n", D88CUT_VERSION);
        return 0;
    }
    int reason = 0;
    if (!Reader.OpenStream(OpenInput(argv[1], Input, reason))) {
        Write(Stream::kErr, kOpenFailed, sizeof kOpenFailed - 1);
        return 1;
    }
    const std::int32_t forcedDisk = argc == 3 ? ParseDiskNumber(argv[2]) : 0;

    const std::int32_t images = Reader.ImageCount();
    for (std::int32_t i = 0; i < images; ++i) {
        Reader.SelectImage(i);
        Reader.SetSectorRange(kFirstSector, kLastSector);
        if (IsSystemDisk() || forcedDisk == 1) {
            Write(Stream::kOut, kDisk1Found, sizeof kDisk1Found - 1);
            CarryOutPlan(1);
        } else {
            Write(Stream::kOut, kDisk2Assumed, sizeof kDisk2Assumed - 1);
            CarryOutPlan(2);
        }
    }
    if (Reader.ImagesPastLimit())
        Write(Stream::kErr, kImagesPastLimit, sizeof kImagesPastLimit - 1);
    if (Reader.OverBudget()) Write(Stream::kErr, kOverBudget, sizeof kOverBudget - 1);
    return 0;
}

#ifdef D88CUT_PLAN_EXPORT
// The plans as the page in the browser draws them, read from the table the
// tool itself carries out. Entry `index` of Disk `disk`'s plan: its name,
// or null past the plan's end; and sector k of its run, as track * 256 + r,
// or -1 past the run's end.
extern "C" const char* d88cut_plan_name(int disk, int index) {
    ExtractionEntry e{};
    static char name[kMusNameSize];  // the name returned for Disk 2
    return PlanEntry(disk, index, e, name) ? e.name : nullptr;
}

extern "C" int d88cut_plan_sector(int disk, int index, int k) {
    ExtractionEntry e{};
    char name[kMusNameSize];
    if (k < 0 || !PlanEntry(disk, index, e, name)) return -1;
    const std::int32_t size = 128 << e.n;
    if (k >= (e.skip + e.length + size - 1) / size) return -1;
    // The run steps as the reader's ReadRun steps it.
    for (int i = 0; i < k; ++i) d88::NextSector(kFirstSector, kLastSector, e.track, e.c, e.h, e.r);
    return e.track * 256 + e.r;
}

// What the last run found, read by the page after it: the number of images
// it ran a plan on; image k's disk (0 past the end); and the bytes of entry
// `index` of its plan that could be read, -1 where the file was not cut.
extern "C" int d88cut_run_images() { return RunCount; }

extern "C" int d88cut_run_disk(int k) { return k >= 0 && k < RunCount ? Runs[k].disk : 0; }

extern "C" std::int32_t d88cut_run_read(int k, int index) {
    if (k < 0 || k >= RunCount || index < 0 || index >= kRunEntries) return -1;
    return Runs[k].readable[index];
}
#endif
