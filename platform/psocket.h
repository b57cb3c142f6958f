// Stream sockets for the TCP link: IPv4 client connections on the loopback
// or a scale's address. Errors are errno values.
#pragma once
#include <cstdint>

namespace plat {

constexpr int INVALID_SOCK = -1;
// Longest time one send may block on a peer that takes nothing, in ms.
constexpr uint32_t kSocketSendLimitMs = 20000;

// A new stream socket (close-on-exec, with the send limit above, each send
// going out at once), or -1 with err set.
int SocketOpen(int& err);
// Connects to the dotted address text and port; 0 or the error (ETIMEDOUT
// when nothing answered within limitMs, EINTR when an interrupt ended the
// wait, plat::InterruptPending).
// The longest a connect may take: a scale that does not answer fails in
// about the time the system's own retries would take on the scales' hosts,
// not after minutes.
constexpr uint32_t kSocketConnectLimitMs = 21000;
int SocketConnect(int sock, const char* address, uint16_t port, uint32_t limitMs = kSocketConnectLimitMs);
// Sends until all n bytes are out or the send fails; sent is the count that
// went out; 0 or the error. A closed peer gives an error, never a signal.
int SocketSendAll(int sock, const uint8_t* data, uint32_t n, uint32_t& sent);
// One receive into the buffer: the count, 0 when the peer closed the
// connection, -1 on an error.
int32_t SocketRecv(int sock, uint8_t* buffer, uint32_t n);
// Shuts both directions down, waking a blocked receive; 0 or the error.
int SocketShutdown(int sock);
void SocketClose(int sock);
// True for the errors that mean the peer reset or dropped the connection.
bool IsConnectionReset(int err);

}  // namespace plat
