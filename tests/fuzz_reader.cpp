// libFuzzer target: the fuzzed bytes are a D88 file, read exactly as d88cut
// reads it, plus the track listing of every track. Any crash, sanitizer
// report, leak, hang or result out of its bounds is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "d88_reader.h"

using d88::D88Reader;
using d88::TrackTable;

namespace {

D88Reader Reader;
unsigned char Buffer[0x50000];

struct Run {
    std::int32_t track, c, h, r, n, length;
};
// The runs d88cut cuts from a Disk 1 and a Disk 2 image.
constexpr Run kRuns[] = {
    {13, 6, 1, 5, 1, 3072},  {68, 34, 0, 1, 1, 5632}, {68, 34, 0, 1, 1, 5376},
    {70, 35, 0, 1, 1, 5376}, {72, 36, 0, 1, 1, 5376},
};

void Check(bool holds) {
    if (!holds) __builtin_trap();
}

const std::string& InputPath() {
    static const std::string path = "/tmp/d88-fuzz-" + std::to_string(getpid()) + ".d88";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(InputPath().c_str(), "wb");
    if (f == nullptr) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return 0;

    if (!Reader.Open(InputPath().c_str())) return 0;
    const std::int32_t images = Reader.ImageCount();
    Check(images >= 0 && images <= D88Reader::kMaxImages);
    for (std::int32_t i = 0; i < images; ++i) {
        Reader.SelectImage(i);
        Check(std::strlen(Reader.DiskName()) <= D88Reader::kDiskNameLength);
        Check(Reader.MediaType() >= -1 && Reader.MediaType() <= 0xFF);
        Reader.SetSectorRange(1, 16);
        const std::int32_t boot = Reader.ReadSector(0, 0, 0, 1, 1, Buffer, 19);
        Check(boot >= 0 && boot <= 19);
        for (const Run& run : kRuns) {
            const std::int32_t got =
                Reader.ReadRun(run.track, run.c, run.h, run.r, run.n, Buffer, run.length);
            Check(got >= 0 && got <= run.length);
        }
        for (std::int32_t t = 0; t < TrackTable::kEntries; ++t) {
            unsigned char ids[1024];
            const std::int32_t listed = Reader.ReadTrackIds(t, ids, sizeof ids);
            Check(listed >= 0 && listed <= static_cast<std::int32_t>(sizeof ids) &&
                  listed % 4 == 0);
        }
    }
    Reader.Close();
    return 0;
}
