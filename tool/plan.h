// What d88cut cuts, as one table, and the reading of an image by it: the
// part of the tool that needs only the reader. d88cut writes and prints
// from what it reads; the drop programs read with it what a run would
// write; the page draws the table.
#ifndef D88CUT_TOOL_PLAN_H
#define D88CUT_TOOL_PLAN_H

#include <cstddef>
#include <cstdint>

#include "d88_reader.h"

namespace plan {

// Every run steps through sector numbers 1..16 of each track; every
// sector holds 256 bytes (size code 1).
constexpr std::int32_t kFirstSector = 1;
constexpr std::int32_t kLastSector = 16;
constexpr std::int32_t kSizeCode = 1;

// One file of the plan: its name, the disk it is cut from (1, or 2 for
// every other image), and its run: the track (2c + h) and sector number r
// of its first sector, and its length in bytes.
struct Row {
    const char* name;
    std::int32_t disk;
    std::int32_t track;
    std::int32_t r;
    std::int32_t length;
};

constexpr std::size_t kRows = 5;
constexpr Row kPlan[kRows] = {
    // name, disk, track, r, length
    {"DRIVER", 1, 13, 5, 3072}, {"MUS00", 1, 68, 1, 5632}, {"MUS01", 2, 68, 1, 5376},
    {"MUS02", 2, 70, 1, 5376},  {"MUS03", 2, 72, 1, 5376},
};

// The row of entry `index` of Disk `disk`'s plan, in table order, or -1
// past its end.
std::int32_t RowOf(std::int32_t disk, std::int32_t index);

// The bytes of one image's files, back to back, at most.
constexpr std::int32_t ImageBytes() {
    std::int32_t most = 0;
    for (std::int32_t disk = 1; disk <= 2; ++disk) {
        std::int32_t sum = 0;
        for (const Row& row : kPlan) sum += row.disk == disk ? row.length : 0;
        most = sum > most ? sum : most;
    }
    return most;
}
constexpr std::int32_t kImageBytes = ImageBytes();

// What became of a file: nothing could be read, so it was not cut; it was
// written; it could not be written (`error` says why).
enum class Outcome : std::uint8_t { kNotRead, kWritten, kNotWritten };

struct FileReport {
    std::int32_t row = -1;   // in kPlan
    std::int32_t read = 0;   // bytes of its length that could be read
    std::int32_t start = 0;  // where its bytes begin in the image's data
    Outcome outcome = Outcome::kNotRead;
    int error = 0;
};

struct ImageReport {
    std::size_t files = 0;  // entries of `file`, in the plan's order
    std::int32_t disk = 0;
    FileReport file[kRows];
};

// Reads image `index` of `reader` by the plan: selects it, takes it for
// Disk 1 when bytes 1..17 of its boot sector (track 0, ID 0/0/1/1) hold
// the system disk's signature or `forcedDisk` is 1, else for Disk 2, and
// reads the run of each of its files into `data`, zeros past what could be
// read. The outcomes are left to the caller that writes the files. Prints
// and writes nothing.
void ReadImage(d88::D88Reader& reader, std::int32_t index, std::int32_t forcedDisk,
               ImageReport& report, unsigned char (&data)[kImageBytes]);

}  // namespace plan

#endif
