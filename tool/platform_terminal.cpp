// The console of the platform layer on Linux and other POSIX systems: a
// terminal that shows UTF-8 gets the Shift_JIS text converted, and names
// that would control it escaped. Also the modes of new files.
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "platform_posix.h"
#include "platform_system.h"

namespace platform {

namespace {

// What each stream (standard output, standard error) is, decided once, at
// start-up: a terminal that shows UTF-8 gets the program's Shift_JIS text
// converted; files, pipes and other terminals get the bytes as they are.
enum class Console : std::uint8_t { kNotTerminal, kTerminal, kUtf8Terminal };
Console Kind[2] = {Console::kNotTerminal, Console::kNotTerminal};

// Open while a stream is a UTF-8 terminal, unless the C library has no
// converter from CP932 (then such a terminal gets the bytes too).
iconv_t ToUtf8{};
bool Converts = false;

int StreamIndex(Stream stream) { return stream == Stream::kOut ? 0 : 1; }

// Whether the locale name `locale` ("ja_JP.UTF-8@mod") names the UTF-8
// codeset, compared as the C library compares codesets: by its letters and
// digits, in any case ("utf8", "UTF-8").
bool NamesUtf8(const char* locale) {
    const char* dot = std::strchr(locale, '.');
    if (dot == nullptr) return false;
    constexpr char kUtf8[] = "utf8";
    std::size_t length = 0;
    for (const char* p = dot + 1; *p != '\0' && *p != '@'; ++p) {
        const int c = static_cast<unsigned char>(*p);
        if (std::isalnum(c) == 0) continue;
        if (length == sizeof kUtf8 - 1 || std::tolower(c) != kUtf8[length]) return false;
        ++length;
    }
    return length == sizeof kUtf8 - 1;
}

// Whether the user's locale has the UTF-8 character set. It is set only to
// be read, and then set back: nothing else in the programs depends on it.
// The C (or POSIX) locale, which nothing set and LANG=C both give, names
// no terminal at all: as a fresh system, a container or a minimal remote
// host has it, while today's terminals show UTF-8, it counts as UTF-8.
// A locale that is not installed here, as a remote login often brings one,
// still says what its terminal shows: the first of LC_ALL, LC_CTYPE and
// LANG that is set names it.
bool LocaleIsUtf8() {
    if (const char* name = std::setlocale(LC_CTYPE, ""); name != nullptr) {
        const bool utf8 = std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
                          std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
        static_cast<void>(std::setlocale(LC_CTYPE, "C"));
        return utf8;
    }
    static constexpr const char* kVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* variable : kVariables) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return NamesUtf8(value);
    }
    return false;
}

// The length of the character at `p`, of which `left` bytes remain, when a
// terminal may be given it as it is; 0 for a byte that could control the
// terminal or is no character to it: a C0 control or DEL, and a backslash,
// which starts the \xNN of such a byte. A UTF-8 terminal gets a character
// only when it is well-formed UTF-8 and neither a C1 control nor one that
// turns the direction of the text; any other terminal gets every other
// byte as it is, as it gets the programs' Shift_JIS text.
std::size_t ShowableLength(const unsigned char* p, std::size_t left, bool utf8) {
    const unsigned lead = p[0];
    if (lead < 0x20 || lead == 0x7F || lead == '\\') return 0;
    if (lead < 0x80 || !utf8) return 1;
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;  // the smallest code of that length: no overlong forms
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (p[i] & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    const bool control = code <= 0x9F;
    const bool direction = code == 0x061C || code == 0x200E || code == 0x200F ||
                           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
    return control || direction ? 0 : length;
}

// Writes `name` to the terminal `stream`, each byte that ShowableLength
// refuses as \xNN; 0, or the error of the first failed write.
int WriteNameOnTerminal(Stream stream, const char* name) {
    const bool utf8 = Kind[StreamIndex(stream)] == Console::kUtf8Terminal;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    int error = 0;
    for (std::size_t left = std::strlen(name); left > 0;) {
        // A run of characters shown as they are, then one byte as \xNN.
        std::size_t run = 0;
        for (std::size_t n; run < left && (n = ShowableLength(p + run, left - run, utf8)) > 0;)
            run += n;
        if (run > 0) {
            const int failed = WriteBytes(stream, reinterpret_cast<const char*>(p), run);
            if (error == 0) error = failed;
            p += run;
            left -= run;
        }
        if (left == 0) break;
        static constexpr char kHex[] = "0123456789ABCDEF";
        const char escaped[4] = {'\\', 'x', kHex[*p >> 4], kHex[*p & 0xF]};
        const int failed = WriteBytes(stream, escaped, sizeof escaped);
        if (error == 0) error = failed;
        ++p;
        --left;
    }
    return error;
}

// Writes Shift_JIS `text` to `file` as UTF-8; a byte that does not convert
// shows as U+FFFD.
void WriteUtf8(std::FILE* file, const char* text, std::size_t size) {
    char* in = const_cast<char*>(text);  // iconv's interface; never written
    std::size_t inLeft = size;
    while (inLeft > 0) {
        char out[1024];
        char* to = out;
        std::size_t outLeft = sizeof out;
        const std::size_t done = iconv(ToUtf8, &in, &inLeft, &to, &outLeft);
        const int reason = errno;
        static_cast<void>(std::fwrite(out, 1, static_cast<std::size_t>(to - out), file));
        if (done != static_cast<std::size_t>(-1) || reason == E2BIG) continue;
        static_cast<void>(std::fwrite("\xEF\xBF\xBD", 1, 3, file));
        ++in;
        --inLeft;
        static_cast<void>(iconv(ToUtf8, nullptr, nullptr, nullptr, nullptr));
    }
}

}  // namespace

void DecideConsole() {
    const bool terminal[2] = {isatty(STDOUT_FILENO) == 1, isatty(STDERR_FILENO) == 1};
    // Without a terminal the locale is not even read: loading it costs
    // memory that a run to files and pipes has no use for.
    if (!terminal[0] && !terminal[1]) return;
    const Console kind = LocaleIsUtf8() ? Console::kUtf8Terminal : Console::kTerminal;
    for (int i = 0; i < 2; ++i) Kind[i] = terminal[i] ? kind : Console::kNotTerminal;
    if (kind != Console::kUtf8Terminal) return;
    ToUtf8 = iconv_open("UTF-8", "CP932");
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure value
    Converts = ToUtf8 != reinterpret_cast<iconv_t>(-1);
}

int SystemWriteText(Stream stream, const char* text, std::size_t size) {
    if (Converts && Kind[StreamIndex(stream)] == Console::kUtf8Terminal) {
        std::FILE* file = StreamFile(stream);
        errno = 0;
        WriteUtf8(file, text, size);
        return StreamError(file);
    }
    return WriteBytes(stream, text, size);
}

int SystemWriteName(Stream stream, const char* name) {
    // A name is in the system's own encoding already, on a terminal too.
    if (Kind[StreamIndex(stream)] != Console::kNotTerminal)
        return WriteNameOnTerminal(stream, name);
    return WriteBytes(stream, name, std::strlen(name));
}

bool ReadsDevices() { return false; }

void GiveNewMode(int fd) {
    const mode_t mask = umask(0);
    static_cast<void>(umask(mask));
    // Where the file system has no modes of its own to set (FAT), the new
    // file keeps what it was given.
    static_cast<void>(fchmod(fd, 0666 & ~mask));
}

}  // namespace platform
