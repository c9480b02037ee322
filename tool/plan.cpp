/*
 * Decides which disk an image is, then copies that disk's rows of kPlan out of it. ReadImage asks
 * RowOf for entries 0, 1, 2 and on until -1, and each row fills one FileReport and its own slice
 * of `data`.
 */
#include "plan.h"

#include <cstring>

namespace plan {

namespace {

constexpr std::int32_t kBootTrack = 0;
constexpr std::int32_t kBootSector = 1;
constexpr std::size_t kSignatureOffset = 1;
constexpr char kSystemDiskSignature[] = "- Quenrod -  Sys ";
constexpr std::size_t kSignatureSize = sizeof kSystemDiskSignature - 1;

bool IsSystemDisk(d88::D88Reader& reader) {
    unsigned char boot[kSignatureOffset + kSignatureSize + 1];
    const std::int32_t got = reader.ReadSector(kBootTrack, 0, 0, kBootSector, kSizeCode, boot,
                                               static_cast<std::int32_t>(sizeof boot));
    // A boot sector too short to hold the signature never matches.
    if (got < static_cast<std::int32_t>(kSignatureOffset + kSignatureSize)) return false;
    return std::memcmp(boot + kSignatureOffset, kSystemDiskSignature, kSignatureSize) == 0;
}

}  // namespace

// Counts `index` down over the matching rows only: disk 2, index 1 passes row 2 and returns row 3.
std::int32_t RowOf(std::int32_t disk, std::int32_t index) {
    for (std::size_t row = 0; row < kRows; ++row) {
        if (kPlan[row].disk != disk) continue;
        if (index == 0) return static_cast<std::int32_t>(row);
        --index;
    }
    return -1;
}

void ReadImage(d88::D88Reader& reader, std::int32_t index, std::int32_t forcedDisk,
               ImageReport& report, unsigned char (&data)[kImageBytes]) {
    report = ImageReport{};
    // An image that cannot be selected reads as one without tracks.
    static_cast<void>(reader.SelectImage(index));
    reader.SetSectorRange(kFirstSector, kLastSector);
    // A `forcedDisk` other than 1 does not override the signature.
    report.disk = IsSystemDisk(reader) || forcedDisk == 1 ? 1 : 2;
    std::int32_t start = 0;
    for (std::int32_t k = 0;; ++k) {
        const std::int32_t row = RowOf(report.disk, k);
        if (row < 0) break;
        const Row& plan = kPlan[row];
        // RowOf gives each row at most once per disk, so `files` cannot outgrow the kRows entries.
        FileReport& file = report.file[report.files++];
        file.row = row;
        file.start = start;
        const std::int32_t got = reader.ReadRun(plan.track, plan.track / 2, plan.track % 2, plan.r,
                                                kSizeCode, data + start, plan.length);
        // Capped so that the size zeroed below cannot go negative.
        file.read = got < plan.length ? got : plan.length;
        // Never pass on what an earlier image left in the data.
        std::memset(data + start + file.read, 0, static_cast<std::size_t>(plan.length - file.read));
        // Advances by the planned length even after a short read, so MUS00 always starts at 3072.
        start += plan.length;
    }
}

}  // namespace plan
