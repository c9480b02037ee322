// d88cut: cuts the driver and music files out of the two disks of the set,
// stored as images of one D88 file, into the current directory.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "d88_reader.h"
#include "plan.h"
#include "platform.h"

using d88::D88Reader;
using platform::Stream;

namespace {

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
// The D88 file being read, which no output may replace, whatever its name.
platform::FileIdentity Input;
// What the run did with each image, and the bytes of the image being cut.
plan::ImageReport Report[D88Reader::kMaxImages];
std::int32_t ReportCount = 0;
unsigned char ImageData[plan::kImageBytes];

// Puts `size` bytes of `data` in the file `name`, replaced whole or not
// at all, and says why where it is not; false then, with the reason.
bool ReplaceFile(const char* name, const unsigned char* data, std::size_t size, int& reason) {
    const platform::Replaced replaced = platform::ReplaceFile(name, data, size, Input);
    reason = replaced.error;
    switch (replaced.outcome) {
        case platform::ReplaceOutcome::kReplaced:
            return true;
        case platform::ReplaceOutcome::kNoFreeName:
            platform::Print(Stream::kErr,
                            "error: cannot create %s: every temporary name %s.d88cut-*.tmp "
                            "tried was taken: %s\n",
                            name, name, platform::ErrorText(reason));
            return false;
        case platform::ReplaceOutcome::kNotCreated:
            platform::Print(Stream::kErr, "error: cannot create %s: %s\n", name,
                            platform::ErrorText(reason));
            return false;
        case platform::ReplaceOutcome::kNotWritten:
            platform::Print(Stream::kErr, "error: cannot write %s: %s\n", name,
                            platform::ErrorText(reason));
            return false;
        case platform::ReplaceOutcome::kIsTheInput:
            platform::Print(Stream::kErr,
                            "error: %s is the D88 file being read; it is left as it is\n", name);
            return false;
    }
    return false;
}

// Writes file `file` of the image just read, as far as it could be read,
// and says so; sets its outcome.
void CutFile(plan::FileReport& file) {
    const plan::Row& row = plan::kPlan[file.row];
    if (file.read == 0) {
        platform::Print(Stream::kErr,
                        "warning: %s: none of its sectors could be read; not written\n", row.name);
        return;
    }
    platform::Print(Stream::kOut, "cutting ... %s\n", row.name);
    if (file.read < row.length) {
        platform::Print(Stream::kErr,
                        "warning: %s: only %ld of %ld bytes could be read; "
                        "the rest is zeros\n",
                        row.name, static_cast<long>(file.read), static_cast<long>(row.length));
    }
    const bool written = ReplaceFile(row.name, ImageData + file.start,
                                     static_cast<std::size_t>(row.length), file.error);
    file.outcome = written ? plan::Outcome::kWritten : plan::Outcome::kNotWritten;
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

// Says when the input plainly is not a D88 file: it holds no complete image
// header, or its first image's recorded size cannot fit it (`fileSize`, -1
// when unknown). Such a file may still have images to cut by chance, so the
// run goes on; the warning tells why it cuts nothing.
void WarnIfNotD88(std::int64_t fileSize) {
    if (Reader.ImageCount() == 0) {
        platform::Print(Stream::kErr,
                        "warning: not a D88 file: it holds no complete image header\n");
        return;
    }
    if (!Reader.SelectImage(0)) return;
    const long size = static_cast<long>(Reader.DiskSize());
    if (size < static_cast<long>(d88::ImageHeader::kSize)) {
        platform::Print(Stream::kErr,
                        "warning: not a D88 file: its first image's size, %ld bytes, is less "
                        "than the %ld of an image header\n",
                        size, static_cast<long>(d88::ImageHeader::kSize));
    } else if (fileSize >= 0 && size > fileSize) {
        platform::Print(Stream::kErr,
                        "warning: not a D88 file, or one cut short: its first image's size, "
                        "%ld bytes, is more than the file's %lld\n",
                        size, static_cast<long long>(fileSize));
    }
}

// The program's main routine, which the platform's entry runs.
int Main(int argc, char* argv[]) {
    using namespace platform;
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
    std::int64_t fileSize = -1;
    if (!Reader.OpenStream(OpenInput(argv[1], Input, fileSize, reason))) {
        Write(Stream::kErr, kOpenFailed, sizeof kOpenFailed - 1);
        return 1;
    }
    WarnIfNotD88(fileSize);
    const std::int32_t forcedDisk = argc == 3 ? ParseDiskNumber(argv[2]) : 0;

    const std::int32_t images = Reader.ImageCount();
    for (std::int32_t i = 0; i < images && i < D88Reader::kMaxImages; ++i) {
        plan::ImageReport& image = Report[ReportCount++];
        plan::ReadImage(Reader, i, forcedDisk, image, ImageData);
        if (image.disk == 1)
            Write(Stream::kOut, kDisk1Found, sizeof kDisk1Found - 1);
        else
            Write(Stream::kOut, kDisk2Assumed, sizeof kDisk2Assumed - 1);
        for (std::size_t k = 0; k < image.files; ++k) CutFile(image.file[k]);
    }
    if (Reader.ImagesPastLimit())
        Write(Stream::kErr, kImagesPastLimit, sizeof kImagesPastLimit - 1);
    if (Reader.OverBudget()) Write(Stream::kErr, kOverBudget, sizeof kOverBudget - 1);
    return 0;
}

constexpr platform::Program kProgram = {"d88cut", true, Main};

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t* argv[]) { return platform::Start(kProgram, argc, argv); }
#else
int main(int argc, char* argv[]) { return platform::Start(kProgram, argc, argv); }
#endif

#ifdef D88CUT_PLAN_EXPORT
// The plan as the page in the browser draws it, read from the table the
// tool itself carries out. Entry `index` of Disk `disk`'s plan: its name,
// or null past the plan's end; and sector k of its run, as track * 256 + r,
// or -1 past the run's end.
extern "C" const char* d88cut_plan_name(int disk, int index) {
    const std::int32_t row = plan::RowOf(disk, index);
    return row < 0 ? nullptr : plan::kPlan[row].name;
}

extern "C" int d88cut_plan_sector(int disk, int index, int k) {
    const std::int32_t row = plan::RowOf(disk, index);
    if (k < 0 || row < 0) return -1;
    const plan::Row& e = plan::kPlan[row];
    constexpr std::int32_t kSectorBytes = 128 << plan::kSizeCode;
    if (k >= (e.length + kSectorBytes - 1) / kSectorBytes) return -1;
    // The run steps as the reader's ReadRun steps it.
    std::int32_t track = e.track;
    std::int32_t c = e.track / 2;
    std::int32_t h = e.track % 2;
    std::int32_t r = e.r;
    for (int i = 0; i < k; ++i)
        d88::NextSector(plan::kFirstSector, plan::kLastSector, track, c, h, r);
    return track * 256 + r;
}

// What the last run found, from its report, read by the page after it: the
// number of images it ran the plan on; image k's disk (0 past the end);
// and the bytes of entry `index` of its plan that could be read, -1 where
// the file was not cut.
extern "C" int d88cut_run_images() { return ReportCount; }

extern "C" int d88cut_run_disk(int k) { return k >= 0 && k < ReportCount ? Report[k].disk : 0; }

extern "C" std::int32_t d88cut_run_read(int k, int index) {
    if (k < 0 || k >= ReportCount || index < 0) return -1;
    const plan::ImageReport& image = Report[k];
    if (static_cast<std::size_t>(index) >= image.files) return -1;
    const std::int32_t read = image.file[index].read;
    return read > 0 ? read : -1;
}
#endif
