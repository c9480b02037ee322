// The drop program's own logic, which knows no system: the command line of
// d88cut.exe by the C runtime's rules, a file's folder, and which outputs a
// run wrote.
#ifndef D88CUT_TOOL_DROP_H
#define D88CUT_TOOL_DROP_H

#include <cstddef>

#include "platform_drop.h"

namespace drop {

// Appends ` ARG` to the NUL-terminated `line` of `size` bytes, now `length`
// long, quoted so that the C runtime's parsing of a command line gives ARG
// back whole: between quotes, each quote after its backslashes doubled and
// one more, and the backslashes before the closing quote doubled. The
// first argument goes without the space. False when it does not fit; the
// line is then as it was.
bool AppendArgument(char* line, std::size_t size, std::size_t& length, const char* arg);

// The folder of the full path `path`, without its final separator but for
// a drive's root ("C:\"); false when it does not fit or `path` has none.
bool FolderOf(const char* path, char* folder, std::size_t size);

// Whether a run wrote the file whose stamps before and after it are these:
// it is there now, and was not, or is another file, or was written since.
bool Wrote(const platform::FileStamp& before, const platform::FileStamp& after);

}  // namespace drop

#endif
