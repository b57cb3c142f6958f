#include "platform/psocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/pinterrupt.h"
#include "platform/ptime.h"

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
    // Every send is a whole frame and the next waits for an answer: holding
    // a frame back until the peer acknowledges the last one (which a scale
    // that does not answer does only after its delayed-acknowledgement time,
    // up to 200 ms) only delays it.
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return sock;
}

int SocketConnect(int sock, const char* address, uint16_t port, uint32_t limitMs) {
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = inet_addr(address ? address : "");
    peer.sin_port = htons(port);
    // Connect without blocking, then wait for the outcome at most limitMs.
    const int flags = fcntl(sock, F_GETFL);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0)
        return errno;
    int err = 0;
    if (connect(sock, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        err = errno;
        if (err == EINPROGRESS || err == EINTR) {
            pollfd p;
            p.fd = sock;
            p.events = POLLOUT;
            p.revents = 0;
            // An interrupt ends the wait (EINTR); any other signal does not.
            const uint32_t start = RealTick();
            int r;
            for (;;) {
                const uint32_t spent = RealTick() - start;
                r = PollUnlessInterrupted(&p, 1, static_cast<int>(spent < limitMs ? limitMs - spent : 0));
                if (r >= 0 || errno != EINTR || InterruptPending())
                    break;
            }
            if (r == 0) {
                err = ETIMEDOUT;
            } else if (r < 0) {
                err = errno;
            } else {
                socklen_t len = sizeof err;
                if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
            }
        }
    }
    if (fcntl(sock, F_SETFL, flags) < 0 && err == 0)
        err = errno;
    return err;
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
