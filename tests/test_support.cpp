#include "test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace d88test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "d88cut-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::List() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

RunResult Run(const std::string& program, const std::vector<std::string>& argv,
              const std::string& cwd, const std::vector<std::string>& env) {
    // Output goes to files beside, not inside, the program's folder.
    TempDir capture;
    const std::string outPath = capture / "stdout";
    const std::string errPath = capture / "stderr";

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> vars = env;  // putenv keeps the pointers

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(cwd.c_str()) != 0)
            _exit(127);
        for (std::string& v : vars) putenv(v.data());
        execv(program.c_str(), args.data());
        _exit(127);
    }
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) != pid) throw std::runtime_error("waitpid failed");

    RunResult result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    const Bytes out = ReadFile(outPath);
    const Bytes err = ReadFile(errPath);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

RunResult Target::Run(const std::vector<std::string>& args, const std::string& cwd) const {
    std::vector<std::string> argv;
    if (windows()) argv.push_back(loader);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return d88test::Run(windows() ? loader : program, argv, cwd, env);
}

std::string Target::Lines(const std::vector<std::string>& lines) const {
    std::string text;
    for (const std::string& line : lines) text += line + eol;
    return text;
}

Target TargetUnderTest(const std::string& native, const std::string& exeName) {
    Target target;
    target.program = native;
    target.shownName = native;
    const char* wanted = std::getenv("D88CUT_UNDER_WINE");
    if (wanted == nullptr || *wanted == '\0') return target;
#if defined(D88CUT_WINE_LOADER) && defined(D88CUT_WINE_PREFIX) && defined(D88CUT_WINDOWS_BIN)
    const std::string windowsExe = std::string(D88CUT_WINDOWS_BIN) + "/" + exeName;
    target.program = windowsExe;
    target.loader = D88CUT_WINE_LOADER;
    target.env = {"WINEPREFIX=" D88CUT_WINE_PREFIX, "WINEDEBUG=-all"};
    target.eol = "\r\n";
    // Wine hands the program its own path as a DOS path on drive Z:.
    target.shownName = "Z:" + windowsExe;
    std::replace(target.shownName.begin(), target.shownName.end(), '/', '\\');
#else
    (void)exeName;
    throw std::runtime_error("D88CUT_UNDER_WINE is set, but this build has no Wine");
#endif
    return target;
}

}  // namespace d88test
