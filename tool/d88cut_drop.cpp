// d88cut-drop: the program that D88 files are dropped onto in Explorer.
// For each name, in order, it runs d88cut.exe from its own folder on the
// file's full path in the folder the file is in, on the same console, and
// says in one line what the run wrote there. Built twice: d88cut-drop-disk1
// gives d88cut.exe the DISK argument 1.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "drop.h"
#include "platform.h"
#include "platform_drop.h"

using platform::Stream;

namespace {

constexpr bool kDisk1 = D88CUT_DROP_DISK1 != 0;
constexpr char kCutter[] = "d88cut.exe";

constexpr char kUsage[] =
    "Drop one or more D88 files onto this program in Explorer: d88cut.exe\n"
    "beside it cuts each into the folder the D88 file is in.\n";
constexpr char kUsageDisk1[] = "Every image is treated as Disk 1, as by: d88cut.exe IMAGE.d88 1\n";

// The lines on each name's outcome, in Shift_JIS, as d88cut's own.
// "\" に書き出しました:" ("... written to \"FOLDER\":")
constexpr char kWrote[] = "\" \x82\xc9\x8f\x91\x82\xab\x8f\x6f\x82\xb5\x82\xdc\x82\xb5\x82\xbd:";
// "\" に書き出したファイルはありません." ("no file was written to \"FOLDER\"")
constexpr char kWroteNone[] =
    "\" \x82\xc9\x8f\x91\x82\xab\x8f\x6f\x82\xb5\x82\xbd\x83\x74\x83\x40\x83\x43\x83\x8b"
    "\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1.\n";
// "d88cut.exe を起動できませんでした: " ("d88cut.exe could not be run: ")
constexpr char kNotRun[] =
    "d88cut.exe \x82\xf0\x8b\x4e\x93\xae\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x82\xc5"
    "\x82\xb5\x82\xbd: ";
// "D88 ファイルではなく, フォルダです." ("a folder, not a D88 file")
constexpr char kFolder[] =
    "D88 \x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc5\x82\xcd\x82\xc8\x82\xad, "
    "\x83\x74\x83\x48\x83\x8b\x83\x5f\x82\xc5\x82\xb7.\n";
// "ファイルが見つかりません." ("the file is not found")
constexpr char kMissing[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc"
    "\x82\xb9\x82\xf1.\n";
// "ファイルではなく, デバイスの名前です." ("a device's name, not a file")
constexpr char kDevice[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc5\x82\xcd\x82\xc8\x82\xad, "
    "\x83\x66\x83\x6f\x83\x43\x83\x58\x82\xcc\x96\xbc\x91\x4f\x82\xc5\x82\xb7.\n";
// "ファイルを調べられません: " ("the file cannot be looked at: ")
constexpr char kUnknown[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x92\xb2\x82\xd7\x82\xe7\x82\xea\x82\xdc"
    "\x82\xb9\x82\xf1: ";

template <std::size_t N>
void Say(const char (&text)[N]) {
    platform::Write(Stream::kOut, text, N - 1);
}

platform::Dropped Name;
char Folder[platform::kPathSize];
char Cutter[platform::kPathSize];
char Line[platform::kPathSize];
platform::FileStamp Before[drop::kOutputs];
platform::FileStamp After[drop::kOutputs];

// Cuts the D88 file `name` into its folder: true when d88cut.exe ran and
// wrote at least one file.
bool CutOne(const char* name) {
    platform::Examine(name, Name);
    switch (Name.kind) {
        case platform::NameKind::kFile:
            break;
        case platform::NameKind::kFolder:
            Say(kFolder);
            return false;
        case platform::NameKind::kMissing:
            Say(kMissing);
            return false;
        case platform::NameKind::kDevice:
            Say(kDevice);
            return false;
        case platform::NameKind::kUnknown:
            Say(kUnknown);
            platform::Print(Stream::kOut, "%s\n", platform::ErrorText(Name.error));
            return false;
    }
    std::size_t length = 0;
    if (!drop::FolderOf(Name.path, Folder, sizeof Folder) ||
        !drop::AppendArgument(Line, sizeof Line, length, Cutter) ||
        !drop::AppendArgument(Line, sizeof Line, length, Name.path) ||
        (kDisk1 && !drop::AppendArgument(Line, sizeof Line, length, "1"))) {
        Say(kNotRun);
        platform::Print(Stream::kOut, "%s\n", platform::ErrorText(ENAMETOOLONG));
        return false;
    }
    for (std::size_t i = 0; i < drop::kOutputs; ++i)
        platform::StampFile(Folder, drop::kOutputNames[i], Before[i]);
    std::uint32_t status = 0;
    int error = 0;
    if (!platform::RunAndWait(Cutter, Line, Folder, status, error)) {
        Say(kNotRun);
        platform::Print(Stream::kOut, "%s\n", platform::ErrorText(error));
        return false;
    }
    bool wrote = false;
    Say("\"");
    platform::WriteName(Stream::kOut, Folder);
    for (std::size_t i = 0; i < drop::kOutputs; ++i) {
        platform::StampFile(Folder, drop::kOutputNames[i], After[i]);
        if (!drop::Wrote(Before[i], After[i])) continue;
        if (!wrote) Say(kWrote);
        wrote = true;
        platform::Print(Stream::kOut, " %s", drop::kOutputNames[i]);
    }
    if (!wrote) {
        Say(kWroteNone);
        return false;
    }
    Say("\n");
    return true;
}

}  // namespace

const char platform::kProgramName[] = D88CUT_DROP_NAME;
const bool platform::kWritesFiles = true;

int platform::ProgramMain(int argc, char* argv[]) {
    if (argc < 2) {
        Say(kUsage);
        if (kDisk1) Say(kUsageDisk1);
        return 1;
    }
    if (!ProgramFolder(Cutter) || std::strlen(Cutter) + sizeof kCutter > sizeof Cutter) {
        Say(kNotRun);
        Print(Stream::kOut, "%s\n", ErrorText(ENOENT));
        return 1;
    }
    std::memcpy(Cutter + std::strlen(Cutter), kCutter, sizeof kCutter);
    bool all = true;
    for (int i = 1; i < argc; ++i) {
        Say("\n=== ");
        WriteName(Stream::kOut, argv[i]);
        Say("\n");
        if (!CutOne(argv[i])) all = false;
    }
    return all ? 0 : 1;
}
