/* Starts a program as Explorer starts the one that files are dropped onto:
 * CreateProcessW with the program's path in quotes, then each name, quoted
 * only where it holds a space. With --line, LINE is the whole command line,
 * as it is (for cmd /c). The child gets this program's standard handles,
 * so that its console can be read; the launcher waits for it and ends with
 * its exit status, or 125 when it could not be started.
 * With --units, each {U+XXXX} in a NAME is that UTF-16 unit, so that a
 * name may hold a lone surrogate, which no command line from Linux can.
 * Usage: drop_launcher [--units] PROGRAM NAME...
 *        drop_launcher --line PROGRAM LINE */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#define LINE_MAX_UNITS 32768

static wchar_t line[LINE_MAX_UNITS];

/* Appends `text` at `*length`, in quotes when `quoted`; 0 when it does not
 * fit. */
static int append(size_t* length, const wchar_t* text, int quoted) {
    size_t size = wcslen(text) + (quoted ? 2 : 0) + (*length > 0 ? 1 : 0);
    if (*length + size >= LINE_MAX_UNITS) return 0;
    if (*length > 0) line[(*length)++] = L' ';
    if (quoted) line[(*length)++] = L'"';
    wcscpy(line + *length, text);
    *length += wcslen(text);
    if (quoted) line[(*length)++] = L'"';
    line[*length] = L'\0';
    return 1;
}

/* Replaces each {U+XXXX} in `text` by that unit, in place. */
static void units(wchar_t* text) {
    wchar_t* out = text;
    for (const wchar_t* p = text; *p;) {
        unsigned value = 0;
        if (wcsncmp(p, L"{U+", 3) == 0 && swscanf(p + 3, L"%4x", &value) == 1 && p[7] == L'}') {
            *out++ = (wchar_t)value;
            p += 8;
        } else {
            *out++ = *p++;
        }
    }
    *out = L'\0';
}

int wmain(int argc, wchar_t* argv[]) {
    size_t length = 0;
    const wchar_t* program = NULL;
    if (argc >= 2 && wcscmp(argv[1], L"--units") == 0) {
        for (int i = 3; i < argc; ++i) units(argv[i]);
        ++argv;
        --argc;
    }
    if (argc == 4 && wcscmp(argv[1], L"--line") == 0) {
        program = argv[2];
        if (!append(&length, argv[3], 0)) return 125;
    } else if (argc >= 2) {
        program = argv[1];
        if (!append(&length, argv[1], 1)) return 125;
        for (int i = 2; i < argc; ++i)
            if (!append(&length, argv[i], wcschr(argv[i], L' ') != NULL)) {
                fprintf(stderr, "drop_launcher: the line is over %d characters\n", LINE_MAX_UNITS - 1);
                return 125;
            }
    } else {
        fprintf(stderr, "usage: drop_launcher PROGRAM NAME... | --line PROGRAM LINE\n");
        return 125;
    }
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    if (!CreateProcessW(program, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "drop_launcher: cannot start the program: error %lu\n", GetLastError());
        return 125;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 125;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return (int)status;
}
