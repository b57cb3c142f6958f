#include "LinkTestUtil.h"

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
