/*
 * Builds link settings records and offers real-time polling helpers for link tests: reading a link
 * until enough bytes arrive, and watching the kernel's view of loopback TCP connections through
 * /proc to learn when sent bytes were consumed or a connection went away. Each wait loop measures
 * elapsed time with plat::RealTick, sleeps a millisecond between checks and returns false once its
 * limit passes.
 */
#include "LinkTestUtil.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/ptime.h"

LinkParams TcpLinkParams(char* address, uint16_t port) {
    LinkParams p;
    p.name = address;
    p.channel = port;
    p.linkType = LINK_TCP;
    return p;
}

namespace {
// Shared by the COM and USB records, which differ only in name, channel and link type; USB always
// passes channel 0.
LinkParams SerialParams(char* name, uint16_t channel, uint8_t type) {
    LinkParams p;
    p.name = name;
    p.channel = channel;
    p.baud = 19200;
    p.parity = PARITY_NONE;
    p.dataBits = 8;
    p.stopBits = 10;
    p.linkType = type;
    return p;
}
}  // namespace

LinkParams ComLinkParams(char* name, uint16_t channel) { return SerialParams(name, channel, LINK_COM); }

LinkParams UsbLinkParams(char* serial) { return SerialParams(serial, 0, LINK_USB); }

std::string ReadFromLink(CConnectLine& line, CConnect* link, size_t n, int limitMs) {
    std::string got;
    uint8_t b[512];
    uint32_t count;
    const uint32_t start = plat::RealTick();
    // Unsigned subtraction of tick readings keeps the elapsed time right even when the counter
    // wraps between start and now.
    while (got.size() < n && plat::RealTick() - start < static_cast<uint32_t>(limitMs)) {
        if (line.Read(link, b, sizeof b, count))
            got.append(reinterpret_cast<char*>(b), count);
        else
            plat::RealSleep(1);
    }
    // Each read can take up to 512 bytes, so the result may run past n; fewer than n means the
    // limit ran out.
    return got;
}

namespace {

// The queues of the established loopback connections at port: the bytes
// the listening side has sent and not yet seen acknowledged, and the bytes
// the connecting side has received and not yet read. False when either
// side is not in the table.
bool LoopbackQueues(uint16_t port, unsigned long& peerUnacked, unsigned long& clientUnread) {
    FILE* f = std::fopen("/proc/net/tcp", "r");
    if (!f)
        return false;
    bool peerSeen = false, clientSeen = false;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        unsigned localAddr, localPort, remoteAddr, remotePort, state;
        unsigned long tx, rx;
        // Each row gives hex local and remote address:port, the state and the tx:rx queue pair;
        // rows that do not parse, such as the heading, are skipped.
        if (std::sscanf(line, " %*d: %8X:%4X %8X:%4X %2X %8lX:%8lX", &localAddr, &localPort, &remoteAddr, &remotePort,
                        &state, &tx, &rx) != 7 ||
            state != 1)  // established
            continue;
        // Only ports are compared: the accepted socket has port as its local port, the connecting
        // one as its remote port. With several matching rows the last one read wins.
        if (localPort == port) {
            peerUnacked = tx;
            peerSeen = true;
        } else if (remotePort == port) {
            clientUnread = rx;
            clientSeen = true;
        }
    }
    std::fclose(f);
    return peerSeen && clientSeen;
}

}  // namespace

bool WaitTcpBytesTaken(uint16_t port, int limitMs) {
    const uint32_t start = plat::RealTick();
    bool delivered = false;  // the peer's bytes reached the client's side
    while (plat::RealTick() - start < static_cast<uint32_t>(limitMs)) {
        unsigned long unacked = 1, unread = 1;
        if (LoopbackQueues(port, unacked, unread)) {
            // The unread check comes before delivered is updated, so the empty receive queue must
            // be seen on a later reading than the one where the unacknowledged count reached zero.
            // For example, reading 1 gives unacked 0 and unread 7 and sets delivered; reading 2
            // gives unread 0 and returns true.
            if (delivered && unread == 0)
                return true;
            delivered = delivered || unacked == 0;
        }
        plat::RealSleep(1);
    }
    return false;
}

namespace {

// 1 when this process holds an established TCP connection to 127.0.0.1:port.
bool HoldsLoopbackConnection(uint16_t port) {
    DIR* fds = opendir("/proc/self/fd");
    // Without the descriptor list it reports a connection held, so the wait runs to its limit.
    if (!fds)
        return true;
    bool held = false;
    while (dirent* entry = readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips entries that are not plain numbers, such as . and .., and the descriptor that
        // readdir itself uses.
        if (end == entry->d_name || *end != '\0' || fd == dirfd(fds))
            continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // getpeername fails for descriptors that are not connected sockets; port and address are
        // compared in network byte order.
        if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
            peer.sin_family != AF_INET || peer.sin_port != htons(port) ||
            peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
            continue;
        tcp_info info{};
        length = sizeof info;
        if (getsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
            info.tcpi_state == TCP_ESTABLISHED)
            held = true;
    }
    closedir(fds);
    return held;
}

}  // namespace

bool WaitTcpClientGone(uint16_t port, int limitMs) {
    const uint32_t start = plat::RealTick();
    while (HoldsLoopbackConnection(port)) {
        if (plat::RealTick() - start >= static_cast<uint32_t>(limitMs))
            return false;
        plat::RealSleep(1);
    }
    return true;
}

double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // For example, 2 s and 500000000 ns give 2000 + 500 = 2500 ms.
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}
