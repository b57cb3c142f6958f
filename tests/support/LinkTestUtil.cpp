#include "LinkTestUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/ptime.h"

LinkParams TcpLinkParams(char* address, uint16_t port) {
    LinkParams p;
    p.name = address;
    p.channel = port;
    p.linkType = LINK_TCP;
    return p;
}

namespace {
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
    while (got.size() < n && plat::RealTick() - start < static_cast<uint32_t>(limitMs)) {
        if (line.Read(link, b, sizeof b, count))
            got.append(reinterpret_cast<char*>(b), count);
        else
            plat::RealSleep(1);
    }
    return got;
}

namespace {

// 127.0.0.1 as the kernel's table shows it: the address in network byte
// order, printed as a number.
const unsigned kLoopbackInTable = htonl(INADDR_LOOPBACK);

// One established TCP connection of this machine over IPv4.
struct TcpEntry {
    unsigned localAddr, localPort, remoteAddr, remotePort;
    unsigned long txQueue, rxQueue;
};

// The established IPv4 connections in the kernel's table; false when the
// table cannot be read.
bool EstablishedTcp(std::vector<TcpEntry>& entries) {
    entries.clear();
    FILE* f = std::fopen("/proc/net/tcp", "r");
    if (!f)
        return false;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        unsigned state;
        TcpEntry e;
        if (std::sscanf(line, " %*d: %8X:%4X %8X:%4X %2X %8lX:%8lX", &e.localAddr, &e.localPort, &e.remoteAddr,
                        &e.remotePort, &state, &e.txQueue, &e.rxQueue) == 7 &&
            state == 1)  // established
            entries.push_back(e);
    }
    std::fclose(f);
    return true;
}

// The queues of the established loopback connections at port: the bytes
// the listening side has sent and not yet seen acknowledged, and the bytes
// the connecting side has received and not yet read. False when either
// side is not in the table.
bool LoopbackQueues(uint16_t port, unsigned long& peerUnacked, unsigned long& clientUnread) {
    std::vector<TcpEntry> entries;
    if (!EstablishedTcp(entries))
        return false;
    bool peerSeen = false, clientSeen = false;
    for (const TcpEntry& e : entries) {
        if (e.localPort == port) {
            peerUnacked = e.txQueue;
            peerSeen = true;
        } else if (e.remotePort == port) {
            clientUnread = e.rxQueue;
            clientSeen = true;
        }
    }
    return peerSeen && clientSeen;
}

}  // namespace

bool WaitTcpBytesTaken(uint16_t port, int limitMs) {
    const uint32_t start = plat::RealTick();
    bool delivered = false;  // the peer's bytes reached the client's side
    while (plat::RealTick() - start < static_cast<uint32_t>(limitMs)) {
        unsigned long unacked = 1, unread = 1;
        if (LoopbackQueues(port, unacked, unread)) {
            if (delivered && unread == 0)
                return true;
            delivered = delivered || unacked == 0;
        }
        plat::RealSleep(1);
    }
    return false;
}

bool WaitTcpClientGone(uint16_t port, int limitMs) {
    const uint32_t start = plat::RealTick();
    while (plat::RealTick() - start < static_cast<uint32_t>(limitMs)) {
        std::vector<TcpEntry> entries;
        if (EstablishedTcp(entries)) {
            bool connected = false;
            for (const TcpEntry& e : entries)
                connected = connected || (e.remotePort == port && e.remoteAddr == kLoopbackInTable);
            if (!connected)
                return true;
        }
        plat::RealSleep(1);
    }
    return false;
}

double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}
