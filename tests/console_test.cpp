// What a person sees: both programs on a pseudo-terminal, where a UTF-8
// terminal shows the Japanese lines and disk names as text and any other
// gets the Shift_JIS bytes, also when the locale is not installed; file
// names that would control the terminal; d88ls's disk names and file names
// through a pipe; and, for the Windows build, file names outside every
// code page.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "programs.h"
#include "test_support.h"

using namespace d88test;

namespace {

// The Japanese lines as a UTF-8 terminal shows them.
const std::string kDisk1Text = "Disk 1 を認識しました.";
const std::string kDisk2Text = "Disk 2としてファイルを切り出します.";
const std::string kOpenFailedText = "ファイルをオープンできません.";

// A locale of another character set than UTF-8. Not installed, it still
// names its character set; an installed one tells the same through the C
// library.
const std::string kLatin1 = "LC_ALL=xx_XX.ISO-8859-1";

// Screen lines, each ended by a newline.
std::string ScreenLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// A disk name of its own bytes: ソ and 表, whose trail bytes are 0x5C, a
// backslash standing alone, a byte of no character (0x85 here has no trail
// byte), a C1 byte, and the UTF-8 bytes of a right-to-left override.
const std::string kOddName =
    "\x83\x5C\x95\x5C\\\x85"
    "A\x80\xE2\x80\xAE";
// Through a pipe: printable characters as their bytes, the rest as \xNN.
const std::string kOddNameBytes = "\x83\x5C\x95\x5C\\x5C\\x85A\\x80\xE2\x80\xAE";
// On a UTF-8 terminal: the same, decoded; E2 80 is a kanji and AE a
// half-width katakana in code page 932, so no override reaches the screen.
const std::string kOddNameText = "ソ表\\x5C\\x85A\\x80窶ｮ";

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(inputs / "image.d88", Build({SystemDisk(1), Make2DImage(2)}));
        Image named;
        named.name = kOddName;
        named.tracks[0] = MakeTrack(3, 0, 1, 1);
        const Bytes file = Build({named});
        WriteFile(inputs / "named.d88", file);
        namedListing = "\" media 0x00 size " + std::to_string(file.size()) + " tracks 1";
    }
    std::string namedListing;
    TempDir work;
    TempDir inputs;
};

}  // namespace

TEST_F(ConsoleTest, TerminalShowsTextInAUtf8LocaleAndTheBytesInAnyOther) {
    if (Cutter().emulated() && !Cutter().windows)
        GTEST_SKIP() << "under qemu-user the guest's C library has no converters to load";
    const struct {
        const char* what;
        const Target& target;
        std::vector<std::string> args;
        std::string utf8;   // the screen in a UTF-8 locale
        std::string bytes;  // the screen in a locale of another character set
    } cases[] = {
        {"a whole run",
         Cutter(),
         {inputs / "image.d88"},
         ScreenLines({kDisk1Text, Cutting("DRIVER"), Cutting("MUS00"), kDisk2Text, Cutting("MUS01"),
                      Cutting("MUS02"), Cutting("MUS03")}),
         ScreenLines({kDisk1, Cutting("DRIVER"), Cutting("MUS00"), kDisk2, Cutting("MUS01"),
                      Cutting("MUS02"), Cutting("MUS03")})},
        {"the open failure, on standard error",
         Cutter(),
         {inputs / "missing.d88"},
         ScreenLines({kOpenFailedText}),
         ScreenLines({kOpenFailed})},
        // A name is the system's own text, on any terminal; on Windows it
        // goes to the console as the text the command line gave.
        {"a name in a message",
         Lister(),
         {inputs / "ゲーム.d88"},
         ScreenLines(
             {"d88ls: cannot open " + (inputs / "ゲーム.d88") + ": No such file or directory"}),
         ScreenLines(
             {"d88ls: cannot open " + (inputs / "ゲーム.d88") + ": No such file or directory"})},
        {"a disk name",
         Lister(),
         {inputs / "named.d88"},
         ScreenLines({"image 0 \"" + kOddNameText + namedListing, "  track 0: 1 sectors: 0/0/1/1"}),
         ScreenLines(
             {"image 0 \"" + kOddNameBytes + namedListing, "  track 0: 1 sectors: 0/0/1/1"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Wine's console always shows text, in the terminal's UTF-8.
        const std::vector<std::string> locales =
            c.target.windows ? std::vector<std::string>{"LANG=C.UTF-8"}
                             : std::vector<std::string>{"LC_ALL=C.UTF-8", kLatin1};
        for (const std::string& locale : locales) {
            SCOPED_TRACE(locale);
            TempDir dir;
            const RunResult r = c.target.RunOnTerminal(c.args, dir.path(), {locale});
            const bool utf8 = locale.find("UTF-8") != std::string::npos;
            EXPECT_EQ(Screen(r.out), utf8 ? c.utf8 : c.bytes);
            if (utf8) {
                EXPECT_EQ(r.out.find("\xE2\x80\xAE"), std::string::npos);
            }
        }
    }
}

TEST_F(ConsoleTest, LocaleThatIsNotInstalledStillTellsAUtf8Terminal) {
    if (Cutter().windows) GTEST_SKIP() << "Wine's console always shows text";
    if (Cutter().emulated())
        GTEST_SKIP() << "a static build under qemu-user has no converters of the C library to load";
    // The locale the first of LC_ALL, LC_CTYPE and LANG that is set names,
    // as a remote login brings it to a machine that lacks it.
    const struct {
        const char* what;
        std::vector<std::string> env;
        bool utf8;
    } cases[] = {
        {"LANG", {"LANG=xx_XX.UTF-8"}, true},
        {"LC_CTYPE before LANG", {"LC_CTYPE=xx_XX.utf8@euro", "LANG=C"}, true},
        {"LC_ALL before LANG", {"LC_ALL=xx_XX.UTF8", "LANG=xx_XX.ISO-8859-1"}, true},
        {"LC_ALL names another codeset", {"LC_ALL=xx_XX.ISO-8859-1", "LANG=C.UTF-8"}, false},
        {"an empty LC_ALL counts as unset", {"LC_ALL=", "LANG=xx_XX.UTF-8"}, true},
        {"no codeset", {"LANG=xx_XX"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> env = {"LC_ALL=", "LC_CTYPE=", "LANG="};
        env.insert(env.end(), c.env.begin(), c.env.end());
        TempDir dir;
        const RunResult r = Cutter().RunOnTerminal({inputs / "image.d88"}, dir.path(), env);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(Screen(r.out),
                  c.utf8 ? ScreenLines({kDisk1Text, Cutting("DRIVER"), Cutting("MUS00"), kDisk2Text,
                                        Cutting("MUS01"), Cutting("MUS02"), Cutting("MUS03")})
                         : ScreenLines({kDisk1, Cutting("DRIVER"), Cutting("MUS00"), kDisk2,
                                        Cutting("MUS01"), Cutting("MUS02"), Cutting("MUS03")}));
    }
}

TEST_F(ConsoleTest, NoLocaleOnATerminalIsUtf8) {
    if (Cutter().windows) GTEST_SKIP() << "Wine's console always shows text";
    if (Cutter().emulated())
        GTEST_SKIP() << "a static build under qemu-user has no converters of the C library to load";
    // Nothing set, as in a fresh system, a container or over ssh to a
    // minimal host, and the C or POSIX locale set: the terminal is taken as
    // UTF-8. A locale named for another character set keeps the bytes.
    const std::string kC1Name =
        "a\xC2\x9B"
        "31m";
    const struct {
        const char* what;
        std::vector<std::string> env;
        bool utf8;
    } cases[] = {
        {"an empty environment", {}, true},
        {"LANG=C", {"LANG=C"}, true},
        {"LC_ALL=POSIX before LANG", {"LC_ALL=POSIX", "LANG=xx_XX.ISO-8859-1"}, true},
        {"LC_CTYPE=C before LANG", {"LC_CTYPE=C", "LANG=xx_XX.ISO-8859-1"}, true},
        {"LC_CTYPE names another codeset", {"LC_CTYPE=xx_XX.ISO-8859-1", "LANG=C"}, false},
        {"LANG names another codeset", {"LANG=xx_XX.EUC-JP"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        RunResult r = Cutter().RunOnTerminal({inputs / "image.d88"}, dir.path(), c.env, true);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(Screen(r.out),
                  c.utf8 ? ScreenLines({kDisk1Text, Cutting("DRIVER"), Cutting("MUS00"), kDisk2Text,
                                        Cutting("MUS01"), Cutting("MUS02"), Cutting("MUS03")})
                         : ScreenLines({kDisk1, Cutting("DRIVER"), Cutting("MUS00"), kDisk2,
                                        Cutting("MUS01"), Cutting("MUS02"), Cutting("MUS03")}));
        // Standard error alone, and names escaped as on a UTF-8 terminal.
        r = Cutter().RunOnTerminal({inputs / "missing.d88"}, dir.path(), c.env, true);
        EXPECT_EQ(Screen(r.out), ScreenLines({c.utf8 ? kOpenFailedText : kOpenFailed}));
        r = Lister().RunOnTerminal({dir / kC1Name}, dir.path(), c.env, true);
        EXPECT_EQ(Screen(r.out), ScreenLines({"d88ls: cannot open " + dir.path() + "/" +
                                              (c.utf8 ? std::string(R"(a\xC2\x9B31m)") : kC1Name) +
                                              ": No such file or directory"}));
        r = Lister().RunOnTerminal({inputs / "named.d88"}, dir.path(), c.env, true);
        EXPECT_EQ(
            Screen(r.out),
            ScreenLines({"image 0 \"" + (c.utf8 ? kOddNameText : kOddNameBytes) + namedListing,
                         "  track 0: 1 sectors: 0/0/1/1"}));
    }
    // A pipe or a file gets the Shift_JIS bytes, with no locale too.
    TempDir dir;
    RunOptions options;
    options.emptyEnvironment = true;
    const RunResult r = Cutter().Run({inputs / "image.d88"}, dir.path(), options);
    EXPECT_EQ(r.out, Cutter().Lines({kDisk1, Cutting("DRIVER"), Cutting("MUS00"), kDisk2,
                                     Cutting("MUS01"), Cutting("MUS02"), Cutting("MUS03")}));
}

TEST_F(ConsoleTest, NameOnATerminalNeverControlsIt) {
    const std::string kNotUtf8 = "\xFF\xC0\xAF\xE2(\xED\xA0\x80\xF4\x90\x80\x80\xE3\x81";
    if (Cutter().windows)
        GTEST_SKIP() << "Wine's console sends escape sequences of its own to the terminal";
    // A name that sets the terminal's title and colour, and the other bytes
    // that are no character to a UTF-8 terminal or could control it: each
    // is shown as \xNN, a backslash too, so that the text stays plain.
    // Any other terminal is given the bytes from 0x80 on as they are, as
    // it is given the Shift_JIS text.
    const struct {
        const char* what;
        std::string name;
        std::string utf8;   // as a UTF-8 terminal shows it
        std::string bytes;  // as a terminal of another character set shows it
    } cases[] = {
        {"title and colour", "\x1b]0;PWNED\a\x1b[31mred.d88", R"(\x1B]0;PWNED\x07\x1B[31mred.d88)",
         R"(\x1B]0;PWNED\x07\x1B[31mred.d88)"},
        {"other C0 controls and DEL",
         "a\rb\nc\x7f"
         "d",
         R"(a\x0Db\x0Ac\x7Fd)", R"(a\x0Db\x0Ac\x7Fd)"},
        {"a backslash", "a\\x41.d88", R"(a\x5Cx41.d88)", R"(a\x5Cx41.d88)"},
        {"a C1 control (CSI)",
         "a\xC2\x9B"
         "31m",
         R"(a\xC2\x9B31m)",
         "a\xC2\x9B"
         "31m"},
        {"a right-to-left override",
         "abc\xE2\x80\xAE"
         "d88.exe",
         R"(abc\xE2\x80\xAEd88.exe)",
         "abc\xE2\x80\xAE"
         "d88.exe"},
        {"a right-to-left isolate",
         "abc\xE2\x81\xA7"
         "d88",
         R"(abc\xE2\x81\xA7d88)",
         "abc\xE2\x81\xA7"
         "d88"},
        // Bytes of no character, an overlong form, a lead byte without its
        // continuation, a surrogate, a code past U+10FFFF, a name cut short.
        {"bytes that are not UTF-8", kNotUtf8,
         R"(\xFF\xC0\xAF\xE2(\xED\xA0\x80\xF4\x90\x80\x80\xE3\x81)", kNotUtf8},
        {"text", "ゲーム 🎵 ディスク.d88", "ゲーム 🎵 ディスク.d88", "ゲーム 🎵 ディスク.d88"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& locale : {std::string("LC_ALL=C.UTF-8"), kLatin1}) {
            SCOPED_TRACE(locale);
            const bool utf8 = locale == "LC_ALL=C.UTF-8";
            const std::string shown = utf8 ? c.utf8 : c.bytes;
            TempDir dir;
            const std::string path = dir / c.name;
            RunResult r = Lister().RunOnTerminal({path}, dir.path(), {locale});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out.find_first_of("\x1b\a"), std::string::npos);
            EXPECT_EQ(Screen(r.out), ScreenLines({"d88ls: cannot open " + dir.path() + "/" + shown +
                                                  ": No such file or directory"}));
            // The program's own name, in d88cut's usage line.
            if (Cutter().emulated()) continue;
            r = d88test::RunOnTerminal(Cutter().program, {c.name}, dir.path(), {locale});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out.find_first_of("\x1b\a"), std::string::npos);
            EXPECT_EQ(Screen(r.out), ScreenLines({"Usage: " + shown + " [d88file]"}));
        }
        // Anywhere else the name is its bytes.
        TempDir dir;
        const RunResult r = Lister().Run({dir / c.name}, dir.path());
        EXPECT_EQ(r.err, Lister().Lines({"d88ls: cannot open " + (dir / c.name) +
                                         ": No such file or directory"}));
    }
}

TEST_F(ConsoleTest, PipeGetsTheBytesOfDiskNames) {
    const RunResult r = Lister().Run({inputs / "named.d88"}, work.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Lister().Lines({"image 0 \"" + kOddNameBytes + namedListing,
                                     "  track 0: 1 sectors: 0/0/1/1"}));
}

TEST_F(ConsoleTest, AnyFileNameOpensAndIsKnownAsTheInput) {
    namespace fs = std::filesystem;
    // A Japanese folder and name, and a name outside code page 932; under
    // Wine the ANSI code page is 1252, which holds neither.
    const struct {
        std::string folder, file;
    } cases[] = {
        {"ゲーム", "ディスク.d88"},
        {"🎵 box", "🎵 disk.d88"},
    };
    const Bytes file = Build({SystemDisk(1), Make2DImage(2)});
    const std::vector<std::string> locale = {"LANG=C.UTF-8"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string folder = work / c.folder;
        fs::create_directory(folder);
        WriteFile(folder + "/" + c.file, file);
        RunOptions options;
        options.env = locale;
        const RunResult cut = Cutter().Run({folder + "/" + c.file}, work.path(), options);
        EXPECT_EQ(cut.status, 0);
        EXPECT_EQ(cut.err, "");
        EXPECT_EQ(cut.out, Cutter().Lines({kDisk1, Cutting("DRIVER"), Cutting("MUS00"), kDisk2,
                                           Cutting("MUS01"), Cutting("MUS02"), Cutting("MUS03")}));
        EXPECT_EQ(ReadFile(work / "MUS03"), RunData(2, 72, 1, 5376));
        const RunResult ls = Lister().Run({folder + "/" + c.file}, work.path(), options);
        EXPECT_EQ(ls.status, 0);
        EXPECT_EQ(
            ls.out.substr(0, ls.out.find(Lister().eol)),
            "image 0 \"SYSTEM\" media 0x00 size " + std::to_string(file.size() / 2) + " tracks 80");

        // Named like an output, in that folder: known as the input by its
        // identity, so left as it is.
        fs::rename(folder + "/" + c.file, folder + "/DRIVER");
        const RunResult self = Cutter().Run({folder + "/DRIVER"}, folder, options);
        EXPECT_EQ(self.status, 0);
        EXPECT_EQ(self.err, Cutter().Lines(
                                {"error: DRIVER is the D88 file being read; it is left as it is"}));
        EXPECT_EQ(ReadFile(folder + "/DRIVER"), file);
        EXPECT_EQ(ReadFile(folder + "/MUS00"), RunData(1, 68, 1, 5632));
    }
}

// A name far longer than one piece of console output (16,384 bytes on
// Windows) reaches the screen whole: cut between characters, never inside
// one, which the console would show as U+FFFD.
TEST_F(ConsoleTest, LongNameIsShownWhole) {
    // 75 folders of 80 characters, 18,075 bytes of UTF-8 in all, each part
    // short enough for any file system; none of them exists.
    std::string name = inputs.path();
    std::string part;
    for (int i = 0; i < 80; ++i) part += "ゲ";
    for (int i = 0; i < 75; ++i) name += "/" + part;
    name += "/x.d88";
    const RunResult r = Lister().RunOnTerminal({name}, work.path(), {"LANG=C.UTF-8"});
    EXPECT_EQ(r.status, 1);
    const std::string screen = Screen(r.out);
    EXPECT_EQ(screen.find("\xEF\xBF\xBD"), std::string::npos) << screen.substr(0, 300);
    std::size_t shown = 0;
    for (std::size_t at = screen.find("ゲ"); at != std::string::npos;
         at = screen.find("ゲ", at + 1))
        ++shown;
    // Wine's console draws a wrapped line again as it scrolls.
    EXPECT_GE(shown, 6000u);
}
