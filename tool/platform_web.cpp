// The console of the platform layer in the browser, with
// platform_posix.cpp: the streams are the page's own devices, which decode
// the Shift_JIS bytes themselves; the page gives a large file as a device
// of its own, which seeks and reads as the file would.
#include <sys/stat.h>

#include <cstring>

#include "platform.h"
#include "platform_posix.h"
#include "platform_system.h"

namespace platform {

void DecideConsole() {}

int SystemWriteText(Stream stream, const char* text, std::size_t size) {
    return WriteBytes(stream, text, size);
}

int SystemWriteName(Stream stream, const char* name) {
    return WriteBytes(stream, name, std::strlen(name));
}

bool ReadsDevices() { return true; }

// The page alone reads the files back; the umask of the browser's C
// library, 0777, would leave them unreadable to it.
void GiveNewMode(int fd) { static_cast<void>(fd); }

}  // namespace platform
