// The serial link against pseudo-terminals reached through SCALE_COM_DIR:
// settings text and port settings, bytes both ways, the multiplexer lines on
// a recording stand-in, exclusive use, and writes that cannot finish.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "LinkTestUtil.h"
#include "PtyPair.h"
#include "TestTime.h"
#include "links/CConnectCom.h"
#include "links/CConnectLine.h"

namespace {

using plat::CLRDTR;
using plat::CLRRTS;
using plat::SETDTR;
using plat::SETRTS;

// The COM directory maps port 5 to the pseudo-terminal, so the name "COM5" in name reaches it.
// status receives the attach flags of the most recent Attach. name is a writable array because
// LinkParams is built from a char pointer.
class ComLink : public ::testing::Test {
protected:
    ComDir comDir;
    PtyPair pty;
    CConnectLine line;
    uint32_t status = 0;
    char name[8] = "COM5";

    void SetUp() override { comDir.Link(5, pty.TerminalPath()); }

    CConnect* Attach(LinkParams p) { return line.Attach(status, p); }
};

}  // namespace

// BuildDcbText appends the settings to a buffer that already starts with "COM3:". Stop bits are
// given in tenths: 20 becomes 2, 15 becomes 1.5 and 10 becomes 1. An unknown parity (7) and stop
// value (12) are left out of the text, leaving "baud=9600 data=8". A 12-byte buffer cannot hold
// the result, so the call returns 0.
TEST(ComSettingsText, BuiltFromTheSettings) {
    struct Case {
        int32_t baud;
        uint8_t parity, data;
        int8_t stop;
        const char* text;
    } cases[] = {
        {9600, PARITY_EVEN, 7, 20, "COM3: baud=9600 parity=E data=7 stop=2"},
        {9600, 7, 8, 12, "COM3: baud=9600 data=8"},
        {19200, PARITY_NONE, 8, 10, "COM3: baud=19200 parity=N data=8 stop=1"},
        {300, PARITY_ODD, 5, 15, "COM3: baud=300 parity=O data=5 stop=1.5"},
        {1200, PARITY_MARK, 6, 10, "COM3: baud=1200 parity=M data=6 stop=1"},
        {2400, PARITY_SPACE, 7, 10, "COM3: baud=2400 parity=S data=7 stop=1"},
    };
    for (const Case& c : cases) {
        LinkParams p;
        p.baud = c.baud;
        p.parity = c.parity;
        p.dataBits = c.data;
        p.stopBits = c.stop;
        char text[128] = "COM3:";
        EXPECT_EQ(1, CConnectCom::BuildDcbText(text, sizeof text, p));
        EXPECT_STREQ(c.text, text);
    }
    LinkParams p;
    p.baud = 9600;
    char tiny[12] = "COM3:";
    EXPECT_EQ(0, CConnectCom::BuildDcbText(tiny, sizeof tiny, p));
}

// A parse that fails returns 0 and sets err to EINVAL. Stop 1.5 is accepted only with 5 data bits
// and is then described as 2; with 8 data bits it is refused, and stop 2 with 5 data bits is
// refused too. Zero or non-numeric rates, unknown parity letters, unknown keys and keys without a
// value are all refused.
TEST(ComSettingsText, ParsedOntoThePortSettings) {
    struct Case {
        const char* text;
        int ok;
        uint32_t baud;
        char parity;
        int data, stop;
    } cases[] = {
        {"COM3: baud=9600 parity=E data=7 stop=2", 1, 9600, 'E', 7, 2},
        {"COM3: baud=19200 parity=N data=8 stop=1", 1, 19200, 'N', 8, 1},
        {"COM3: baud=7200 parity=M data=8 stop=1", 1, 7200, 'M', 8, 1},
        {"COM3: baud=135 parity=S data=6 stop=1", 1, 135, 'S', 6, 1},
        {"COM3: baud=300 parity=O data=5 stop=1.5", 1, 300, 'O', 5, 2},
        {"COM3: baud=9600 data=8", 1, 9600, 'N', 8, 1},  // parity and stop kept
        {"COM3: baud=9600 parity=E data=255", 0, 0, 0, 0, 0},
        {"COM3: baud=9600 data=8 stop=1.5", 0, 0, 0, 0, 0},
        {"COM3: baud=9600 data=5 stop=2", 0, 0, 0, 0, 0},
        {"COM3: baud=0 data=8", 0, 0, 0, 0, 0},
        {"COM3: baud=96x0 data=8", 0, 0, 0, 0, 0},
        {"COM3: parity=X", 0, 0, 0, 0, 0},
        {"COM3: speed=9600", 0, 0, 0, 0, 0},
        {"COM3: baud", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        plat::PortState state;
        std::memset(&state, 0, sizeof state);
        uint32_t err = 0;
        EXPECT_EQ(c.ok, plat::BuildCommState(c.text, state, err)) << c.text;
        if (!c.ok) {
            EXPECT_EQ(static_cast<uint32_t>(EINVAL), err) << c.text;
            continue;
        }
        plat::PortSettings s;
        plat::DescribeCommState(state, s);
        EXPECT_EQ(c.baud, s.baud) << c.text;
        EXPECT_EQ(c.parity, s.parity) << c.text;
        EXPECT_EQ(c.data, s.dataBits) << c.text;
        EXPECT_EQ(c.stop, s.stopBits) << c.text;
        // Every accepted text also puts the port into raw mode.
        EXPECT_TRUE(s.raw) << c.text;
    }
}

// A pseudo-terminal keeps the rate, the stop bits and the raw mode that the
// link sets; it always reports 8 data bits without parity, so those two are
// checked on the settings built from the text (ComSettingsText).
TEST_F(ComLink, AppliesTheSettingsAndPutsTheOldOnesBack) {
    // The settings from before the first attach are the reference that every release must bring
    // back.
    const plat::PortSettings before = pty.Settings();
    struct Case {
        int32_t baud;
        uint8_t parity, data;
        int8_t stop;
        int wantStop;
    } cases[] = {
        {9600, PARITY_EVEN, 7, 20, 2},
        {7200, PARITY_MARK, 8, 10, 1},
        {2000, PARITY_SPACE, 6, 20, 2},
        {115200, PARITY_ODD, 8, 10, 1},
    };
    for (const Case& c : cases) {
        LinkParams p = ComLinkParams(name);
        p.baud = c.baud;
        p.parity = c.parity;
        p.dataBits = c.data;
        p.stopBits = c.stop;
        CConnect* link = Attach(p);
        ASSERT_NE(nullptr, link) << c.baud;
        const plat::PortSettings s = pty.Settings();
        EXPECT_EQ(static_cast<uint32_t>(c.baud), s.baud);
        EXPECT_EQ(c.wantStop, s.stopBits);
        EXPECT_TRUE(s.raw);
        // Release returns 1 here because this attach was the link's only use.
        EXPECT_EQ(1, line.Release(link));
        const plat::PortSettings after = pty.Settings();
        EXPECT_EQ(before.baud, after.baud);
        EXPECT_EQ(before.parity, after.parity);
        EXPECT_EQ(before.dataBits, after.dataBits);
        EXPECT_EQ(before.stopBits, after.stopBits);
    }
}

// The link is opened directly, without a CConnectLine. With the default settings, reads do not
// wait (kNoReadWait interval) and read and write timeouts add up to zero. With 500 and 300, the
// interval and both multipliers become 1, and the constants take the configured values.
TEST_F(ComLink, TimeoutsFollowTheSettings) {
    LinkParams p = ComLinkParams(name);
    CConnectCom com;
    CConnectList list;
    ASSERT_EQ(1, com.Open(&list, p));
    EXPECT_EQ(plat::kNoReadWait, com.Timeouts().readInterval);
    EXPECT_EQ(0u, com.Timeouts().readMultiplier + com.Timeouts().readConstant);
    EXPECT_EQ(0u, com.Timeouts().writeMultiplier + com.Timeouts().writeConstant);
    com.Close();
    p.readTimeout = 500;
    p.writeTimeout = 300;
    ASSERT_EQ(1, com.Open(&list, p));
    EXPECT_EQ(1u, com.Timeouts().readInterval);
    EXPECT_EQ(1u, com.Timeouts().readMultiplier);
    EXPECT_EQ(500u, com.Timeouts().readConstant);
    EXPECT_EQ(1u, com.Timeouts().writeMultiplier);
    EXPECT_EQ(300u, com.Timeouts().writeConstant);
    com.Close();
}

TEST_F(ComLink, CarriesBytesBothWays) {
    // The transfer runs once with reads that do not wait and once with a 200 read timeout. The
    // 7-byte frame must reach the terminal unchanged. The 8 bytes written back are read through
    // the link, and the transmit and receive totals match those counts.
    for (uint32_t readTimeout : {0u, 200u}) {
        LinkParams p = ComLinkParams(name);
        p.readTimeout = readTimeout;
        CConnect* link = Attach(p);
        ASSERT_NE(nullptr, link);
        const std::string frame("\x02" "abc\x03" "\x15\x03", 7);
        uint32_t count = 0;
        EXPECT_NE(0, line.Broadcast(reinterpret_cast<const uint8_t*>(frame.data()), 7, count));
        EXPECT_EQ(7u, count);
        EXPECT_EQ(frame, pty.Read(7));
        ASSERT_TRUE(pty.Write("\x06reply\r\n"));
        EXPECT_EQ("\x06reply\r\n", ReadFromLink(line, link, 8));
        uint32_t largest, smallest, total;
        line.TxStats(link, largest, smallest, total);
        EXPECT_EQ(7u, total);
        line.RxStats(link, largest, smallest, total);
        EXPECT_EQ(8u, total);
        EXPECT_EQ(1, line.Release(link));
    }
}

TEST_F(ComLink, ReuseByNameWithoutCaseAndByChannel) {
    // A second attach with "com5" on channel 0 returns the same link despite a different valid
    // rate. The flag is ATTACH_SHARED and the use count becomes 2.
    LinkParams p = ComLinkParams(name, 1);
    RecordingModemLines lines;
    CConnect* first = Attach(p);
    ASSERT_NE(nullptr, first);
    char lower[] = "com5";
    LinkParams same = ComLinkParams(lower, 0);
    same.baud = 9600;  // another valid rate: still the same link
    EXPECT_EQ(first, Attach(same));
    EXPECT_EQ(static_cast<uint32_t>(ATTACH_SHARED), status);
    EXPECT_EQ(2u, first->UseCount());
    // The port is busy: another channel gets a link of its own, which cannot
    // open the port.
    LinkParams other = ComLinkParams(name, 2);
    // Channel 2 gets a new link, but the port is already open, so the attach reports ATTACH_NEW
    // with ATTACH_FAILED and returns null.
    EXPECT_EQ(nullptr, Attach(other));
    EXPECT_EQ(static_cast<uint32_t>(ATTACH_NEW | ATTACH_FAILED), status);
    // A rate the serial link does not know makes the settings invalid: no reuse.
    LinkParams odd = ComLinkParams(name, 1);
    odd.baud = 14400;
    EXPECT_EQ(nullptr, Attach(odd));
    EXPECT_EQ(static_cast<uint32_t>(ATTACH_NEW | ATTACH_FAILED), status);
    // The first release only drops the use count and returns 0. The second frees the link and
    // returns 1.
    EXPECT_EQ(0, line.Release(first));
    EXPECT_EQ(1, line.Release(first));
}

// While the link holds the port, a direct open fails with EBUSY. After release the same open
// succeeds and is closed again.
TEST_F(ComLink, AnotherProgramCannotShareThePort) {
    LinkParams p = ComLinkParams(name);
    CConnect* link = Attach(p);
    ASSERT_NE(nullptr, link);
    uint32_t err = 0;
    EXPECT_EQ(plat::INVALID_PORT, plat::OpenComPort(pty.TerminalPath().c_str(), err));
    EXPECT_EQ(static_cast<uint32_t>(EBUSY), err);
    line.Release(link);
    const int again = plat::OpenComPort(pty.TerminalPath().c_str(), err);
    EXPECT_NE(plat::INVALID_PORT, again);
    plat::CloseComPort(again);
}

// COM0 and COM256 are refused as names with COM_BAD_DEVICE, and the open is never begun. COM9 has
// no mapping: the open fails but leaves LastError at 0. None of these opens touches the modem
// lines.
TEST_F(ComLink, NamesThatAreNoPortAndMissingPorts) {
    RecordingModemLines lines;
    char bad0[] = "COM0", bad256[] = "COM256", missing[] = "COM9";
    for (char* bad : {bad0, bad256}) {
        CConnectCom com;
        CConnectList list;
        LinkParams p = ComLinkParams(bad);
        EXPECT_EQ(0, com.Open(&list, p));
        EXPECT_EQ(COM_BAD_DEVICE, com.LastError());
        EXPECT_EQ(0, com.BeginCount());
    }
    CConnectCom com;
    CConnectList list;
    LinkParams p = ComLinkParams(missing);
    EXPECT_EQ(0, com.Open(&list, p));
    EXPECT_EQ(0u, com.LastError());  // left as it was
    EXPECT_TRUE(lines.Calls().empty());
}

// Nine data bits make the open fail with EINVAL. The next open with 8 succeeds, which shows the
// refused open did not keep the port.
TEST_F(ComLink, RefusedSettingsCloseThePort) {
    CConnectCom com;
    CConnectList list;
    LinkParams p = ComLinkParams(name);
    p.dataBits = 9;
    EXPECT_EQ(0, com.Open(&list, p));
    EXPECT_EQ(static_cast<uint32_t>(EINVAL), com.LastError());
    EXPECT_EQ(0, com.BeginCount());
    p.dataBits = 8;
    EXPECT_EQ(1, com.Open(&list, p));  // the port was let go
    com.Close();
}

// Channels 1 to 4 set DTR and RTS in the four set/clear combinations, and channels 0 and 7 switch
// neither. When the RTS switch fails, DTR is switched back to its other state. When DTR fails, RTS
// is never tried. Successive calls are checked to be at least 10 ticks apart on the manual clock.
TEST_F(ComLink, MultiplexerChannelLines) {
    struct Case {
        uint16_t channel;
        uint32_t failing;
        std::vector<uint32_t> calls;
    } cases[] = {
        {0, 0, {}},
        {1, 0, {SETDTR, SETRTS}},
        {2, 0, {SETDTR, CLRRTS}},
        {3, 0, {CLRDTR, SETRTS}},
        {4, 0, {CLRDTR, CLRRTS}},
        {7, 0, {}},
        {3, SETRTS, {CLRDTR, SETRTS, SETDTR}},  // RTS failed: DTR back the other way
        {1, SETRTS, {SETDTR, SETRTS, CLRDTR}},
        {2, SETDTR, {SETDTR}},
    };
    for (const Case& c : cases) {
        ManualTime time;
        RecordingModemLines lines;
        if (c.failing)
            lines.FailOn(c.failing);
        CConnectCom com;
        CConnectList list;
        LinkParams p = ComLinkParams(name, c.channel);
        EXPECT_EQ(1, com.Open(&list, p)) << c.channel;  // the open succeeds whatever the lines do
        EXPECT_EQ(c.calls, lines.Functions()) << c.channel;
        const auto calls = lines.Calls();
        for (size_t i = 1; i < calls.size(); ++i)
            EXPECT_GE(calls[i].tick - calls[i - 1].tick, 10u) << c.channel;
        com.Close();
    }
}

// The lines fail silently here: status is ATTACH_NEW alone, without ATTACH_FAILED.
TEST_F(ComLink, ChannelLinesOnAPortThatRefusesThem) {
    // A pseudo-terminal has no modem lines: switching them fails, the open
    // does not.
    LinkParams p = ComLinkParams(name, 3);
    CConnect* link = Attach(p);
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(static_cast<uint32_t>(ATTACH_NEW), status);
    line.Release(link);
}

// The receive thread, held by a full ring, still performs the main thread's
// write; then every byte received is read in order.
TEST_F(ComLink, WriteWhileTheRingIsFull) {
    // The flood exceeds the ring by 5000 bytes, and its final 'z' marks the end. The loop waits up
    // to 30000 ticks for the ring to fill before the write is tried. The whole flood must then
    // read back in order, including the bytes held back while the ring was full.
    LinkParams p = ComLinkParams(name);
    CConnect* link = Attach(p);
    ASSERT_NE(nullptr, link);
    std::string flood(LINK_RING_SIZE + 5000, 'f');
    flood.back() = 'z';
    ASSERT_TRUE(pty.Write(flood));
    const uint32_t start = plat::RealTick();
    while (link->Held() < LINK_RING_SIZE && plat::RealTick() - start < 30000)
        plat::RealSleep(1);
    ASSERT_EQ(LINK_RING_SIZE, link->Held());
    uint32_t count = 0;
    EXPECT_NE(0, line.Broadcast(reinterpret_cast<const uint8_t*>("\x05"), 1, count));
    EXPECT_EQ("\x05", pty.Read(1));
    EXPECT_EQ(flood, ReadFromLink(line, link, flood.size()));
    line.Release(link);
}

// Nobody takes the bytes: the write gives up with the count written so far.
TEST_F(ComLink, WriteThatCannotFinishFails) {
    // FillOutput leaves the terminal unable to take more bytes, and writeTimeout is 20. Broadcast
    // must return 0 and overwrite count, which starts at 99, with 0. The transmit total must equal
    // that count.
    LinkParams p = ComLinkParams(name);
    p.writeTimeout = 20;
    CConnect* link = Attach(p);
    ASSERT_NE(nullptr, link);
    pty.FillOutput();
    const std::string frame("\x02" "stuck\x03" "ab", 9);
    uint32_t count = 99;
    EXPECT_EQ(0, line.Broadcast(reinterpret_cast<const uint8_t*>(frame.data()), 9, count));
    EXPECT_EQ(0u, count);
    uint32_t largest, smallest, total;
    line.TxStats(link, largest, smallest, total);
    EXPECT_EQ(count, total);
    line.Release(link);
}
