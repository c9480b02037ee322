/* A Windows program for the tests under Wine that plays another program
 * holding a file open, as a virus scanner or an indexer does.
 *
 *   hold_file.exe SHARING FILE [MS PATTERN]
 *
 * Opens FILE for reading, sharing it for reading, writing and deletion
 * ("shared") or not at all ("exclusive"), then writes "held" and a line end
 * to standard output. With MS and PATTERN it lets go MS milliseconds after
 * a file matching PATTERN (such as "DRIVER.d88cut-*.tmp") first exists;
 * otherwise when its standard input ends. Status 0; 2 when FILE cannot be
 * opened, 3 when no file matched PATTERN within a minute. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

int wmain(int argc, wchar_t* argv[]) {
    if (argc != 3 && argc != 5) return 2;
    const DWORD sharing = wcscmp(argv[1], L"shared") == 0
                              ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                              : 0;
    HANDLE file = CreateFileW(argv[2], GENERIC_READ, sharing, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "hold_file: cannot open the file: error %lu\n", GetLastError());
        return 2;
    }
    fputs("held\n", stdout);
    fflush(stdout);
    if (argc == 5) {
        const DWORD delay = (DWORD)wcstoul(argv[3], NULL, 10);
        const ULONGLONG deadline = GetTickCount64() + 60000;
        WIN32_FIND_DATAW found;
        HANDLE search;
        while ((search = FindFirstFileW(argv[4], &found)) == INVALID_HANDLE_VALUE) {
            if (GetTickCount64() > deadline) return 3;
            Sleep(5);
        }
        FindClose(search);
        Sleep(delay);
    } else {
        char buffer[64];
        DWORD got = 0;
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        while (ReadFile(in, buffer, sizeof buffer, &got, NULL) && got > 0) {
        }
    }
    CloseHandle(file);
    return 0;
}
