// Writes the fuzzer's seed corpus, small valid and odd D88 files, and its
// dictionary, into the folder named on the command line.
#include <cstdio>
#include <limits>
#include <string>

#include "d88_builder.h"
#include "test_support.h"

using namespace d88test;

namespace {

Image SystemDisk() {
    Image image;
    image.name = "SYSTEM";
    image.tracks[0] = MakeTrack(0, 0, 1, 2);
    for (int t : {13, 68, 69}) image.tracks[t] = MakeTrack(t, t, 1, 16);
    PutSignature(image);
    return image;
}

Image SecondDisk() {
    Image image;
    image.name = "SECOND";
    image.tracks[0] = MakeTrack(0, 0, 1, 1);
    for (int t = 68; t <= 73; ++t) image.tracks[t] = MakeTrack(t, t, 1, t % 2 ? 5 : 16);
    return image;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SEED_FOLDER DICTIONARY\n", argv[0]);
        return 1;
    }
    const std::string dir = argv[1];
    const auto seed = [&](const std::string& name, const Bytes& bytes) {
        WriteFile(dir + "/" + name, bytes);
    };
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

    seed("system", Build({SystemDisk()}));
    seed("second", Build({SecondDisk()}));
    seed("both", Build({SystemDisk(), SecondDisk()}));
    seed("header-only", Build({Image{}}));

    Image image = SystemDisk();
    image.entries[13] = 16;  // into the image header
    image.entries[68] = 0x2AF;
    seed("entry-in-header", Build({image}));

    image = SystemDisk();
    image.diskSize = kMax;  // walks far past the end of the file
    image.entries[13] = kMax;
    image.entries[68] = kMax - 15;
    image.entries[69] = -1;
    seed("near-32-bit-limits", Build({image, SecondDisk()}));

    image = SystemDisk();
    image.diskSize = 0;
    seed("disk-size-0", Build({image, SecondDisk()}));
    image.diskSize = -688;
    seed("negative-disk-size", Build({image, SecondDisk()}));

    image = SystemDisk();
    auto& mus = image.tracks.at(68).sectors;
    mus[3].count = 2;      // ends the walk early
    mus[5].count = 0;      // ends a lookup, not the listing
    mus[7].count = 65535;  // runs on past the track
    mus[9].dataSize = 0;
    mus[11].dataSize = 65535;
    mus[12].n = 7;
    seed("counts-disagree", Build({image}));

    Bytes cut = Build({SystemDisk()});
    cut.resize(cut.size() - 300);  // ends inside a sector of track 69
    seed("cut-in-sector", cut);
    cut.resize(688 + 8);
    seed("cut-in-header", cut);

    std::FILE* dict = std::fopen(argv[2], "w");
    if (dict == nullptr) return 1;
    std::fprintf(
        dict,
        "signature=\"%s\"\nmax32=\"\\xff\\xff\\xff\\x7f\"\nmin32=\"\\x00\\x00\\x00\\x80\"\n"
        "header=\"\\xb0\\x02\\x00\\x00\"\nsector=\"\\x00\\x01\"\n",
        kSystemSignature);
    return std::fclose(dict) == 0 ? 0 : 1;
}
