// Small helpers for tests that drive links: settings records and reading
// what a link delivers.
#pragma once
#include <cstdint>
#include <string>

#include "links/CConnectLine.h"

// Settings for a TCP link to address:port.
LinkParams TcpLinkParams(char* address, uint16_t port);
// Settings for a serial link: 19200 baud, 8 data bits, no parity, 1 stop bit.
LinkParams ComLinkParams(char* name, uint16_t channel = 0);
// Settings for a USB link with the same serial settings.
LinkParams UsbLinkParams(char* serial);
// Reads from the link through the line until n bytes came or the real-time
// limit ran out; returns what came.
std::string ReadFromLink(CConnectLine& line, CConnect* link, size_t n, int limitMs = 20000);
