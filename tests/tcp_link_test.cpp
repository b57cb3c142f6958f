// The TCP link against a real loopback peer: frame collection, connect
// failures, writes, a peer that goes away, and closing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "LinkTestUtil.h"
#include "LoopbackPeer.h"
#include "links/CConnectLine.h"
#include "links/CConnectTcp.h"
#include "platform/ptime.h"

namespace {

const char STX = 0x02, ETX = 0x03, EOT = 0x04, ACK = 0x06, NAK = 0x15;

struct FrameCase {
    const char* what;
    std::string held;
    int complete;
    int32_t start;
};

std::string Bytes(std::initializer_list<char> list) { return std::string(list); }



char kLoopback[] = "127.0.0.1";

}  // namespace

TEST(TcpFrames, FindFrameCases) {
    const FrameCase cases[] = {
        {"junk before STX is dropped", Bytes({'A', 'B', STX, 'x', ETX, 'c', 'd'}), 1, 2},
        {"one check byte missing", Bytes({STX, 'x', ETX, 'c'}), 0, 0},
        {"last ETX decides", Bytes({STX, 'a', ETX, 'c', 'd', STX, 'b', ETX, 'c', 'd'}), 1, 5},
        {"lone ACK is held", Bytes({ACK}), 0, 0},
        {"ACK before a frame is dropped", Bytes({ACK, STX, 'x', ETX, 'c', 'd'}), 1, 1},
        {"frame led by ACK", Bytes({ACK, 'x', ETX, 'c', 'd'}), 1, 0},
        {"frame led by EOT", Bytes({EOT, 'y', ETX, 'c', 'd'}), 1, 0},
        {"frame led by NAK", Bytes({NAK, 'y', ETX, 'c', 'd'}), 1, 0},
        {"extra bytes go along", Bytes({STX, 'x', ETX, 'c', 'd', 'e'}), 1, 0},
        {"ETX without start byte", Bytes({ETX, 'c', 'd'}), 0, 0},
        {"no ETX", Bytes({STX, 'x', 'y'}), 0, 0},
        // Check bytes that happen to be 0x03.
        {"second check byte is 0x03", Bytes({STX, 'x', ETX, 'c', ETX}), 1, 0},
        {"first check byte is 0x03", Bytes({STX, 'x', ETX, ETX, 'd'}), 1, 0},
        {"both check bytes are 0x03", Bytes({STX, 'x', ETX, ETX, ETX}), 1, 0},
        {"first check byte 0x03, second not yet", Bytes({STX, 'x', ETX, ETX}), 0, 0},
        {"check bytes 0x03 after junk", Bytes({'j', STX, 'x', ETX, 'c', ETX}), 1, 1},
    };
    for (const FrameCase& c : cases) {
        int32_t start = -1;
        const int complete = CConnectTcp::FindFrame(reinterpret_cast<const uint8_t*>(c.held.data()),
                                                    static_cast<int32_t>(c.held.size()), start);
        EXPECT_EQ(c.complete, complete) << c.what;
        if (c.complete) {
            EXPECT_EQ(c.start, start) << c.what;
        }
    }
}

TEST(TcpFrames, FullBufferKeepsTheLastStartByteOrNothing) {
    std::vector<uint8_t> held(TCP_BUFFER_SIZE, 'z');
    held[100] = STX;
    held[TCP_BUFFER_SIZE - 3] = STX;
    EXPECT_EQ(3, CConnectTcp::DiscardStale(held.data(), TCP_BUFFER_SIZE));
    EXPECT_EQ(STX, held[0]);
    EXPECT_EQ('z', held[1]);
    std::vector<uint8_t> none(TCP_BUFFER_SIZE, 'z');
    none[0] = STX;  // a start byte at the front never completed: drop it all
    EXPECT_EQ(0, CConnectTcp::DiscardStale(none.data(), TCP_BUFFER_SIZE));
}

class TcpLink : public ::testing::Test {
protected:
    LoopbackPeer peer;
    CConnectLine line;
    uint32_t status = 0;

    CConnect* Attach() {
        LinkParams p = TcpLinkParams(kLoopback, peer.Port());
        CConnect* link = line.Attach(status, p);
        if (link)
            peer.WaitAccepted(1);
        return link;
    }
};

TEST_F(TcpLink, DeliversWholeFramesOnly) {
    CConnect* link = Attach();
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(static_cast<uint32_t>(ATTACH_NEW), status);
    ASSERT_TRUE(peer.Send(Bytes({'A', 'B', STX, 'x', ETX, 'c', 'd'})));
    EXPECT_EQ(Bytes({STX, 'x', ETX, 'c', 'd'}), ReadFromLink(line, link, 5));

    // A frame in two pieces arrives in one piece once its last check byte has.
    ASSERT_TRUE(peer.Send(Bytes({STX, 'y', ETX, 'c'})));
    // The link has taken the first piece from the connection and holds it.
    ASSERT_TRUE(WaitTcpBytesTaken(peer.Port()));
    uint8_t b;
    uint32_t count;
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(0, line.Read(link, &b, 1, count));
    ASSERT_TRUE(peer.Send(Bytes({ETX})));  // a check byte of 0x03
    EXPECT_EQ(Bytes({STX, 'y', ETX, 'c', ETX}), ReadFromLink(line, link, 5));

    uint32_t largest, smallest, total;
    line.RxStats(link, largest, smallest, total);
    EXPECT_EQ(10u, total);
    EXPECT_EQ(1, line.Release(link));
}

TEST_F(TcpLink, OversizedGarbageDoesNotStopLaterFrames) {
    CConnect* link = Attach();
    ASSERT_NE(nullptr, link);
    ASSERT_TRUE(peer.Send(std::string(3 * TCP_BUFFER_SIZE, 'g')));
    ASSERT_TRUE(peer.Send(Bytes({STX, 'k', ETX, 'c', 'd'})));
    EXPECT_EQ(Bytes({STX, 'k', ETX, 'c', 'd'}), ReadFromLink(line, link, 5));
    line.Release(link);
}

TEST_F(TcpLink, WritesEveryByte) {
    CConnect* link = Attach();
    ASSERT_NE(nullptr, link);
    std::string big(200000, 'w');
    big[199999] = 'e';
    uint32_t count = 0;
    EXPECT_NE(0, line.Broadcast(reinterpret_cast<const uint8_t*>(big.data()), static_cast<uint32_t>(big.size()), count));
    EXPECT_EQ(big.size(), count);
    ASSERT_TRUE(peer.WaitReceived(big.size()));
    EXPECT_EQ(big, peer.Received());
    uint32_t largest, smallest, total;
    line.TxStats(link, largest, smallest, total);
    EXPECT_EQ(200000u, total);
    line.Release(link);
}

TEST_F(TcpLink, ClosedPortFailsAfterTwoConnects) {
    LoopbackPeer closed;
    const uint16_t port = closed.Port();
    closed.StopListening();
    CConnectTcp tcp;
    CConnectList list;
    LinkParams p = TcpLinkParams(kLoopback, port);
    EXPECT_EQ(0, tcp.Open(&list, p));
    EXPECT_EQ(ECONNREFUSED, tcp.LastError());
    EXPECT_EQ(0, tcp.BeginCount());
    EXPECT_EQ(0, list.Count());

    LinkParams q = TcpLinkParams(kLoopback, port);
    EXPECT_EQ(nullptr, line.Attach(status, q));
    EXPECT_EQ(static_cast<uint32_t>(ATTACH_NEW | ATTACH_FAILED), status);
    EXPECT_EQ(0, line.List().Count());
}

TEST_F(TcpLink, PeerThatClosesLeavesTheLinkUsableAndClosable) {
    CConnect* link = Attach();
    ASSERT_NE(nullptr, link);
    // The scale's last frame, then it closes the connection.
    const std::string frame = Bytes({STX, 'z', ETX, 'c', 'd'});
    ASSERT_TRUE(peer.Send(frame));
    peer.CloseConnection();
    EXPECT_EQ(frame, ReadFromLink(line, link, 5));
    // Nothing arrives any more, and the receive thread waits without
    // spinning a core: over a stretch of real time the process uses a
    // small part of it.
    uint8_t b;
    uint32_t count;
    const double cpuBefore = ProcessCpuMs();
    const uint32_t start = plat::RealTick();
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(0, line.Read(link, &b, 1, count));
    plat::RealSleep(200);
    const double cpu = ProcessCpuMs() - cpuBefore;
    const double wall = plat::RealTick() - start;
    EXPECT_LT(cpu, wall / 2) << cpu << " ms of CPU in " << wall << " ms";
    EXPECT_EQ(1, line.Release(link));
    EXPECT_EQ(0, line.List().Count());
}

TEST_F(TcpLink, ReconnectsAfterAPeerReset) {
    CConnect* link = Attach();
    ASSERT_NE(nullptr, link);
    peer.ResetConnection();
    // The reset reaches the link asynchronously (a send made before it lands
    // still succeeds): once it has, the next broadcast reconnects.
    ASSERT_TRUE(WaitTcpClientGone(peer.Port()));
    const std::string frame = Bytes({STX, 'r', ETX, 'c', 'd'});
    uint32_t count = 0;
    const int result = line.Broadcast(reinterpret_cast<const uint8_t*>(frame.data()), 5, count);
    ASSERT_TRUE(peer.WaitAccepted(2));
    EXPECT_EQ(2, peer.Accepted());
    EXPECT_NE(0, result);
    EXPECT_EQ(5u, count);
    // The same link, still attached once, now receives from the new connection.
    EXPECT_EQ(1, line.List().Count());
    EXPECT_EQ(link, line.List().Head());
    EXPECT_EQ(1u, link->UseCount());
    ASSERT_TRUE(peer.Send(frame));
    EXPECT_EQ(frame, ReadFromLink(line, link, 5));
    EXPECT_EQ(1, line.Release(link));
}

TEST_F(TcpLink, ResetWithNoListenerCountsAsAFailedWrite) {
    CConnect* link = Attach();
    ASSERT_NE(nullptr, link);
    peer.StopListening();
    peer.ResetConnection();
    ASSERT_TRUE(WaitTcpClientGone(peer.Port()));
    const std::string frame = Bytes({STX, 'r', ETX, 'c', 'd'});
    uint32_t count = 0;
    const int result = line.Broadcast(reinterpret_cast<const uint8_t*>(frame.data()), 5, count);
    EXPECT_EQ(0, result);
    EXPECT_EQ(0u, count);
    EXPECT_EQ(ECONNREFUSED, static_cast<CConnectTcp*>(link)->LastError());
    // The link stays in the list with its user until it is released.
    EXPECT_EQ(1, line.List().Count());
    EXPECT_EQ(1, line.Release(link));
}

// A scale that drops every connection at once: the line reconnects a few
// times and then counts the link as failed, instead of trying for ever.
TEST_F(TcpLink, ReconnectsAreLimited) {
    CConnect* link = Attach();
    ASSERT_NE(nullptr, link);
    // Once the link is open (a connect whose reset comes before its outcome
    // is read fails), the scale drops its connection and every later one.
    peer.SetResetOnAccept(true);
    peer.ResetConnection();
    // Once the reset has reached the link, a broadcast reconnects and
    // returns: at most three reconnects, each of at most two connects (the
    // peer's count of connections may lag, never lead).
    ASSERT_TRUE(WaitTcpClientGone(peer.Port()));
    const std::string frame = Bytes({STX, 'r', ETX, 'c', 'd'});
    uint32_t count = 0;
    line.Broadcast(reinterpret_cast<const uint8_t*>(frame.data()), 5, count);
    ASSERT_TRUE(peer.WaitAccepted(2));
    EXPECT_LE(peer.Accepted(), 1 + 3 * 2);
    EXPECT_EQ(1, line.Release(link));
}
