// d88cut: cuts the driver and music files out of the two disks of the set,
// stored as images of one D88 file, into the current directory.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

#include "d88_reader.h"

using d88::D88Reader;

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
    "Full manual: man d88cut, or README-en.txt / README-ja.txt beside d88cut.exe.\n";

D88Reader Reader;
// Receives every read; each read fills it from its start.
unsigned char TransferBuffer[kTransferBufferSize];
// The D88 file named on the command line, which no output may replace.
const char* InputPath = "";

// Room for "NAME.d88cut-XXXXXX.tmp" of the longest output name, and how many
// taken names to step past before giving up.
constexpr std::size_t kTempNameSize = 64;
constexpr int kTempAttempts = 100;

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

// Creates `name` for binary writing only if no file of that name exists, so
// that an existing file, or the target of a link, is never opened. The C
// library of Windows ignores fopen's "x", so there the same is asked of the
// runtime's open().
std::FILE* CreateNewFile(const char* name) {
#ifdef _WIN32
    const int fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) _close(fd);
    return file;
#else
    return std::fopen(name, "wbx");
#endif
}

// Creates a temporary file "NAME.d88cut-XXXXXX.tmp" beside `name`, with a
// name no existing file has, and writes that name to `temp`.
std::FILE* CreateTemporary(const char* name, char (&temp)[kTempNameSize]) {
    static std::uint32_t serial = static_cast<std::uint32_t>(std::time(nullptr)) ^
                                  (static_cast<std::uint32_t>(std::clock()) << 12);
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        ++serial;
        const int length = std::snprintf(temp, sizeof temp, "%s.d88cut-%06lX.tmp", name,
                                         static_cast<unsigned long>(serial & 0xFFFFFFu));
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof temp) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        std::FILE* file = CreateNewFile(temp);
        if (file != nullptr || errno != EEXIST) return file;
    }
    return nullptr;
}

// Whether `name` is the D88 file being read, under this or any other name.
bool IsInputFile(const char* name) {
    std::error_code error;
    return std::filesystem::equivalent(InputPath, name, error) && !error;
}

// Puts `size` bytes of `data` in the file `name`: written whole under a
// temporary name, checked, and only then renamed over `name`. On failure
// the temporary file is removed and whatever `name` was stays as it was.
bool ReplaceFile(const char* name, const unsigned char* data, std::size_t size) {
    char temp[kTempNameSize];
    std::FILE* out = CreateTemporary(name, temp);
    if (out == nullptr) {
        std::fprintf(stderr, "error: cannot create %s: %s\n", name, std::strerror(errno));
        return false;
    }
    // fflush and ferror before fclose: the C library of Windows does not
    // report a failed last flush from fclose.
    bool written = std::fwrite(data, 1, size, out) == size;
    written = written && std::fflush(out) == 0 && std::ferror(out) == 0;
    int reason = errno;
    if (std::fclose(out) != 0 && written) {
        written = false;
        reason = errno;
    }
    if (!written) {
        std::remove(temp);
        std::fprintf(stderr, "error: cannot write %s: %s\n", name, std::strerror(reason));
        return false;
    }
    // The rename replaces `name` itself, a link too, never a link's target.
    std::error_code error;
    std::filesystem::rename(temp, name, error);
    if (error) {
        std::remove(temp);
        std::fprintf(stderr, "error: cannot create %s: %s\n", name, error.message().c_str());
        return false;
    }
    return true;
}

// Reads the run into TransferBuffer and writes `length` bytes of it, after
// `skip`, to the file `name`. True when the file was written in full.
bool ExtractFile(const char* name, std::int32_t track, std::int32_t c, std::int32_t h,
                 std::int32_t r, std::int32_t n, std::int32_t skip, std::int32_t length) {
    const std::int32_t wanted = skip + length;
    const std::int32_t got = Reader.ReadRun(track, c, h, r, n, TransferBuffer, wanted);
    if (got == 0) return false;
    std::printf("cutting ... %s\n", name);
    if (got < wanted) {
        // Never pass on what an earlier run left in the buffer.
        std::memset(TransferBuffer + got, 0, static_cast<std::size_t>(wanted - got));
        const std::int32_t readable = got > skip ? got - skip : 0;
        std::fprintf(stderr,
                     "warning: %s: only %ld of %ld bytes could be read; "
                     "the rest is zeros\n",
                     name, static_cast<long>(readable), static_cast<long>(length));
    }
    if (IsInputFile(name)) {
        std::fprintf(stderr, "error: %s is the D88 file being read; it is left as it is\n", name);
        return false;
    }
    return ReplaceFile(name, TransferBuffer + skip, static_cast<std::size_t>(length));
}

void CarryOutDisk1Plan() {
    for (const ExtractionEntry& e : Disk1Plan)
        ExtractFile(e.name, e.track, e.c, e.h, e.r, e.n, e.skip, e.length);
}

void CarryOutDisk2Plan() {
    for (int k = 0; Disk2Plan[k].r != 0; ++k) {
        const Disk2Row& row = Disk2Plan[k];
        char name[kMusNameSize];
        static_cast<void>(std::snprintf(name, sizeof name, "MUS%02d", k + 1));
        ExtractFile(name, row.track, row.track / 2, row.track % 2, row.r, kSectorSizeCode, 0,
                    row.length);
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

int main(int argc, char* argv[]) {
    if (argc < 2 || argc > 3) {
        // Some systems start a program with no name, or an empty one.
        const char* program =
            (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') ? argv[0] : kDefaultProgramName;
        std::fprintf(stderr, "Usage: %s [d88file]\n", program);
        return 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("d88cut " D88CUT_VERSION);
        return 0;
    }
    InputPath = argv[1];
    if (!Reader.Open(InputPath)) {
        std::fputs(kOpenFailed, stderr);
        return 1;
    }
    const std::int32_t forcedDisk = argc == 3 ? ParseDiskNumber(argv[2]) : 0;

    const std::int32_t images = Reader.ImageCount();
    for (std::int32_t i = 0; i < images; ++i) {
        Reader.SelectImage(i);
        Reader.SetSectorRange(kFirstSector, kLastSector);
        if (IsSystemDisk() || forcedDisk == 1) {
            std::fputs(kDisk1Found, stdout);
            CarryOutDisk1Plan();
        } else {
            std::fputs(kDisk2Assumed, stdout);
            CarryOutDisk2Plan();
        }
    }
    return 0;
}
