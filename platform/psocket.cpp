#include "platform/psocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace plat {

int SocketOpen(int& err) {
    err = 0;
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        err = errno;
        return INVALID_SOCK;
    }
    timeval limit;
    limit.tv_sec = kSocketSendLimitMs / 1000;
    limit.tv_usec = (kSocketSendLimitMs % 1000) * 1000;
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return sock;
}

int SocketConnect(int sock, const char* address, uint16_t port) {
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = inet_addr(address ? address : "");
    peer.sin_port = htons(port);
    int r;
    do {
        r = connect(sock, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

int SocketSendAll(int sock, const uint8_t* data, uint32_t n, uint32_t& sent) {
    sent = 0;
    while (sent < n) {
        const ssize_t k = send(sock, data + sent, n - sent, MSG_NOSIGNAL);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (k == 0)
            return EPIPE;
        sent += static_cast<uint32_t>(k);
    }
    return 0;
}

int32_t SocketRecv(int sock, uint8_t* buffer, uint32_t n) {
    ssize_t k;
    do {
        k = recv(sock, buffer, n, 0);
    } while (k < 0 && errno == EINTR);
    return k < 0 ? -1 : static_cast<int32_t>(k);
}

int SocketShutdown(int sock) { return shutdown(sock, SHUT_RDWR) == 0 ? 0 : errno; }

void SocketClose(int sock) {
    if (sock >= 0)
        close(sock);
}

bool IsConnectionReset(int err) { return err == ECONNRESET || err == EPIPE; }

}  // namespace plat
