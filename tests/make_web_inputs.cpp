// Writes the files the browser tests give the page, into a folder: the
// sample, a damaged two-disk file, a lone first and a lone second disk (a
// set as two files), files that are not D88 files, an empty one, the sample
// under a Japanese name with a Shift_JIS disk name, a disk whose sectors are
// numbered 0-15 and 65-80, 64 images, 65 images (the last a Disk 1 that is
// not read), and 64 images that each claim 256 sectors in all 164 tracks
// (every entry points at one track).
#include <cstdio>
#include <exception>
#include <string>

#include "d88_builder.h"
#include "test_support.h"

using namespace d88test;

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 1;
    }
    const std::string dir = argv[1];
    Image system = Make2DImage(1, "SAMPLE DISK 1");
    PutSignature(system);
    const Image second = Make2DImage(2, "SAMPLE DISK 2");

    // No track 13 (no DRIVER), and MUS00 and MUS02 short by sectors that
    // are missing.
    Image damagedSystem = system;
    damagedSystem.tracks.erase(13);
    auto& t69 = damagedSystem.tracks.at(69).sectors;
    t69.erase(t69.begin() + 3);  // r 4
    Image damagedSecond = second;
    damagedSecond.tracks.erase(71);

    // ディスク: a Shift_JIS name.
    Image named = system;
    named.name = "\x83\x66\x83\x42\x83\x58\x83\x4E";
    // Tracks 0-9 numbered 0-15, tracks 10-19 numbered 65-80, the rest as
    // usual; Disk 2's files come from tracks 72-75.
    Image numbered = Make2DImage(3, "NUMBERS");
    for (int t = 0; t < 20; ++t) {
        const int first = t < 10 ? 0 : 65;
        numbered.tracks[t] = MakeTrack(3, t, first, first + 15);
    }

    std::vector<Image> sixtyFour;
    for (int pair = 0; pair < 32; ++pair) {
        Image one = Make2DImage(10 + 2 * pair, "SYSTEM");
        PutSignature(one);
        sixtyFour.push_back(one);
        sixtyFour.push_back(Make2DImage(11 + 2 * pair, "SECOND"));
    }
    std::vector<Image> sixtyFive = sixtyFour;
    sixtyFive.push_back(Make2DImage(99, "SYSTEM 65"));
    PutSignature(sixtyFive.back());
    // Sectors 0-255 with no data, in one track that every entry names.
    std::vector<Image> crafted;
    for (int i = 0; i < 64; ++i) {
        Image one;
        one.name = "CRAFTED";
        one.tracks[0] = MakeTrack(i, 0, 0, 255, 0);
        for (int t = 1; t < 164; ++t) one.alias[t] = 0;
        crafted.push_back(one);
    }
    try {
        WriteFile(dir + "/sample.d88", Build({system, second}));
        WriteFile(dir + "/first.d88", Build({system}));
        WriteFile(dir + "/numbers.d88", Build({numbered}));
        WriteFile(dir + "/sixty-four.d88", Build(sixtyFour));
        WriteFile(dir + "/sixty-five.d88", Build(sixtyFive));
        WriteFile(dir + "/crafted.d88", Build(crafted));
        WriteFile(dir + "/damaged.d88", Build({damagedSystem, damagedSecond}));
        WriteFile(dir + "/second.d88", Build({second}));
        Bytes text = AsBytes("This is a text file, not a D88 disk image.\n");
        Bytes long_text;
        while (long_text.size() < 4000) long_text.insert(long_text.end(), text.begin(), text.end());
        WriteFile(dir + "/notes.txt", long_text);
        WriteFile(dir + "/short.txt", text);
        WriteFile(dir + "/empty.d88", {});
        WriteFile(dir + "/\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF.d88",
                  Build({named, second}));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
