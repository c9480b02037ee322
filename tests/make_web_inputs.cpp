// Writes the files the browser tests give the page, into a folder: the
// sample, a damaged two-disk file, a lone second disk, files that are not
// D88 files, an empty one, and the sample under a Japanese name with a
// Shift_JIS disk name.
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
    try {
        WriteFile(dir + "/sample.d88", Build({system, second}));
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
