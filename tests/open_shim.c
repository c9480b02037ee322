/* A test-only LD_PRELOAD library: when the program under test creates the
 * temporary file of one output, it does one thing at exactly that moment,
 * so that the tests need no sleeps.
 *   D88CUT_SHIM_FOR  the output's name, e.g. DRIVER (for DRIVER.d88cut-*.tmp)
 *   D88CUT_SHIM_DO   what to do, one of
 *     taken          refuse every such create as if the name existed (EEXIST)
 *     rename FROM TO rename FROM to TO once the file exists
 *     create SIGNAL  raise SIGNAL (a number) once the file exists
 *     write SIGNAL   raise SIGNAL after the first write to the file
 *     mode PATH      after the first write to the file, write its mode (in
 *                    octal) to the file PATH
 *     reader-gone    once the file exists, wait until standard output, a
 *                    pipe, has no reader any more
 * Besides "taken", only the first such file acts. Creates by open() and by
 * fopen() are both seen. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static int acted;
static int watched_fd = -1;
static int watched_signal;
static char mode_path[4096];

static int IsWatchedTemp(const char* path) {
    const char* output = getenv("D88CUT_SHIM_FOR");
    if (output == NULL || path == NULL) return 0;
    const char* base = strrchr(path, '/');
    base = base == NULL ? path : base + 1;
    const size_t n = strlen(output);
    const size_t length = strlen(base);
    return strncmp(base, output, n) == 0 && strncmp(base + n, ".d88cut-", 8) == 0 &&
           length > 4 && strcmp(base + length - 4, ".tmp") == 0;
}

/* Whether a create of `path` is to be refused as taken. */
static int Refused(const char* path) {
    const char* action = getenv("D88CUT_SHIM_DO");
    if (action == NULL || strcmp(action, "taken") != 0 || !IsWatchedTemp(path)) return 0;
    errno = EEXIST;
    return 1;
}

/* Does the action once the temporary file `path` is open as `fd`. */
static void Created(const char* path, int fd) {
    const char* action = getenv("D88CUT_SHIM_DO");
    if (fd < 0 || acted || action == NULL || !IsWatchedTemp(path)) return;
    acted = 1;
    char from[4096], to[4096];
    int signal_number = 0;
    if (sscanf(action, "rename %4095s %4095s", from, to) == 2) {
        if (rename(from, to) != 0) abort();
    } else if (sscanf(action, "create %d", &signal_number) == 1) {
        raise(signal_number);
    } else if (sscanf(action, "write %d", &signal_number) == 1) {
        watched_fd = fd;
        watched_signal = signal_number;
    } else if (sscanf(action, "mode %4095s", mode_path) == 1) {
        watched_fd = fd;
    } else if (strcmp(action, "reader-gone") == 0) {
        /* A pipe's writing end reports an error once no one can read it.
         * No events are asked for, so that each poll sleeps until then
         * (a pipe with room is always writable); after ten seconds the
         * test has failed anyway. */
        struct pollfd out = {1, 0, 0};
        for (int tries = 0; (out.revents & POLLERR) == 0; ++tries) {
            if (tries == 1000) abort();
            if (poll(&out, 1, 10) < 0 && errno != EINTR) abort();
        }
    }
}

static int Act(const char* path, int flags, mode_t mode, int (*real)(const char*, int, ...)) {
    if ((flags & O_CREAT) == 0) return real(path, flags, mode);
    if (Refused(path)) return -1;
    const int fd = real(path, flags, mode);
    Created(path, fd);
    return fd;
}

#define SHIM_OPEN(name)                                                       \
    int name(const char* path, int flags, ...) {                              \
        static int (*real)(const char*, int, ...);                            \
        if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, #name);         \
        mode_t mode = 0;                                                      \
        if ((flags & O_CREAT) != 0) {                                         \
            va_list args;                                                     \
            va_start(args, flags);                                            \
            mode = (mode_t)va_arg(args, int);                                 \
            va_end(args);                                                     \
        }                                                                     \
        return Act(path, flags, mode, real);                                  \
    }

SHIM_OPEN(open)
SHIM_OPEN(open64)

/* The C library's fopen opens without a call that can be interposed. */
#define SHIM_FOPEN(name)                                                      \
    FILE* name(const char* path, const char* mode) {                          \
        static FILE* (*real)(const char*, const char*);                       \
        if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, #name);         \
        if (strchr(mode, 'w') == NULL) return real(path, mode);               \
        if (Refused(path)) return NULL;                                       \
        FILE* file = real(path, mode);                                        \
        if (file != NULL) Created(path, fileno(file));                        \
        return file;                                                          \
    }

SHIM_FOPEN(fopen)
SHIM_FOPEN(fopen64)

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    static size_t (*real)(const void*, size_t, size_t, FILE*);
    if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, "fwrite");
    const size_t written = real(data, size, count, stream);
    if (watched_fd >= 0 && fileno(stream) == watched_fd) {
        const int fd = watched_fd;
        watched_fd = -1;
        if (mode_path[0] == '\0') {
            raise(watched_signal);
            return written;
        }
        struct stat st;
        FILE* record = fopen(mode_path, "w");
        if (fstat(fd, &st) != 0 || record == NULL ||
            fprintf(record, "%o\n", (unsigned)(st.st_mode & 07777)) < 0 || fclose(record) != 0)
            abort();
    }
    return written;
}
