// Files, folders and child processes for the tests.
#ifndef D88CUT_TESTS_TEST_SUPPORT_H
#define D88CUT_TESTS_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "d88_builder.h"

namespace d88test {

// A fresh folder, removed with everything in it at the end of its scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries in the folder, sorted.
    std::vector<std::string> List() const;

private:
    std::string path_;
};

void WriteFile(const std::string& path, const Bytes& data);
Bytes ReadFile(const std::string& path);
Bytes AsBytes(const std::string& text);

struct RunResult {
    int status = -1;  // exit status, or -1 if the program did not exit
    std::string out;
    std::string err;
};

// Runs `program` with the argument vector `argv` (argv[0] included; empty
// means none at all) in folder `cwd`, capturing its output through files.
// `env` entries ("NAME=value") are added to the child's environment.
RunResult Run(const std::string& program, const std::vector<std::string>& argv,
              const std::string& cwd, const std::vector<std::string>& env = {});

// A build of a program to test: run directly, or (for a Windows build) by a
// loader such as Wine, whose console streams end lines in CR LF.
struct Target {
    std::string program;
    std::string loader;            // empty: run the program itself
    std::vector<std::string> env;  // for the loader
    std::string eol = "\n";
    // argv[0] as the program sees it.
    std::string shownName;

    bool windows() const { return !loader.empty(); }
    // Console text as the program writes it: each line ended its way.
    std::string Lines(const std::vector<std::string>& lines) const;
    RunResult Run(const std::vector<std::string>& args, const std::string& cwd) const;
};

// `native` itself, or its Windows build `exeName` under Wine when the
// environment variable D88CUT_UNDER_WINE is set and the build knows where
// the Windows builds and Wine are.
Target TargetUnderTest(const std::string& native, const std::string& exeName);

}  // namespace d88test

#endif
