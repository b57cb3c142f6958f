// The connection line over real TCP links: attaching and reuse by settings,
// release by use count, broadcast writes, null links and the trace file.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "LinkTestUtil.h"
#include "LoopbackPeer.h"
#include "TempDir.h"
#include "links/CConnectLine.h"

namespace {

char kLoopback[] = "127.0.0.1";


// Keeps the trace switch as it was before the test.
class TraceSwitchGuard {
public:
    // Saves traceEnabled when the guard is built and puts it back when it is destroyed. The two
    // trace tests construct a CConnectLine, which sets the switch from whether LogBuffer.txt
    // exists at that moment; without the guard, their value would carry into later tests.
    TraceSwitchGuard() : saved(traceEnabled) {}
    ~TraceSwitchGuard() { traceEnabled = saved; }

private:
    uint8_t saved;
};

}  // namespace

// A link is found again by address and port alone. Three attaches here raise one link's use count
// to 3.
TEST(ConnectLine, ReusesByNameAndPortAndReleasesByUseCount) {
    LoopbackPeer peer;
    CConnectLine line;
    uint32_t status = 0;
    LinkParams p = TcpLinkParams(kLoopback, peer.Port());
    CConnect* first = line.Attach(status, p);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(static_cast<uint32_t>(ATTACH_NEW), status);
    EXPECT_EQ(1u, first->UseCount());

    // Same address and port, whatever the serial fields say: shared.
    LinkParams q = TcpLinkParams(kLoopback, peer.Port());
    q.baud = 1234;
    q.parity = 7;
    CConnect* second = line.Attach(status, q);
    EXPECT_EQ(first, second);
    EXPECT_EQ(static_cast<uint32_t>(ATTACH_SHARED), status);
    EXPECT_EQ(2u, first->UseCount());
    // Port 0 matches any open link of the address.
    LinkParams any = TcpLinkParams(kLoopback, 0);
    EXPECT_EQ(first, line.Attach(status, any));
    EXPECT_EQ(static_cast<uint32_t>(ATTACH_SHARED), status);
    // Exactly one accepted connection proves that the two shared attaches opened no socket of
    // their own.
    ASSERT_TRUE(peer.WaitAccepted(1));
    EXPECT_EQ(1, peer.Accepted());

    // Each release lowers the count by one: 3 to 2 and 2 to 1 return 0 and keep the link listed.
    // The third release takes it to zero, returns 1 and removes the link.
    EXPECT_EQ(0, line.Release(first));
    EXPECT_EQ(0, line.Release(first));
    EXPECT_EQ(1, line.List().Count());
    EXPECT_EQ(1, line.Release(first));
    EXPECT_EQ(0, line.List().Count());
}

TEST(ConnectLine, AnotherPortGetsItsOwnLink) {
    LoopbackPeer a, b;
    CConnectLine line;
    uint32_t status = 0;
    LinkParams pa = TcpLinkParams(kLoopback, a.Port());
    LinkParams pb = TcpLinkParams(kLoopback, b.Port());
    CConnect* la = line.Attach(status, pa);
    CConnect* lb = line.Attach(status, pb);
    ASSERT_NE(nullptr, la);
    ASSERT_NE(nullptr, lb);
    EXPECT_NE(la, lb);
    // The status is that of the last attach. A different port never matches, so pb opens its own
    // link.
    EXPECT_EQ(static_cast<uint32_t>(ATTACH_NEW), status);
    EXPECT_EQ(2, line.List().Count());
    // ReleaseAll empties the list whatever the use counts are.
    line.ReleaseAll();
    EXPECT_EQ(0, line.List().Count());
}

TEST(ConnectLine, AttachFailures) {
    CConnectLine line;
    uint32_t status = 0;
    char name[] = "COM1";
    LinkParams none;
    none.name = name;
    none.linkType = LINK_NONE;
    // A named link of type LINK_NONE is tried as a new link and fails, so both flags are set.
    EXPECT_EQ(nullptr, line.Attach(status, none));
    EXPECT_EQ(static_cast<uint32_t>(ATTACH_NEW | ATTACH_FAILED), status);
    char empty[] = "";
    const uint8_t types[] = {LINK_TCP, LINK_USB, LINK_COM, LINK_NONE};
    // For every type, an empty or null name is refused before any link is tried: ATTACH_NO_NAME is
    // reported and ATTACH_NEW is not.
    for (uint8_t type : types) {
        LinkParams p;
        p.name = empty;
        p.linkType = type;
        EXPECT_EQ(nullptr, line.Attach(status, p));
        EXPECT_EQ(static_cast<uint32_t>(ATTACH_NO_NAME | ATTACH_FAILED), status) << int(type);
        p.name = nullptr;
        EXPECT_EQ(nullptr, line.Attach(status, p));
        EXPECT_EQ(static_cast<uint32_t>(ATTACH_NO_NAME | ATTACH_FAILED), status) << int(type);
    }
    EXPECT_EQ(0, line.List().Count());
}

TEST(ConnectLine, NullLinkOperations) {
    CConnectLine line;
    uint8_t buf[4];
    // Outputs start at 9, so each check shows that the call wrote zero rather than leaving the
    // value alone.
    uint32_t count = 9, l = 9, s = 9, t = 9;
    EXPECT_EQ(1, line.Release(nullptr));
    EXPECT_EQ(0, line.Read(nullptr, buf, 4, count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(0, line.Flush(nullptr));
    line.TxStats(nullptr, l, s, t);
    EXPECT_EQ(0u, l + s + t);
    l = s = t = 9;
    line.RxStats(nullptr, l, s, t);
    EXPECT_EQ(0u, l + s + t);
    count = 9;
    EXPECT_EQ(0, line.Broadcast(buf, 4, count));  // no open link
    EXPECT_EQ(0u, count);
    LinkParams p;
    // Pins the exact mask Validate returns for default-constructed params, so any change to its
    // checks shows here.
    EXPECT_EQ(0x7Du, line.Validate(p));
}

TEST(ConnectLine, BroadcastWritesEveryLinkAndGoesOnAfterAFailure) {
    LoopbackPeer peers[3];
    CConnectLine line;
    uint32_t status;
    CConnect* links[3];
    for (int i = 0; i < 3; ++i) {
        LinkParams p = TcpLinkParams(kLoopback, peers[i].Port());
        links[i] = line.Attach(status, p);
        ASSERT_NE(nullptr, links[i]);
        // Every peer must have accepted before the broadcast, or a write could race the
        // connection.
        ASSERT_TRUE(peers[i].WaitAccepted(1));
    }
    // The literal is split so that "abc" is not read as hex digits of \x02. The explicit length
    // keeps all 7 bytes: 02 a b c 03 x y.
    const std::string frame("\x02" "abc\x03" "xy", 7);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(frame.data());
    uint32_t count = 0;
    EXPECT_NE(0, line.Broadcast(data, 7, count));
    EXPECT_EQ(7u, count);
    for (LoopbackPeer& peer : peers) {
        ASSERT_TRUE(peer.WaitReceived(7));
        EXPECT_EQ(frame, peer.Received());
        peer.ClearReceived();
    }

    // The second scale goes away for good: its write fails (its reconnect is
    // refused), the third is written all the same.
    peers[1].StopListening();
    peers[1].ResetConnection();
    // Once the reset has reached the link, the next broadcast finds it.
    ASSERT_TRUE(WaitTcpClientGone(peers[1].Port()));
    const int result = line.Broadcast(data, 7, count);
    // One failed link makes the result 0, but the loop still writes the third link, and the failed
    // link stays listed (count 3).
    EXPECT_EQ(0, result);
    EXPECT_EQ(7u, count);  // the count of the last link written
    ASSERT_TRUE(peers[2].WaitReceived(7));
    EXPECT_EQ(3, line.List().Count());
    line.ReleaseAll();
}

TEST(ConnectLine, TraceRecordsWhenTheFileExistsAtStart) {
    TraceSwitchGuard guard;
    TempDir dir;
    dir.ChangeTo();
    // The file is written after ChangeTo and before the CConnectLine is constructed, which is when
    // tracing is decided. Its old content must survive, since records are appended after it.
    dir.Write("LogBuffer.txt", "old\r\n");
    LoopbackPeer a, b;
    CConnectLine line;
    EXPECT_EQ(1, traceEnabled);
    uint32_t status;
    LinkParams pa = TcpLinkParams(kLoopback, a.Port());
    LinkParams pb = TcpLinkParams(kLoopback, b.Port());
    CConnect* la = line.Attach(status, pa);
    ASSERT_NE(nullptr, la);
    ASSERT_NE(nullptr, line.Attach(status, pb));
    ASSERT_TRUE(a.WaitAccepted(1));
    // The bytes are STX, 'A', ETX, NAK, NUL. Written to two links, they give two TX records, and
    // each keeps the bytes as they are.
    const std::string frame("\x02" "A\x03" "\x15\x00", 5);
    uint32_t count;
    ASSERT_NE(0, line.Broadcast(reinterpret_cast<const uint8_t*>(frame.data()), 5, count));

    // Two replies, each read in one call: every label and plain bytes.
    const std::string replies[] = {std::string("\x02\x00\x01\x0F\x55\x03" "cd", 8),
                                   std::string("\x06\x03\x15\x04", 4)};
    for (const std::string& reply : replies) {
        ASSERT_TRUE(a.Send(reply));
        ASSERT_EQ(reply, ReadFromLink(line, la, reply.size()));
    }
    line.ReleaseAll();

    const std::string text = dir.Read("LogBuffer.txt");
    // Matches a time stamp of hours, minutes, seconds and two further digits.
    const std::string stamp = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]:[0-9][0-9]";
    const std::regex expected("old\r\n" + stamp + " - TX:\x02" "A\x03\x15" + std::string(1, '\0') + "\r\n" + stamp +
                              " - TX:\x02" "A\x03\x15" + std::string(1, '\0') + "\r\n" +
                              "(" + stamp + " - RX:[^\r]*\r\n)+");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
    // The RX records, one per read, hold the labels and bytes in order.
    std::string rx;
    std::regex record(stamp + " - RX:([^\r]*)\r\n");
    // Joins the RX records in order, so the check does not depend on how reads split into records.
    // The first reply gives STX, NULL, SOH, raw 0x0F, U, ETX, cd; the second gives ACK, ETX, NAK,
    // raw 0x04.
    for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it)
        rx += (*it)[1];
    EXPECT_EQ("STXNULLSOH\x0F" "UETXcdACKETXNAK\x04", rx);
}

TEST(ConnectLine, NoTraceWhenTheFileIsCreatedLater) {
    TraceSwitchGuard guard;
    TempDir dir;
    dir.ChangeTo();
    LoopbackPeer a;
    CConnectLine line;
    // The file is missing at construction, so tracing stays off, and the file created next
    // receives nothing.
    EXPECT_EQ(0, traceEnabled);
    dir.Write("LogBuffer.txt", "");
    uint32_t status, count;
    LinkParams p = TcpLinkParams(kLoopback, a.Port());
    ASSERT_NE(nullptr, line.Attach(status, p));
    ASSERT_NE(0, line.Broadcast(reinterpret_cast<const uint8_t*>("\x06"), 1, count));
    line.ReleaseAll();
    EXPECT_EQ("", dir.Read("LogBuffer.txt"));
}

TEST(ConnectLine, DestructorReleasesEveryLink) {
    LoopbackPeer a;
    auto line = std::make_unique<CConnectLine>();
    uint32_t status;
    LinkParams p = TcpLinkParams(kLoopback, a.Port());
    ASSERT_NE(nullptr, line->Attach(status, p));
    // Same params twice give one link with a use count of 2. The destructor still closes it, and
    // the peer sees the disconnect.
    ASSERT_NE(nullptr, line->Attach(status, p));  // two users
    ASSERT_TRUE(a.WaitAccepted(1));
    line.reset();
    EXPECT_TRUE(a.WaitDisconnected());
}
