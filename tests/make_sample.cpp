// Writes a synthetic two-disk D88 file for a first run without the real
// disks: a system disk with the signature, then a second disk, both full
// 2D images of fixed pseudo-random data.
#include <cstdio>
#include <exception>

#include "d88_builder.h"
#include "test_support.h"

using namespace d88test;

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.d88\n", argv[0]);
        return 1;
    }
    Image system = Make2DImage(1, "SAMPLE DISK 1");
    PutSignature(system);
    const Image second = Make2DImage(2, "SAMPLE DISK 2");
    try {
        WriteFile(argv[1], Build({system, second}));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
