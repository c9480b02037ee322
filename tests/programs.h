// The two programs the whole-program tests run, and the Japanese lines that
// d88cut prints. For the sources of program_test, which know the programs'
// paths.
#ifndef D88CUT_TESTS_PROGRAMS_H
#define D88CUT_TESTS_PROGRAMS_H

#include <string>

#include "test_support.h"

namespace d88test {

// This build's d88cut and d88ls, or their Windows or s390x builds under a
// loader.
inline const Target& Cutter() {
    static const Target tool = TargetUnderTest(D88CUT_PATH, "d88cut.exe");
    return tool;
}

inline const Target& Lister() {
    static const Target ls = TargetUnderTest(D88LS_PATH, "d88ls.exe");
    return ls;
}

// The console texts, in Shift_JIS, without their line ends.
// ファイルをオープンできません.
inline const std::string kOpenFailed =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93"
    "\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1.";
// Disk 1 を認識しました.
inline const std::string kDisk1 =
    "Disk 1 \x82\xf0\x94\x46\x8e\xaf\x82\xb5\x82\xdc\x82\xb5\x82\xbd.";
// Disk 2としてファイルを切り出します.
inline const std::string kDisk2 =
    "Disk 2\x82\xc6\x82\xb5\x82\xc4\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0"
    "\x90\xd8\x82\xe8\x8f\x6f\x82\xb5\x82\xdc\x82\xb7.";

}  // namespace d88test

#endif
