#include "platform/console.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <mutex>
#include <locale.h>
#include <poll.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>
#include <climits>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "platform/psignals.h"

namespace plat {
namespace {

// ---------------------------------------------------------------- code pages

const uint16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Unicode of every code page 850 byte as a PC console shows it: the control
// bytes have their console glyphs, so that none reaches the terminal raw.
const uint16_t kCp850[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

int utf8Forced = -1;
int utf8Locale = -1;

size_t EncodeUtf8(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
}

// ------------------------------------------------------------------ terminal

const int kInputFd = 0;
// How long the rest of an escape sequence or of a UTF-8 character may take
// to follow its first byte; an Esc alone is a key after this time.
const int kSequenceWaitMs = 100;

struct termios savedTermios;
struct termios rawTermios;
volatile sig_atomic_t rawActive = 0;
int terminalChecked = 0;
int inputIsTerminal = 0;
int handlersInstalled = 0;

unsigned char inBuf[256];
size_t inHead = 0;
size_t inTail = 0;
int inputEnded = 0;
int lastWasCr = 0;

int haveKey = 0;
ConsoleKey nextKey;

// Guards the terminal's settings: the ending hook that puts them back runs
// on a thread of the owner of the ending signals.
std::mutex terminalLock;

void OnStopSignal(int sig);

void PutBack(int sig, void (*handler)(int)) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// Before the process ends by an ending signal: the terminal as it was.
void RestoreTerminal(void*) {
    std::lock_guard<std::mutex> hold(terminalLock);
    if (rawActive)
        tcsetattr(kInputFd, TCSANOW, &savedTermios);
}

// The handler leaves errno as it found it: it may come between a call and
// the look at its errno.
void OnStopSignal(int sig) {
    const int saved = errno;
    int wasRaw = rawActive;
    if (wasRaw)
        tcsetattr(kInputFd, TCSANOW, &savedTermios);
    PutBack(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);  // stops here until continued
    PutBack(sig, OnStopSignal);
    if (wasRaw)
        tcsetattr(kInputFd, TCSANOW, &rawTermios);
    errno = saved;
}

void InstallHandler(int sig, void (*handler)(int)) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0)
        return;
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO))
        return;  // ignored or handled by the program: leave it so
    PutBack(sig, handler);
}

void RestoreAtExit() { ConsoleRestore(); }

void CheckTerminal() {
    std::lock_guard<std::mutex> hold(terminalLock);
    if (terminalChecked)
        return;
    terminalChecked = 1;
    inputIsTerminal = isatty(kInputFd) && tcgetattr(kInputFd, &savedTermios) == 0;
    if (inputIsTerminal)
        std::atexit(RestoreAtExit);
}

void EnterRaw() {
    CheckTerminal();
    if (!inputIsTerminal)
        return;
    if (!handlersInstalled) {
        handlersInstalled = 1;
        AddEndingHook(RestoreTerminal, nullptr);
        InstallHandler(SIGTSTP, OnStopSignal);
    }
    std::lock_guard<std::mutex> hold(terminalLock);
    if (rawActive)
        return;
    if (tcgetattr(kInputFd, &savedTermios) != 0)
        return;
    rawTermios = savedTermios;
    rawTermios.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    rawTermios.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    rawTermios.c_cc[VMIN] = 1;
    rawTermios.c_cc[VTIME] = 0;
    if (tcsetattr(kInputFd, TCSANOW, &rawTermios) == 0)
        rawActive = 1;
}

// Next input byte: waits up to waitMs for it. -2 when none came, -1 at the
// end of the input.
const int kNoByte = -2;
const int kEndByte = -1;

int NextByte(int waitMs) {
    if (inHead < inTail)
        return inBuf[inHead++];
    if (inputEnded)
        return kEndByte;
    struct pollfd p;
    p.fd = kInputFd;
    p.events = POLLIN;
    p.revents = 0;
    int r = poll(&p, 1, waitMs);
    if (r < 0)
        return errno == EINTR ? kNoByte : (inputEnded = 1, kEndByte);
    if (r == 0)
        return kNoByte;
    if (p.revents & POLLNVAL) {
        inputEnded = 1;
        return kEndByte;
    }
    ssize_t n = read(kInputFd, inBuf, sizeof inBuf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return kNoByte;
    if (n <= 0) {
        inputEnded = 1;
        return kEndByte;
    }
    inHead = 0;
    inTail = static_cast<size_t>(n);
    return inBuf[inHead++];
}

// Gives back the byte that NextByte has just returned.
void UnreadByte() {
    if (inHead > 0)
        --inHead;
}

// Extended keys of the PC keyboard and their codes: plain, with Shift, with
// Ctrl, with Alt; each as prefix * 256 + second code.
enum {
    K_UP, K_DOWN, K_RIGHT, K_LEFT, K_HOME, K_END, K_PGUP, K_PGDN, K_INS, K_DEL,
    K_F1, K_F2, K_F3, K_F4, K_F5, K_F6, K_F7, K_F8, K_F9, K_F10, K_F11, K_F12,
    K_BACKTAB, K_COUNT
};

#define E(c) (224 * 256 + (c))
#define Z(c) (c)
const int kKeyCodes[K_COUNT][4] = {
    {E(72), E(72), E(141), Z(152)},  {E(80), E(80), E(145), Z(160)},
    {E(77), E(77), E(116), Z(157)},  {E(75), E(75), E(115), Z(155)},
    {E(71), E(71), E(119), Z(151)},  {E(79), E(79), E(117), Z(159)},
    {E(73), E(73), E(132), Z(153)},  {E(81), E(81), E(118), Z(161)},
    {E(82), E(82), E(146), Z(162)},  {E(83), E(83), E(147), Z(163)},
    {Z(59), Z(84), Z(94), Z(104)},   {Z(60), Z(85), Z(95), Z(105)},
    {Z(61), Z(86), Z(96), Z(106)},   {Z(62), Z(87), Z(97), Z(107)},
    {Z(63), Z(88), Z(98), Z(108)},   {Z(64), Z(89), Z(99), Z(109)},
    {Z(65), Z(90), Z(100), Z(110)},  {Z(66), Z(91), Z(101), Z(111)},
    {Z(67), Z(92), Z(102), Z(112)},  {Z(68), Z(93), Z(103), Z(113)},
    {E(133), E(135), E(137), E(139)}, {E(134), E(136), E(138), E(140)},
    {Z(15), Z(15), Z(15), Z(15)}};
#undef E
#undef Z

void MakeExtended(ConsoleKey* key, int which, int modifier) {
    // xterm modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl)
    int bits = modifier > 1 ? modifier - 1 : 0;
    int column = (bits & 4) ? 2 : (bits & 2) ? 3 : (bits & 1) ? 1 : 0;
    int v = kKeyCodes[which][column];
    key->extended = 1;
    key->prefix = v >> 8;
    key->code = v & 0xFF;
}

void MakeOrdinary(ConsoleKey* key, int code) {
    key->extended = 0;
    key->prefix = 0;
    key->code = code;
}

// Key of a final byte that means the same in CSI and SS3 sequences, or -1.
int KeyOfFinal(int final) {
    switch (final) {
    case 'A': return K_UP;
    case 'B': return K_DOWN;
    case 'C': return K_RIGHT;
    case 'D': return K_LEFT;
    case 'H': return K_HOME;
    case 'F': return K_END;
    case 'P': return K_F1;
    case 'Q': return K_F2;
    case 'R': return K_F3;
    case 'S': return K_F4;
    case 'Z': return K_BACKTAB;
    default: return -1;
    }
}

int KeyOfTilde(int n) {
    switch (n) {
    case 1: case 7: return K_HOME;
    case 2: return K_INS;
    case 3: return K_DEL;
    case 4: case 8: return K_END;
    case 5: return K_PGUP;
    case 6: return K_PGDN;
    case 11: case 12: case 13: case 14: case 15: return K_F1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return K_F6 + (n - 17);
    case 23: return K_F11;
    case 24: return K_F12;
    default: return -1;
    }
}

// Reads the rest of a CSI or SS3 sequence after "ESC [" or "ESC O". 1 with a
// key, 0 when the sequence names no key (it is consumed all the same).
int DecodeSequence(ConsoleKey* key, int csi) {
    int params[4] = {0, 0, 0, 0};
    int count = 0;
    int seen = 0;
    int final = -1;
    int b = NextByte(kSequenceWaitMs);
    if (csi && b == '[') {  // Linux console: ESC [ [ A..E are F1..F5
        b = NextByte(kSequenceWaitMs);
        if (b >= 'A' && b <= 'E') {
            MakeExtended(key, K_F1 + (b - 'A'), 1);
            return 1;
        }
        if (b >= 0 && !(b >= 0x40 && b <= 0x7E))
            UnreadByte();
        return 0;
    }
    for (;;) {
        if (b < 0)
            return 0;  // cut short: what came is dropped
        if (b >= '0' && b <= '9') {
            if (count < 4 && params[count] < 10000)
                params[count] = params[count] * 10 + (b - '0');
            seen = 1;
        } else if (b == ';') {
            ++count;
        } else if (b >= 0x20 && b <= 0x3F) {
            // other parameter and intermediate bytes: part of the sequence
        } else if (b >= 0x40 && b <= 0x7E) {
            final = b;
            break;
        } else {
            UnreadByte();  // not part of a sequence; it starts the next key
            return 0;
        }
        b = NextByte(kSequenceWaitMs);
    }
    int which;
    int modifier;
    if (final == '~' || final == '^' || final == '$' || final == '@') {
        which = KeyOfTilde(seen ? params[0] : 0);
        modifier = count >= 1 ? params[1] : 1;
        if (final == '$')
            modifier = 2;
        else if (final == '^')
            modifier = 5;
        else if (final == '@')
            modifier = 6;
    } else {
        which = KeyOfFinal(final);
        // ESC [ 1 ; m X, or (SS3) ESC O m X
        modifier = count >= 1 ? params[1] : (csi ? 1 : (seen ? params[0] : 1));
    }
    if (which < 0)
        return 0;
    MakeExtended(key, which, modifier);
    return 1;
}

// The rest of a UTF-8 character whose first byte is lead; 1 with the key of
// its Windows-1252 byte, 0 when it is malformed or has none.
int DecodeUtf8(ConsoleKey* key, int lead) {
    int more;
    uint32_t cp;
    if ((lead & 0xE0) == 0xC0) {
        more = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3;
        cp = lead & 0x07;
    } else {
        return 0;  // a stray continuation byte or no lead byte at all
    }
    while (more-- > 0) {
        int b = NextByte(kSequenceWaitMs);
        if (b < 0)
            return 0;
        if ((b & 0xC0) != 0x80) {
            UnreadByte();
            return 0;
        }
        cp = (cp << 6) | static_cast<uint32_t>(b & 0x3F);
    }
    int byte = UnicodeToCp1252(cp);
    if (byte <= 0)
        return 0;
    MakeOrdinary(key, byte);
    return 1;
}

// Decodes the next key; 1 key, 0 none yet, -1 end of the input.
int DecodeKey(ConsoleKey* key, int waitMs) {
    int b = NextByte(waitMs);
    if (b == kEndByte)
        return -1;
    if (b == kNoByte)
        return 0;
    int wasCr = lastWasCr;
    lastWasCr = (b == 0x0D);
    if (b == 0x0A || b == 0x0D) {
        if (b == 0x0A && wasCr)
            return 0;  // the LF of a CR LF pair
        MakeOrdinary(key, 13);
        return 1;
    }
    // Input that is not a terminal is taken byte by byte: an Esc is the Esc
    // key, whatever follows it, and no byte stands for another.
    if (!inputIsTerminal) {
        MakeOrdinary(key, b);
        return 1;
    }
    switch (b) {
    case 0x1B: {
        int c = NextByte(kSequenceWaitMs);
        if (c < 0 || c == 0x1B) {
            if (c == 0x1B)
                UnreadByte();
            MakeOrdinary(key, 27);
            return 1;
        }
        if (c == '[' || c == 'O')
            return DecodeSequence(key, c == '[');
        if (c >= 0x80 && ConsoleIsUtf8()) {
            ConsoleKey dropped;
            DecodeUtf8(&dropped, c);
        }
        return 0;  // Alt with a key: no key of its own here
    }
    case 0x7F:
    case 0x08:
        MakeOrdinary(key, 8);
        return 1;
    case 0x00:
        key->extended = 1;  // Ctrl+@
        key->prefix = 0;
        key->code = 3;
        return 1;
    default:
        if (b >= 0x80 && ConsoleIsUtf8())
            return DecodeUtf8(key, b);
        MakeOrdinary(key, b);
        return 1;
    }
}

// Keeps the three standard descriptors open: a closed one is pointed at
// /dev/null, so that no file or link opened later takes its number and gets
// read as keys or written as menu text.
struct StandardFdGuard {
    StandardFdGuard() {
        for (int fd = 0; fd <= 2; ++fd) {
            if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
                int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
                if (n >= 0 && n != fd) {
                    dup2(n, fd);
                    close(n);
                }
            }
        }
    }
};
StandardFdGuard standardFdGuard;

}  // namespace

// ---------------------------------------------------------------- interface

int ConsoleGetKey(ConsoleKey* key, uint32_t waitMs) {
    EnterRaw();
    if (!haveKey) {
        int wait = waitMs > 60000 ? 60000 : static_cast<int>(waitMs);
        int r = DecodeKey(&nextKey, wait);
        if (r < 0)
            return -1;
        haveKey = r;
    }
    if (!haveKey)
        return 0;
    haveKey = 0;
    if (key)
        *key = nextKey;
    return 1;
}

void ConsoleWaitInput(uint32_t waitMs) {
    std::fflush(stdout);
    EnterRaw();
    if (haveKey || inHead < inTail || inputEnded)
        return;
    struct pollfd p;
    p.fd = kInputFd;
    p.events = POLLIN;
    p.revents = 0;
    poll(&p, 1, waitMs > 60000 ? 60000 : static_cast<int>(waitMs));
}

int ConsoleInputIsTerminal() {
    CheckTerminal();
    return inputIsTerminal;
}

void ConsoleRestore() {
    std::fflush(stdout);
    std::lock_guard<std::mutex> hold(terminalLock);
    if (rawActive) {
        tcsetattr(kInputFd, TCSANOW, &savedTermios);
        rawActive = 0;
    }
}

int ConsoleIsUtf8() {
    if (utf8Forced >= 0)
        return utf8Forced;
    if (utf8Locale < 0) {
        // The character set that LC_CTYPE from the environment names, read
        // without changing the program's own locale.
        utf8Locale = 0;
        locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        if (loc != static_cast<locale_t>(0)) {
            const char* set = nl_langinfo_l(CODESET, loc);
            if (set && (strcasecmp(set, "UTF-8") == 0 || strcasecmp(set, "UTF8") == 0))
                utf8Locale = 1;
            freelocale(loc);
        }
    }
    return utf8Locale;
}

void ConsoleSetUtf8(int utf8) { utf8Forced = utf8 < 0 ? -1 : (utf8 ? 1 : 0); }

uint32_t CodepageToUnicode(unsigned char byte, Codepage cp) {
    if (cp == CODEPAGE_850)
        return kCp850[byte];
    if (byte < 0x80)
        return byte;
    if (byte < 0xA0)
        return kCp1252High[byte - 0x80];
    return byte;
}

int UnicodeToCp1252(uint32_t codePoint) {
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF))
        return static_cast<int>(codePoint);
    if (codePoint == 0xFFFD)
        return -1;
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == codePoint)
            return 0x80 + i;
    return -1;
}

size_t CodepageToUtf8(const char* text, size_t n, Codepage cp, char* out, size_t size) {
    size_t length = 0;
    char enc[4];
    for (size_t i = 0; i < n; ++i) {
        size_t k = EncodeUtf8(CodepageToUnicode(static_cast<unsigned char>(text[i]), cp), enc);
        for (size_t j = 0; j < k; ++j, ++length)
            if (out && length + 1 < size)
                out[length] = enc[j];
    }
    if (out && size > 0)
        out[length < size ? length : size - 1] = 0;
    return length;
}

void ConsoleWriteTo(FILE* stream, const char* text, size_t n, Codepage cp, int utf8) {
    if (!stream || !text || n == 0)
        return;
    if (!utf8) {
        std::fwrite(text, 1, n, stream);
        return;
    }
    char chunk[1024];
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        if (used + 4 > sizeof chunk) {
            std::fwrite(chunk, 1, used, stream);
            used = 0;
        }
        used += EncodeUtf8(CodepageToUnicode(static_cast<unsigned char>(text[i]), cp), chunk + used);
    }
    std::fwrite(chunk, 1, used, stream);
}

void ConsoleWrite(const char* text, size_t n, Codepage cp) {
    ConsoleWriteTo(stdout, text, n, cp, ConsoleIsUtf8());
}

int ConsoleVPrintf(const char* fmt, va_list ap) {
    char small[1024];
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return n;
    if (static_cast<size_t>(n) < sizeof small) {
        ConsoleWrite(small, static_cast<size_t>(n), CODEPAGE_1252);
        return n;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    ConsoleWrite(big.data(), static_cast<size_t>(n), CODEPAGE_1252);
    return n;
}

int ConsolePrintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = ConsoleVPrintf(fmt, ap);
    va_end(ap);
    return n;
}

// ------------------------------------------------------------ terminal text

namespace {

// ASCII for U+00A0 to U+00FF: the letter without its accent, a look-alike,
// else '?'.
const char kLatinAscii[] =
    " !cL?Y|?\"ca<--r-"
    "o?23'u?.,1o>????"
    "AAAAAAACEEEEIIII"
    "DNOOOOOxOUUUUYPs"
    "aaaaaaaceeeeiiii"
    "dnooooo/ouuuuypy";

char AsciiOf(uint32_t cp) {
    if (cp >= 0x20 && cp < 0x7F)
        return static_cast<char>(cp);
    if (cp >= 0xA0 && cp <= 0xFF)
        return kLatinAscii[cp - 0xA0];
    switch (cp) {
    case 0x0152: return 'O';
    case 0x0153: return 'o';
    case 0x0160: return 'S';
    case 0x0161: return 's';
    case 0x0178: return 'Y';
    case 0x017D: return 'Z';
    case 0x017E: return 'z';
    case 0x0192: return 'f';
    case 0x2013: case 0x2014: case 0x2500: case 0x2550: return '-';
    case 0x2018: case 0x2019: return '\'';
    case 0x201C: case 0x201D: return '"';
    case 0x2502: case 0x2551: return '|';
    default: break;
    }
    if (cp > 0x2500 && cp < 0x2580)
        return '+';  // the corners and crossings of the box drawings
    return '?';
}

// The locale of LC_CTYPE from the environment, made once; the program's own
// locale stays as it is.
locale_t TerminalLocale() {
    static locale_t loc = [] {
        locale_t made = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        return made != static_cast<locale_t>(0) ? made : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

// Runs the conversions of one text under the terminal's locale (on this
// thread alone).
class InTerminalLocale {
public:
    InTerminalLocale() : loc(TerminalLocale()) {
        if (loc != static_cast<locale_t>(0))
            old = uselocale(loc);
    }
    ~InTerminalLocale() {
        if (loc != static_cast<locale_t>(0))
            uselocale(old);
    }

private:
    locale_t loc;
    locale_t old = static_cast<locale_t>(0);
};

// A character in the terminal's character set, or its ASCII stand-in.
void AppendShown(std::string& out, uint32_t cp) {
    if (cp == '\n' || cp == '\t') {
        out += static_cast<char>(cp);
        return;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
        out += '?';
        return;
    }
    if (cp < 0x7F) {
        out += static_cast<char>(cp);
        return;
    }
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    const size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(cp), &state);
    if (n == static_cast<size_t>(-1) || n == 0)
        out += AsciiOf(cp);
    else
        out.append(bytes, n);
}

}  // namespace

std::string TerminalText(const char* text, size_t n, Codepage cp) {
    std::string out;
    if (!text)
        return out;
    InTerminalLocale in;
    for (size_t i = 0; i < n; ++i)
        AppendShown(out, CodepageToUnicode(static_cast<unsigned char>(text[i]), cp));
    return out;
}

std::string TerminalPlainText(const std::string& text) {
    std::string out;
    InTerminalLocale in;
    std::mbstate_t state{};
    for (size_t at = 0; at < text.size();) {
        wchar_t wc = 0;
        const size_t n = std::mbrtowc(&wc, text.data() + at, text.size() - at, &state);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
            // Not a character of the set (or a NUL): one byte shown as '?'.
            out += '?';
            state = std::mbstate_t{};
            ++at;
            continue;
        }
        if (std::iswprint(static_cast<wint_t>(wc)))
            out.append(text, at, n);
        else
            out += '?';
        at += n;
    }
    return out;
}

int StreamIsTerminal(FILE* stream) {
    const int fd = stream ? fileno(stream) : -1;
    return fd >= 0 && isatty(fd) ? 1 : 0;
}

void WriteMessage(FILE* stream, const char* text, size_t n, Codepage cp) {
    if (!stream || !text || n == 0)
        return;
    if (!StreamIsTerminal(stream)) {
        std::fwrite(text, 1, n, stream);
        return;
    }
    const std::string shown = TerminalText(text, n, cp);
    std::fwrite(shown.data(), 1, shown.size(), stream);
}

}  // namespace plat
