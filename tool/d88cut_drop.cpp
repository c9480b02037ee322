// d88cut-drop: the program that D88 files are dropped onto in Explorer.
// For each name, in order, it runs d88cut.exe from its own folder on the
// file's full path in the folder the file is in, on the same console, and
// says in one line what the run wrote there. Built twice: d88cut-drop-disk1
// gives d88cut.exe the DISK argument 1.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "d88_reader.h"
#include "drop.h"
#include "plan.h"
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
// "\" には切り出しません: 同じドロップの \"NAME\" から書き出した FILES を置き換える
// ためです." ("not cut into FOLDER: it would replace FILES, written from NAME
// earlier in this drop")
constexpr char kNotCutInto[] =
    "\" \x82\xc9\x82\xcd\x90\xd8\x82\xe8\x8fo\x82\xb5\x82\xdc\x82\xb9\x82\xf1: "
    "\x93\xaf\x82\xb6\x83h\x83\x8d\x83\x62\x83v\x82\xcc \"";
constexpr char kNotCutFrom[] = "\" \x82\xa9\x82\xe7\x8f\x91\x82\xab\x8fo\x82\xb5\x82\xbd";
constexpr char kNotCutEnd[] =
    " \x82\xf0\x92u\x82\xab\x8a\xb7\x82\xa6\x82\xe9\x82\xbd\x82\xdf\x82\xc5\x82\xb7.\x0a";
// "N 個のファイルは, 同じドロップで先に書き出したファイルを置き換えないよう切り出し
// ませんでした. 1 つずつドロップしてください." ("N files were not cut, so as not to
// replace files written earlier in this drop; drop them one at a time.")
constexpr char kNotCutCount[] =
    "\n%d \x8c\xc2\x82\xcc\x83t\x83@\x83\x43\x83\x8b\x82\xcd, "
    "\x93\xaf\x82\xb6\x83h\x83\x8d\x83\x62\x83v\x82\xc5\x90\xe6\x82\xc9\x8f\x91\x82\xab\x8fo\x82"
    "\xb5\x82\xbd\x83t\x83@"
    "\x83\x43\x83\x8b\x82\xf0\x92u\x82\xab\x8a\xb7\x82\xa6\x82\xc8\x82\xa2\x82\xe6\x82\xa4\x90\xd8"
    "\x82\xe8\x8fo\x82\xb5\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd. 1 "
    "\x82\xc2\x82\xb8\x82\xc2\x83h\x83\x8d\x83\x62\x83v\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82"
    "\xa2.\x0a";
// "ファイルを調べられません: " ("the file cannot be looked at: ")
constexpr char kUnknown[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x92\xb2\x82\xd7\x82\xe7\x82\xea\x82\xdc"
    "\x82\xb9\x82\xf1: ";

template <std::size_t N>
void Say(const char (&text)[N]) {
    platform::Write(Stream::kOut, text, N - 1);
}

platform::Dropped Name;
// The file's folder as a \\?\ path, and as Windows shows it.
char ExactFolder[platform::kPathSize];
char Folder[platform::kPathSize];
char Cutter[platform::kPathSize];
char Line[platform::kPathSize];
platform::FileStamp Before[plan::kRows];
platform::FileStamp After[plan::kRows];

// What the D88 file would give, read as d88cut.exe reads it.
d88::D88Reader Reader;
plan::ImageReport Forecast;
unsigned char ForecastData[plan::kImageBytes];

// The outputs that a name of this drop wrote into a folder: a bit for
// each row of the plan.
struct Written {
    platform::FileIdentity folder;
    unsigned rows;
    const char* by;  // the name, as given
};
// One for each name, at most.
Written* Done = nullptr;
std::size_t DoneCount = 0;
int NotCut = 0;

// The rows of the plan that d88cut.exe would write from the D88 file
// `path`: those of which anything can be read.
unsigned WouldWrite(const char* path) {
    platform::FileIdentity identity;
    std::int64_t size = -1;
    int error = 0;
    if (!Reader.OpenStream(platform::OpenInput(path, identity, size, error))) return 0;
    unsigned rows = 0;
    for (std::int32_t i = 0; i < Reader.ImageCount(); ++i) {
        plan::ReadImage(Reader, i, kDisk1 ? 1 : 0, Forecast, ForecastData);
        for (std::size_t k = 0; k < Forecast.files; ++k)
            if (Forecast.file[k].read > 0) rows |= 1u << Forecast.file[k].row;
    }
    Reader.Close();
    return rows;
}

// An earlier name of this drop whose outputs in the folder `folder` a run
// on the D88 file `path` would replace, with those rows in `overlap`; null
// when none. The file is read only when the folder got outputs before.
const Written* EarlierWriter(const platform::FileIdentity& folder, const char* path,
                             unsigned& overlap) {
    bool read = false;
    unsigned rows = 0;
    for (std::size_t i = 0; i < DoneCount; ++i) {
        const Written& done = Done[i];
        if (done.folder.volume != folder.volume || done.folder.index != folder.index ||
            done.folder.indexHigh != folder.indexHigh)
            continue;
        if (!read) rows = WouldWrite(path);
        read = true;
        overlap = done.rows & rows;
        if (overlap != 0) return &done;
    }
    overlap = 0;
    return nullptr;
}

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
    if (!drop::FolderOf(Name.path, ExactFolder, sizeof ExactFolder) ||
        !drop::FolderOf(Name.shown, Folder, sizeof Folder) ||
        !drop::AppendArgument(Line, sizeof Line, length, Cutter) ||
        !drop::AppendArgument(Line, sizeof Line, length, Name.path) ||
        (kDisk1 && !drop::AppendArgument(Line, sizeof Line, length, "1"))) {
        Say(kNotRun);
        platform::Print(Stream::kOut, "%s\n", platform::ErrorText(ENAMETOOLONG));
        return false;
    }
    // A later file of one drop never replaces in silence what an earlier
    // one wrote into the same folder: it is not cut, and the line says why.
    platform::FileIdentity folder;
    const bool known = platform::IdentifyFile(ExactFolder, folder);
    unsigned overlap = 0;
    const Written* earlier = known ? EarlierWriter(folder, Name.path, overlap) : nullptr;
    if (earlier != nullptr) {
        Say("\"");
        platform::WriteName(Stream::kOut, Folder);
        Say(kNotCutInto);
        platform::WriteName(Stream::kOut, earlier->by);
        Say(kNotCutFrom);
        for (std::size_t i = 0; i < plan::kRows; ++i)
            if ((overlap & (1u << i)) != 0)
                platform::Print(Stream::kOut, " %s", plan::kPlan[i].name);
        Say(kNotCutEnd);
        ++NotCut;
        return false;
    }
    for (std::size_t i = 0; i < plan::kRows; ++i)
        platform::StampFile(ExactFolder, plan::kPlan[i].name, Before[i]);
    std::uint32_t status = 0;
    int error = 0;
    if (!platform::RunAndWait(Cutter, Line, ExactFolder, status, error)) {
        Say(kNotRun);
        platform::Print(Stream::kOut, "%s\n", platform::ErrorText(error));
        return false;
    }
    bool wrote = false;
    Say("\"");
    platform::WriteName(Stream::kOut, Folder);
    unsigned rows = 0;
    for (std::size_t i = 0; i < plan::kRows; ++i) {
        platform::StampFile(ExactFolder, plan::kPlan[i].name, After[i]);
        if (!drop::Wrote(Before[i], After[i])) continue;
        if (!wrote) Say(kWrote);
        wrote = true;
        rows |= 1u << i;
        platform::Print(Stream::kOut, " %s", plan::kPlan[i].name);
    }
    if (known && rows != 0) Done[DoneCount++] = {folder, rows, name};
    if (!wrote) {
        Say(kWroteNone);
        return false;
    }
    Say("\n");
    return true;
}

// The program's main routine, which the platform's entry runs.
int Main(int argc, char* argv[]) {
    using namespace platform;
    if (argc < 2) {
        Say(kUsage);
        if (kDisk1) Say(kUsageDisk1);
        return 1;
    }
    const std::size_t folder = ProgramFolder(Cutter) ? std::strlen(Cutter) : sizeof Cutter;
    if (folder + sizeof kCutter > sizeof Cutter) {
        Say(kNotRun);
        Print(Stream::kOut, "%s\n", ErrorText(ENOENT));
        return 1;
    }
    std::memcpy(Cutter + folder, kCutter, sizeof kCutter);
    // A copy of this program named d88cut.exe would start itself for ever.
    if (IsThisProgram(Cutter)) {
        Say(kNotRun);
        Print(Stream::kOut, "the d88cut.exe beside this program is this program itself\n");
        return 1;
    }
    Done = static_cast<Written*>(std::calloc(static_cast<std::size_t>(argc), sizeof *Done));
    if (Done == nullptr) return 1;
    bool all = true;
    for (int i = 1; i < argc; ++i) {
        Say("\n=== ");
        WriteName(Stream::kOut, argv[i]);
        Say("\n");
        if (!CutOne(argv[i])) all = false;
    }
    if (NotCut > 0) Print(Stream::kOut, kNotCutCount, NotCut);
    std::free(Done);
    return all ? 0 : 1;
}

constexpr platform::Program kProgram = {D88CUT_DROP_NAME, true, Main};

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t* argv[]) { return platform::Start(kProgram, argc, argv); }
#else
int main(int argc, char* argv[]) { return platform::Start(kProgram, argc, argv); }
#endif
