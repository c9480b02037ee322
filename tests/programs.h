// The two programs the whole-program tests run, the Japanese lines that
// d88cut prints, and what the tests of its files share. For the sources of
// program_test, which know the programs' paths.
#ifndef D88CUT_TESTS_PROGRAMS_H
#define D88CUT_TESTS_PROGRAMS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d88_builder.h"
#include "test_support.h"

namespace d88test {

// This build's d88cut and d88ls, or their Windows, s390x, arm64 or armhf builds
// under a loader.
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

// d88cut's line before it writes `name`, without its line end.
inline std::string Cutting(const std::string& name) { return "cutting ... " + name; }

// A full 2D image that carries the system disk's signature.
inline Image SystemDisk(int seed) {
    Image image = Make2DImage(seed, "SYSTEM");
    PutSignature(image);
    return image;
}

inline const std::vector<std::string> kAllOutputs = {"DRIVER", "MUS00", "MUS01", "MUS02", "MUS03"};

// Old content for an output file, distinct for each name.
inline Bytes OldContent(const std::string& name) {
    Bytes old = AsBytes("old " + name + " ");
    old.resize(7000, 0x77);
    return old;
}

// The console text split into lines, each without its line end `eol`.
inline std::vector<std::string> SplitLines(const std::string& text, const std::string& eol) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find(eol, from)) != std::string::npos;
         from = end + eol.size())
        lines.push_back(text.substr(from, end - from));
    if (from < text.size()) lines.push_back(text.substr(from));
    return lines;
}

// Whether `text` is the expected lines, each ended as `target` ends them.
// A line ending in ": " is a prefix, to be followed by the system's words
// for a reason; every other line must be exact.
inline void ExpectLines(const std::string& text, const Target& target,
                        const std::vector<std::string>& expected) {
    const std::vector<std::string> lines = SplitLines(text, target.eol);
    ASSERT_EQ(lines.size(), expected.size()) << text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& want = expected[i];
        if (want.size() >= 2 && want.compare(want.size() - 2, 2, ": ") == 0) {
            EXPECT_EQ(lines[i].substr(0, want.size()), want) << text;
            EXPECT_GT(lines[i].size(), want.size()) << text;
        } else {
            EXPECT_EQ(lines[i], want) << text;
        }
    }
    EXPECT_EQ(text.substr(text.size() - target.eol.size()), target.eol);
}

}  // namespace d88test

#endif
