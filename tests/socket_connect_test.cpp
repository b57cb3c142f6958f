// Connecting to a scale: at once, refused, or given up after the limit when
// nothing answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LoopbackPort.h"
#include "platform/psocket.h"

namespace {

// A loopback listener that never accepts; backlog 0 takes one connection,
// later ones are left unanswered.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    Listener() {
        fd = BindLoopback(port);
        if (fd < 0 || listen(fd, 0) != 0)
            port = 0;
    }
    ~Listener() { close(fd); }
};

int Connect(uint16_t port, uint32_t limitMs, int* keep = nullptr) {
    int err = 0;
    int sock = plat::SocketOpen(err);
    if (sock < 0)
        return err;
    err = plat::SocketConnect(sock, "127.0.0.1", port, limitMs);
    if (keep && err == 0)
        *keep = sock;
    else
        plat::SocketClose(sock);
    return err;
}

}  // namespace

TEST(SocketConnect, ConnectsRefusesAndGivesUpAfterTheLimit) {
    Listener l;
    ASSERT_NE(0, l.port);
    int first = -1;
    EXPECT_EQ(0, Connect(l.port, 5000, &first));
    EXPECT_EQ(ECONNREFUSED, Connect(UnusedLoopbackPort(), 5000));
    // The listener's queue is full: nothing answers any more, so the
    // connect gives up after its limit instead of the system's minutes.
    int more = -1;
    int err = Connect(l.port, 300, &more);
    if (err == 0) {
        // Some kernels still queue one more; the next one waits.
        err = Connect(l.port, 300);
        plat::SocketClose(more);
    }
    EXPECT_EQ(ETIMEDOUT, err);
    plat::SocketClose(first);
}
