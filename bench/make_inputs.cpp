// Writes the two benchmark inputs for d88cut:
//   ordinary.d88: 32 times a system disk and a second disk (64 images);
//   hostile.d88:  64 system disks whose wanted sectors all lie behind
//                 65,495 empty sector headers in one shared track.
#include <cstdio>
#include <string>

#include "d88_builder.h"
#include "test_support.h"

using namespace d88test;

namespace {

Bytes Ordinary() {
    std::vector<Image> images;
    for (int pair = 0; pair < 32; ++pair) {
        Image system = Make2DImage(2 * pair, "SYSTEM");
        PutSignature(system);
        images.push_back(system);
        images.push_back(Make2DImage(2 * pair + 1, "SECOND"));
    }
    return Build(images);
}

Bytes Hostile() {
    constexpr int kEmptyHeaders = 65495;
    constexpr std::uint16_t kCount = 65530;
    Image image;
    image.name = "HOSTILE";
    std::vector<Sector>& track = image.tracks[0].sectors;
    Sector empty;
    empty.c = empty.h = empty.r = 238;
    empty.n = 1;
    track.assign(kEmptyHeaders, empty);
    const auto add = [&](int index, int first, int last) {
        const Track wanted = MakeTrack(0, index, first, last);
        track.insert(track.end(), wanted.sectors.begin(), wanted.sectors.end());
    };
    add(0, 1, 1);     // 0/0/1/1, the boot sector
    add(13, 5, 16);   // 6/1/5..16/1
    add(68, 1, 16);   // 34/0/1..16/1
    add(69, 1, 6);    // 34/1/1..6/1
    for (Sector& s : track) s.count = kCount;
    PutSignature(image);
    for (int t : {13, 14, 68, 69}) image.alias[t] = 0;

    const Bytes one = Build({image});
    Bytes file;
    for (int i = 0; i < 64; ++i) file.insert(file.end(), one.begin(), one.end());
    return file;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 1;
    }
    const std::string folder = argv[1];
    WriteFile(folder + "/ordinary.d88", Ordinary());
    WriteFile(folder + "/hostile.d88", Hostile());
    return 0;
}
