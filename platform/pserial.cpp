/*
 * Maps COM port numbers onto device paths, opens a port for one process, and keeps its terminal
 * settings as a termios2 hidden in the opaque PortState bytes, read and written with
 * TCGETS2/TCSETS2. BuildCommState edits such a state from a settings text and makes the port raw
 * with VMIN and VTIME at 0, so a read never waits in the kernel. ReadPort and WritePort instead
 * loop over the non-blocking descriptor and wait in WaitPort with poll, where an eventfd made by
 * CreateWake can cut a read short. DTR and RTS go through whichever ModemLines object is
 * installed, the port's own ioctls by default.
 */
#include "platform/pserial.h"

#include <asm/termbits.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/ptime.h"

namespace plat {

// The header keeps PortState free of kernel headers; this fails the build if its bytes cannot hold
// the termios2 that Tio places in them.
static_assert(sizeof(termios2) <= sizeof(PortState::bytes), "PortState too small");

namespace {

termios2& Tio(PortState& s) { return *reinterpret_cast<termios2*>(s.bytes); }
const termios2& Tio(const PortState& s) { return *reinterpret_cast<const termios2*>(s.bytes); }

struct BaudCode {
    uint32_t baud;
    tcflag_t code;
};
// Rates found here use their own B code; any other positive rate goes through BOTHER with the
// exact speed in c_ispeed and c_ospeed.
const BaudCode kBaudCodes[] = {
    {50, B50},         {75, B75},         {110, B110},       {150, B150},       {200, B200},
    {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// For example, CBAUD bits equal to B9600 give 9600; BOTHER, or a code missing from the table,
// falls back to c_ospeed.
uint32_t CodeToBaud(const termios2& t) {
    const tcflag_t code = t.c_cflag & CBAUD;
    if (code == BOTHER)
        return t.c_ospeed;
    for (const BaudCode& b : kBaudCodes)
        if (b.code == code)
            return b.baud;
    return t.c_ospeed;
}

class PortLines : public ModemLines {
public:
    // TIOCMBIS sets and TIOCMBIC clears the modem bits passed, so each function is one bit and one
    // of the two requests; an unknown function gives EINVAL and 0.
    int Escape(int port, uint32_t function, uint32_t& err) override {
        int bits = 0;
        unsigned long request = 0;
        switch (function) {
        case SETRTS: bits = TIOCM_RTS; request = TIOCMBIS; break;
        case CLRRTS: bits = TIOCM_RTS; request = TIOCMBIC; break;
        case SETDTR: bits = TIOCM_DTR; request = TIOCMBIS; break;
        case CLRDTR: bits = TIOCM_DTR; request = TIOCMBIC; break;
        default: err = EINVAL; return 0;
        }
        if (ioctl(port, request, &bits) != 0) {
            err = static_cast<uint32_t>(errno);
            return 0;
        }
        return 1;
    }
};

PortLines portLines;
// Null selects portLines; the atomic lets one thread install lines while another switches them.
std::atomic<ModemLines*> installedLines{nullptr};

// Waits for the port to become ready; 1 ready, 0 time-out or woken, -1
// error (errno set; EIO when the other end hung up).
int WaitPort(int port, short events, uint32_t ms, int wake = -1) {
    pollfd p[2] = {{port, events, 0}, {wake, POLLIN, 0}};
    for (;;) {
        // A wait above INT_MAX, such as the 0xFFFFFFFF that ReadPort uses for no limit, becomes
        // -1, which poll takes as no time-out.
        const int r = poll(p, wake >= 0 ? 2 : 1, ms > 0x7FFFFFFFu ? -1 : static_cast<int>(ms));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            return 0;
        // When the port and the wake are both ready, the port wins and the wake stays counted for
        // the next wait.
        if (p[0].revents & events)
            return 1;
        // Only POLLERR, POLLHUP or POLLNVAL are left here; they are reported as EIO.
        if (p[0].revents) {
            errno = EIO;
            return -1;
        }
        // Only the wake fired: reading drains the eventfd counter so the next wait is not woken by
        // the same signal, and the caller sees it as a time-out.
        uint64_t value;
        if (read(wake, &value, sizeof value) < 0) {
        }
        return 0;
    }
}

}  // namespace

// With SCALE_COM_DIR=/x, number 3 gives "/x/COM3"; without it, "/dev/ttyS2". A result that
// snprintf had to cut (n >= size) returns 0.
int ComPortPath(int32_t number, char* path, int size) {
    const char* dir = std::getenv("SCALE_COM_DIR");
    int n;
    if (dir && *dir)
        n = std::snprintf(path, static_cast<size_t>(size), "%s/COM%ld", dir, static_cast<long>(number));
    else
        n = std::snprintf(path, static_cast<size_t>(size), "/dev/ttyS%ld", static_cast<long>(number) - 1);
    return n > 0 && n < size ? 1 : 0;
}

int OpenComPort(const char* path, uint32_t& err) {
    // O_NONBLOCK lets reads and writes return EAGAIN to be waited for in poll, and O_NOCTTY keeps
    // the port from becoming the controlling terminal.
    const int port = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port < 0) {
        err = static_cast<uint32_t>(errno);
        return INVALID_PORT;
    }
    // A lock held by another process (EWOULDBLOCK) is reported as EBUSY; a path that is not a
    // terminal leaves isatty's errno.
    if (flock(port, LOCK_EX | LOCK_NB) != 0 || !isatty(port)) {
        err = static_cast<uint32_t>(errno == EWOULDBLOCK ? EBUSY : errno);
        close(port);
        return INVALID_PORT;
    }
    // TIOCEXCL refuses further opens of the terminal; its result is not checked. CloseComPort
    // lifts it with TIOCNXCL before closing.
    ioctl(port, TIOCEXCL);
    return port;
}

void CloseComPort(int port) {
    if (port < 0)
        return;
    ioctl(port, TIOCNXCL);
    close(port);
}

int GetCommState(int port, PortState& state, uint32_t& err) {
    // Zeroed first so the bytes past the termios2 hold defined values.
    std::memset(&state, 0, sizeof state);
    if (ioctl(port, TCGETS2, &Tio(state)) != 0) {
        err = static_cast<uint32_t>(errno);
        return 0;
    }
    return 1;
}

int SetCommState(int port, const PortState& state, uint32_t& err) {
    if (ioctl(port, TCSETS2, &Tio(state)) != 0) {
        err = static_cast<uint32_t>(errno);
        return 0;
    }
    return 1;
}

int BuildCommState(const char* text, PortState& state, uint32_t& err) {
    // Set before parsing so every early return reports EINVAL; only success clears it.
    err = EINVAL;
    if (!text)
        return 0;
    // Only the text after the first ':' is parsed. "COM3: baud=9600 parity=E data=7 stop=2" gives
    // baud 9600, parity 'E', data 7 and stopTenths 20.
    const char* p = std::strchr(text, ':');
    p = p ? p + 1 : text;
    long baud = -1;
    char parity = 0;
    int dataBits = -1;
    int stopTenths = -1;
    while (*p) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        const char* key = p;
        while (*p && *p != '=' && *p != ' ')
            ++p;
        if (*p != '=')
            return 0;
        const size_t keyLength = static_cast<size_t>(p - key);
        const char* value = ++p;
        while (*p && *p != ' ' && *p != '\t')
            ++p;
        const size_t valueLength = static_cast<size_t>(p - value);
        char v[16];
        // Values of 16 or more characters are refused, since v holds at most 15 and the
        // terminator.
        if (valueLength == 0 || valueLength >= sizeof v)
            return 0;
        std::memcpy(v, value, valueLength);
        v[valueLength] = '\0';
        char* end = nullptr;
        if (keyLength == 4 && strncasecmp(key, "baud", 4) == 0) {
            baud = std::strtol(v, &end, 10);
            if (*end || baud <= 0)
                return 0;
        } else if (keyLength == 6 && strncasecmp(key, "parity", 6) == 0) {
            // Clearing bit 0x20 upper-cases an ASCII letter, so parity=e is taken as 'E'.
            const char c = static_cast<char>(v[0] & ~0x20);
            if (valueLength != 1 || !std::strchr("NOEMS", c))
                return 0;
            parity = c;
        } else if (keyLength == 4 && strncasecmp(key, "data", 4) == 0) {
            dataBits = static_cast<int>(std::strtol(v, &end, 10));
            if (*end || dataBits < 5 || dataBits > 8)
                return 0;
        } else if (keyLength == 4 && strncasecmp(key, "stop", 4) == 0) {
            // Stop bits are kept in tenths so that 1.5 compares exactly.
            if (std::strcmp(v, "1") == 0)
                stopTenths = 10;
            else if (std::strcmp(v, "1.5") == 0)
                stopTenths = 15;
            else if (std::strcmp(v, "2") == 0)
                stopTenths = 20;
            else
                return 0;
        } else {
            return 0;
        }
    }

    // Every change goes into this copy and is stored only once all checks pass, so a refused text
    // leaves the state as it was.
    termios2 t = Tio(state);
    // Data bits and stop bits must make a combination the port can send:
    // 1.5 stop bits only with 5 data bits, 2 stop bits not with 5.
    int data = dataBits;
    // When the text names no data bits, the current CSIZE is checked: stop=1.5 against CS8 is
    // refused.
    if (data < 0) {
        switch (t.c_cflag & CSIZE) {
        case CS5: data = 5; break;
        case CS6: data = 6; break;
        case CS7: data = 7; break;
        default: data = 8; break;
        }
    }
    if ((stopTenths == 15 && data != 5) || (stopTenths == 20 && data == 5))
        return 0;

    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                        IXANY | INPCK | IUCLC | IMAXBEL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    // With VMIN and VTIME at 0 a read returns at once with what has arrived; all waiting is done
    // by ReadPort.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (baud > 0) {
        tcflag_t code = BOTHER;
        for (const BaudCode& b : kBaudCodes)
            if (b.baud == static_cast<uint32_t>(baud))
                code = b.code;
        // Clearing the input speed bits too makes the input rate follow the output rate.
        t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
        t.c_cflag |= code;
        t.c_ispeed = static_cast<speed_t>(baud);
        t.c_ospeed = static_cast<speed_t>(baud);
    }
    if (parity) {
        t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
        switch (parity) {
        case 'O': t.c_cflag |= PARENB | PARODD; break;
        case 'E': t.c_cflag |= PARENB; break;
        // With CMSPAR, PARODD chooses mark and its absence space, as DescribeCommState reads it
        // back.
        case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case 'S': t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
        }
    }
    if (dataBits > 0) {
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
        t.c_cflag |= dataBits == 5 ? CS5 : dataBits == 6 ? CS6 : dataBits == 7 ? CS7 : CS8;
    }
    // CSTOPB means two stop bits, or 1.5 at 5 data bits, so both 15 and 20 set it.
    if (stopTenths > 0) {
        if (stopTenths == 10)
            t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        else
            t.c_cflag |= CSTOPB;
    }
    Tio(state) = t;
    err = 0;
    return 1;
}

void DescribeCommState(const PortState& state, PortSettings& s) {
    const termios2& t = Tio(state);
    s.baud = CodeToBaud(t);
    if (!(t.c_cflag & PARENB))
        s.parity = 'N';
    else if (t.c_cflag & CMSPAR)
        s.parity = (t.c_cflag & PARODD) ? 'M' : 'S';
    else
        s.parity = (t.c_cflag & PARODD) ? 'O' : 'E';
    switch (t.c_cflag & CSIZE) {
    case CS5: s.dataBits = 5; break;
    case CS6: s.dataBits = 6; break;
    case CS7: s.dataBits = 7; break;
    default: s.dataBits = 8; break;
    }
    s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    // raw checks only a subset of the flags that BuildCommState clears.
    s.raw = !(t.c_lflag & (ICANON | ECHO | ISIG)) && !(t.c_oflag & OPOST) && !(t.c_iflag & (IXON | ICRNL)) &&
            !(t.c_cflag & CRTSCTS);
}

// SignalWake adds 1 to this counter and WaitPort reads it back to zero; write failures are
// ignored.
int CreateWake() { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void SignalWake(int wake) {
    const uint64_t one = 1;
    if (wake >= 0 && write(wake, &one, sizeof one) < 0) {
    }
}

void CloseWake(int wake) {
    if (wake >= 0)
        close(wake);
}

int ReadPort(int port, uint8_t* buffer, uint32_t n, const CommTimeouts& t, uint32_t& count, uint32_t& err,
             int wake) {
    count = 0;
    const bool noWait = t.readInterval == kNoReadWait;
    // The overall limit: n=10, readMultiplier 5, readConstant 100 give 150 ms. A total of 0 sets
    // no overall limit.
    const uint32_t total = t.readConstant + n * t.readMultiplier;
    const uint32_t start = RealTick();
    for (;;) {
        const ssize_t k = read(port, buffer + count, n - count);
        if (k > 0) {
            count += static_cast<uint32_t>(k);
            if (count == n || noWait)
                return 1;
        } else if (k < 0 && errno != EAGAIN && errno != EINTR) {
            err = static_cast<uint32_t>(errno);
            // An error after some bytes still returns 1 with the count, err set.
            return count > 0 ? 1 : 0;
        } else if (noWait) {
            return 1;
        }
        // Wait for the next bytes: up to the total time-out for the first,
        // then no longer than the gap allowed between two bytes.
        const uint32_t spent = RealTick() - start;
        if (total > 0 && spent >= total)
            return 1;
        uint32_t wait = total > 0 ? total - spent : 0xFFFFFFFFu;
        // The gap limit applies only after the first byte: total 1000, spent 200, readInterval 50
        // waits 50 ms, and 50 ms without a byte ends the read.
        if (count > 0 && t.readInterval > 0 && t.readInterval < wait)
            wait = t.readInterval;
        const int r = WaitPort(port, POLLIN, wait, wake);
        if (r < 0) {
            err = static_cast<uint32_t>(errno);
            return count > 0 ? 1 : 0;
        }
        if (r == 0)
            return 1;
    }
}

int WritePort(int port, const uint8_t* data, uint32_t n, const CommTimeouts& t, uint32_t& count, uint32_t& err) {
    count = 0;
    // n=100, writeMultiplier 2, writeConstant 50 give 250 ms for the whole call; both at 0 give
    // kWriteWaitLimitMs.
    const uint32_t limit =
        t.writeConstant > 0 || t.writeMultiplier > 0 ? t.writeConstant + n * t.writeMultiplier : kWriteWaitLimitMs;
    const uint32_t start = RealTick();
    while (count < n) {
        const ssize_t k = write(port, data + count, n - count);
        if (k > 0) {
            count += static_cast<uint32_t>(k);
            continue;
        }
        if (k < 0 && errno != EAGAIN && errno != EINTR) {
            err = static_cast<uint32_t>(errno);
            return 0;
        }
        const uint32_t spent = RealTick() - start;
        // Running out of time is a success with count below n.
        if (spent >= limit)
            return 1;
        const int r = WaitPort(port, POLLOUT, limit - spent);
        if (r < 0) {
            err = static_cast<uint32_t>(errno);
            return 0;
        }
        if (r == 0)
            return 1;
    }
    return 1;
}

int ClearCommError(int port, uint32_t& errors, ComStat& stat) {
    // errors is always 0; only the queue lengths are read, and an ioctl failure returns 0 without
    // an errno value.
    errors = 0;
    int in = 0, out = 0;
    if (ioctl(port, FIONREAD, &in) != 0 || ioctl(port, TIOCOUTQ, &out) != 0)
        return 0;
    stat.inQueue = static_cast<uint32_t>(in);
    stat.outQueue = static_cast<uint32_t>(out);
    return 1;
}

void SetModemLines(ModemLines* lines) { installedLines.store(lines); }

int EscapeCommFunction(int port, uint32_t function, uint32_t& err) {
    ModemLines* lines = installedLines.load();
    return (lines ? lines : &portLines)->Escape(port, function, err);
}

}  // namespace plat
