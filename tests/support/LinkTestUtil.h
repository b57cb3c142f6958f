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
// Waits until this machine's TCP connection to 127.0.0.1:port has handed
// every byte that the peer sent to its reader: the peer's side holds no
// byte unacknowledged and the client's side none unread (as the kernel's
// connection table shows them). False on the real-time limit.
bool WaitTcpBytesTaken(uint16_t port, int limitMs = 20000);
// Waits until this process holds no established TCP connection to
// 127.0.0.1:port any more: a reset by the peer at that port has reached the
// connecting side (a link's socket). False on the real-time limit.
bool WaitTcpClientGone(uint16_t port, int limitMs = 30000);
// CPU time that this process has used so far, in milliseconds.
double ProcessCpuMs();
