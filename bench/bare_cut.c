/* The bare job of d88cut in plain C, for the benchmark's memory figure: for
 * each image of a well-formed D88 file, the boot sector's signature decides
 * Disk 1 or Disk 2, and each file of that disk's plan is read sector by
 * sector and written with fopen, fwrite and fclose. No checks beyond what a
 * well-formed file needs, no temporary files, nothing else. */
#include <stdio.h>
#include <string.h>

enum { kHeaderSize = 688, kTracks = 164, kSectorSize = 256, kLongest = 5632 };

struct Entry {
    const char* name;
    int track, r, length;
};

static const struct Entry kDisk1[] = {{"DRIVER", 13, 5, 3072}, {"MUS00", 68, 1, 5632}};
static const struct Entry kDisk2[] = {
    {"MUS01", 68, 1, 5376}, {"MUS02", 70, 1, 5376}, {"MUS03", 72, 1, 5376}};
static const char kSignature[] = "- Quenrod -  Sys ";

static FILE* in;
static unsigned char data[kLongest];

static long Le32(const unsigned char* p) {
    return (long)p[0] | (long)p[1] << 8 | (long)p[2] << 16 | (long)p[3] << 24;
}

/* Reads `size` bytes of sector (track / 2, track % 2, r, 1) of the track that
 * starts at `start` into `dest`; 0 when it is not there. */
static int ReadSector(long start, int track, int r, unsigned char* dest, size_t size) {
    unsigned char head[16];
    long at = start;
    for (int i = 0;; ++i) {
        if (fseek(in, at, SEEK_SET) != 0 || fread(head, 1, sizeof head, in) != sizeof head)
            return 0;
        const int count = head[4] | head[5] << 8;
        if (head[0] == track / 2 && head[1] == track % 2 && head[2] == r && head[3] == 1)
            return fread(dest, 1, size, in) == size;
        at += (long)sizeof head + (head[14] | head[15] << 8);
        if (i + 1 >= count) return 0;
    }
}

static void Cut(long image, const long* tracks, const struct Entry* e) {
    int track = e->track;
    int r = e->r;
    for (int done = 0; done < e->length; done += kSectorSize) {
        if (tracks[track] == 0 ||
            !ReadSector(image + tracks[track], track, r, data + done, kSectorSize))
            return;
        if (++r > 16) {
            r = 1;
            ++track;
        }
    }
    printf("cutting ... %s\n", e->name);
    FILE* out = fopen(e->name, "wb");
    if (out == NULL) return;
    (void)fwrite(data, 1, (size_t)e->length, out);
    fclose(out);
}

int main(int argc, char** argv) {
    if (argc != 2) return 1;
    in = fopen(argv[1], "rb");
    if (in == NULL) return 1;
    long image = 0;
    for (int i = 0; i < 64; ++i) {
        unsigned char header[kHeaderSize];
        if (fseek(in, image, SEEK_SET) != 0 || fread(header, 1, sizeof header, in) != sizeof header)
            break;
        long tracks[kTracks];
        for (int t = 0; t < kTracks; ++t) tracks[t] = Le32(header + 32 + 4 * t);
        unsigned char boot[19];
        const int disk1 = tracks[0] != 0 &&
                          ReadSector(image + tracks[0], 0, 1, boot, sizeof boot) &&
                          memcmp(boot + 1, kSignature, sizeof kSignature - 1) == 0;
        puts(disk1 ? "Disk 1" : "Disk 2");
        const struct Entry* plan = disk1 ? kDisk1 : kDisk2;
        const size_t entries =
            disk1 ? sizeof kDisk1 / sizeof kDisk1[0] : sizeof kDisk2 / sizeof kDisk2[0];
        for (size_t k = 0; k < entries; ++k) Cut(image, tracks, &plan[k]);
        image += Le32(header + 28);
    }
    fclose(in);
    return 0;
}
