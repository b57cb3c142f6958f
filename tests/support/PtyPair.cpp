/*
 * PtyPair opens a pseudo-terminal whose terminal side, named by path, stands in for a serial port
 * while the test writes and reads the master side. ComDir points SCALE_COM_DIR at the directory
 * held in dir, where Link makes COMn names, and restores the variable afterwards.
 * RecordingModemLines installs itself with plat::SetModemLines for its lifetime and logs each
 * modem-line request with its tick.
 */
#include "PtyPair.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

#include "platform/ptime.h"

PtyPair::PtyPair() {
    char name[256];
    if (openpty(&master, &terminal, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    path = name;
    // Close-on-exec keeps programs started by a test from inheriting either side.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    // The master is non-blocking; Write waits for room with poll instead.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // Raw from the start, so that nothing is echoed or translated before the
    // link sets the port up.
    termios t;
    tcgetattr(terminal, &t);
    cfmakeraw(&t);
    tcsetattr(terminal, TCSANOW, &t);
}

PtyPair::~PtyPair() {
    close(terminal);
    close(master);
}

bool PtyPair::Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t k = write(master, bytes.data() + done, bytes.size() - done);
        if (k > 0) {
            done += static_cast<size_t>(k);
        } else if (k < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p = {master, POLLOUT, 0};
            // Waits up to 100 ms for room, then tries again; there is no overall limit.
            poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

void PtyPair::FillOutput() {
    const int flags = fcntl(terminal, F_GETFL);
    fcntl(terminal, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'x');
    // The pseudo-terminal moves bytes on to the other side in the background
    // and then takes more: stop only once it has stayed full for a while.
    int idle = 0;
    while (idle < 5) {
        // The one-byte write fills the last bytes once a whole block no longer fits; idle counts
        // consecutive 20 ms polls without room, so about 100 ms of staying full ends the loop.
        if (write(terminal, block.data(), block.size()) > 0 || write(terminal, block.data(), 1) > 0) {
            idle = 0;
            continue;
        }
        pollfd p = {terminal, POLLOUT, 0};
        if (poll(&p, 1, 20) == 0)
            ++idle;
    }
    fcntl(terminal, F_SETFL, flags);
}

std::string PtyPair::Read(size_t n, int limitMs) {
    std::string got;
    const uint32_t start = plat::RealTick();
    char buf[4096];
    while (got.size() < n && plat::RealTick() - start < static_cast<uint32_t>(limitMs)) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0)
            continue;
        // Reads no more than is still missing, so the result never exceeds n: with n = 10 and 6
        // held, at most 4 are read.
        const ssize_t k = read(master, buf, std::min(sizeof buf, n - got.size()));
        if (k > 0)
            got.append(buf, static_cast<size_t>(k));
    }
    return got;
}

plat::PortSettings PtyPair::Settings() const {
    plat::PortState state;
    uint32_t err = 0;
    plat::GetCommState(terminal, state, err);
    plat::PortSettings s;
    plat::DescribeCommState(state, s);
    return s;
}

ComDir::ComDir() {
    const char* old = std::getenv("SCALE_COM_DIR");
    if (old) {
        hadPrevious = true;
        previous = old;
    }
    setenv("SCALE_COM_DIR", dir.Path().c_str(), 1);
}

ComDir::~ComDir() {
    if (hadPrevious)
        setenv("SCALE_COM_DIR", previous.c_str(), 1);
    else
        unsetenv("SCALE_COM_DIR");
}

void ComDir::Link(int number, const std::string& target) {
    const std::string name = dir.File("COM" + std::to_string(number));
    // Removing an existing name first lets a test point the same COM number at a new target.
    unlink(name.c_str());
    if (symlink(target.c_str(), name.c_str()) != 0)
        throw std::runtime_error("symlink failed");
}

RecordingModemLines::RecordingModemLines() { plat::SetModemLines(this); }

RecordingModemLines::~RecordingModemLines() { plat::SetModemLines(nullptr); }

// Every call is recorded, the failing one too; only the function chosen by FailOn gets EIO and a
// return of 0.
int RecordingModemLines::Escape(int, uint32_t function, uint32_t& err) {
    calls.push_back({function, GetTickCount()});
    if (function == failing) {
        err = EIO;
        return 0;
    }
    return 1;
}

std::vector<RecordingModemLines::Call> RecordingModemLines::Calls() { return calls; }

std::vector<uint32_t> RecordingModemLines::Functions() {
    std::vector<uint32_t> f;
    for (const Call& c : calls)
        f.push_back(c.function);
    return f;
}

void RecordingModemLines::FailOn(uint32_t function) { failing = function; }
