// Inside the platform layer on POSIX systems: what the console's part
// (platform_terminal.cpp, or platform_web.cpp in the browser) gives
// platform_posix.cpp.
#ifndef D88CUT_TOOL_PLATFORM_POSIX_H
#define D88CUT_TOOL_PLATFORM_POSIX_H

namespace platform {

// Decides, once at start-up, what each stream is and how it is written.
void DecideConsole();
// Whether a character device is read as an input (the page's, for a large
// file).
bool ReadsDevices();
// Gives the new file `fd`, which replaces no regular file, the permissions
// a new file gets here.
void GiveNewMode(int fd);

}  // namespace platform

#endif
