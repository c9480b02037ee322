// Opens a D88 file with the installed reader and prints how many bytes the
// boot sector (track 0, ID 0/0/1/1) of its first image holds.
#include <d88disk/d88_reader.h>

#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 2) return 2;
    static d88::D88Reader reader;
    if (!reader.Open(argv[1]) || !reader.SelectImage(0)) return 1;
    unsigned char sector[256];
    const std::int32_t got = reader.ReadSector(0, 0, 0, 1, 1, sector, sizeof sector);
    std::printf("boot sector: %ld bytes\n", static_cast<long>(got));
    return got > 0 ? 0 : 1;
}
