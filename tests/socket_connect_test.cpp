// Connecting to a scale: at once, refused, or given up after the limit when
// nothing answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "OwnedSignals.h"
#include "LoopbackPort.h"
#include "platform/pinterrupt.h"
#include "platform/psocket.h"
#include "platform/ptime.h"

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

// Whether a connection from this machine to the loopback port waits for its
// answer (SYN_SENT in /proc/net/tcp).
bool ConnectWaits(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (remote.size() > 5 && remote.compare(remote.size() - 5, 5, wanted) == 0 && state == "02")
            return true;
    }
    return false;
}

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

TEST(SocketConnect, InterruptEndsTheWaitForAnAnswer) {
    // A connect to a listener whose queue is full waits for an answer that
    // does not come, far beyond the test's time-out; an interrupt that is
    // pending before it, or comes while it waits, ends it.
    Listener l;
    ASSERT_NE(0, l.port);
    std::vector<int> held;
    for (int k = 0, err = 0; err != ETIMEDOUT && k < 4; ++k) {
        int sock = -1;
        err = Connect(l.port, 300, &sock);
        if (err == 0)
            held.push_back(sock);
    }
    for (bool during : {false, true}) {
        SCOPED_TRACE(during ? "while it waits" : "before it");
        InterruptedInProcess inProcess;
        plat::InterruptScope interrupts;
        std::thread signaller;
        if (during) {
            signaller = std::thread([&] {
                const uint32_t start = plat::RealTick();
                while (!ConnectWaits(l.port) && plat::RealTick() - start < 30000)
                    plat::RealSleep(1);
                kill(getpid(), SIGINT);
            });
        } else {
            SendToSelf(SIGINT);
        }
        EXPECT_EQ(EINTR, Connect(l.port, 3600000));
        if (signaller.joinable())
            signaller.join();
        EXPECT_EQ(SIGINT, plat::InterruptPending());
    }
    for (int sock : held)
        plat::SocketClose(sock);
}
