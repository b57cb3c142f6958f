// Loopback TCP ports for the tests. UnusedLoopbackPort: a port that was free
// a moment ago and that nobody listens on, so that connecting to it is
// refused at once; RefusingPort: one that stays so while it lives.
#pragma once
#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A socket bound to a free loopback port, not listening; the descriptor (or
// -1) and, in port, the port it holds (0 when none).
inline int BindLoopback(uint16_t& port) {
    port = 0;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    return fd;
}

inline uint16_t UnusedLoopbackPort() {
    uint16_t port = 0;
    const int fd = BindLoopback(port);
    if (fd >= 0)
        close(fd);
    return port;
}

// A loopback port on which nobody listens while the object lives: connecting
// to it is refused at once.
class RefusingPort {
public:
    RefusingPort() { fd = BindLoopback(port); }
    ~RefusingPort() {
        if (fd >= 0)
            close(fd);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    uint16_t port = 0;

private:
    int fd = -1;
};
