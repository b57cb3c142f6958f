// The link text and the scale text: fields stored, messages reported and
// the count that tells the caller whether the text is taken.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "ResultFile.h"
#include "TempDir.h"
#include "protocol/CMachine.h"
#include "run/CInfo.h"
#include "run/CRequest.h"

namespace {

// Each test starts in a fresh temporary folder with the report mode set to file, so that ParseLink
// and ParseScale put their messages in the result file. Reported() then returns only the lines
// added since its last call.
class ParseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is entered before the mode is set, so each test's report lines stay in a
        // folder of its own.
        dir.ChangeTo();
        info.SetMode(REPORT_FILE);
    }
    // The report lines written since the last call.
    std::string Reported() { return report.Fresh(); }
    TempDir dir;
    // Members are built in the order they are declared, so dir has to stay above report, which is
    // built from it.
    ResultFile report{dir};
    CInfo info;
};

// An expected report line is the message table text followed by CR LF, the same form the file
// holds.
std::string Line(int code) { return std::string(MessageText(code)) + "\r\n"; }

}  // namespace

TEST_F(ParseTest, LinkTexts) {
    struct Case {
        const char* text;
        // The count tells how many parts were taken, and 0 means the text was refused. For
        // example, "COM1:9600,n,8,1" gives 5 and "COM1:96,e,7,2,3" gives 6.
        int count;
        int message;  // -1: none
        uint8_t type;
        const char* address;
        // A short baud is read as a multiple: "96" gives 9600, "115" gives 115200 and "921" gives
        // 921600. "50" stays 50, and a text without a usable baud keeps 19200.
        int32_t baud;
        // The expected parity codes are n 1, i 2, p 3, m 4 and e 5. A letter followed by junk, as
        // in "nx", leaves 255.
        uint8_t parity;
        uint8_t dataBits;
        // The table expects 10 for "1", 20 for "2", and 15 for both "M" and "1.".
        int8_t stopBits;
        // The channel comes from a trailing ",3", ":*3" or ":2". For an address with dots it is
        // the TCP port, accepted up to 65535.
        uint16_t channel;
    } cases[] = {
        {"COM1", 1, -1, LINK_COM, "COM1", 19200, 1, 8, 10, 0},
        {"com7", 1, -1, LINK_COM, "COM7", 19200, 1, 8, 10, 0},
        {"COM1:9600,n,8,1", 5, -1, LINK_COM, "COM1", 9600, 1, 8, 10, 0},
        {"COM1:9600", 1, -1, LINK_COM, "COM1", 19200, 1, 8, 10, 0},
        {"COM1:4000", 1, -1, LINK_COM, "COM1", 19200, 1, 8, 10, 0},
        {"COM1:96,e,7,2,3", 6, -1, LINK_COM, "COM1", 9600, 5, 7, 20, 3},
        {"COM2:19200,p,7,2,3", 6, -1, LINK_COM, "COM2", 19200, 3, 7, 20, 3},
        {"COM1*115,i,5,M", 5, -1, LINK_COM, "COM1", 115200, 2, 5, 15, 0},
        {"COM1:*3", 2, -1, LINK_COM, "COM1", 19200, 1, 8, 10, 3},
        {"COM1,3", 2, -1, LINK_COM, "COM1", 19200, 1, 8, 10, 3},
        {"COM1:50:2", 3, -1, LINK_COM, "COM1", 50, 1, 8, 10, 2},
        {"COM1:19200,,,M", 3, -1, LINK_COM, "COM1", 19200, 1, 8, 15, 0},
        {"COM1:19200,n,8,1.", 6, -1, LINK_COM, "COM1", 19200, 1, 8, 15, 0},
        {"COM1:19200,m:4", 4, -1, LINK_COM, "COM1", 19200, 4, 8, 10, 4},
        {"192.168.1.20,4001", 2, -1, LINK_TCP, "192.168.1.20", 19200, 1, 8, 10, 4001},
        {"192.168.1.20,65535", 2, -1, LINK_TCP, "192.168.1.20", 19200, 1, 8, 10, 65535},
        {"FT4711AB:38400,n,8,1", 5, -1, LINK_USB, "FT4711AB", 38400, 1, 8, 10, 0},
        {"FT4711AB:921,n,8,1", 5, -1, LINK_USB, "FT4711AB", 921600, 1, 8, 10, 0},
        {"", 0, -1, LINK_NONE, "", 19200, 1, 8, 10, 0},
        // A text that needs a message is refused, with the fields it set.
        {"COM1,1,2", 0, MSG_BAD_PORT, LINK_NONE, "COM1", 19200, 1, 8, 10, 0},
        {"COM1:4000,n", 0, MSG_BAD_BAUD, LINK_NONE, "COM1", 19200, 1, 8, 10, 0},
        {"COM1:4000,n,8,1", 0, MSG_BAD_BAUD, LINK_NONE, "COM1", 19200, 1, 8, 10, 0},
        {"COM1:96x", 0, MSG_BAD_BAUD, LINK_NONE, "COM1", 19200, 1, 8, 10, 0},
        {"COM1:19200,X", 0, MSG_BAD_PARITY, LINK_NONE, "COM1", 19200, 1, 8, 10, 0},
        {"COM1:19200,nx", 0, MSG_BAD_PARITY, LINK_NONE, "COM1", 19200, 255, 8, 10, 0},
        {"COM1:19200,n,9", 0, MSG_BAD_DATABITS, LINK_NONE, "COM1", 19200, 1, 8, 10, 0},
        {"COM1:19200,n,7x", 0, MSG_BAD_DATABITS, LINK_NONE, "COM1", 19200, 1, 255, 10, 0},
        {"COM1:19200,n,8,3", 0, MSG_BAD_STOPBITS, LINK_NONE, "COM1", 19200, 1, 8, 10, 0},
        {"COM1,x", 0, MSG_BAD_PORT, LINK_NONE, "COM1", 19200, 1, 8, 10, 0},
        {"192.168.1.20:9600", 0, MSG_NO_CONNECTION, LINK_NONE, "192.168.1.20", 19200, 1, 8, 10, 0},
        // Ports above 16 bits are refused, not cut to 16 bits.
        {"192.168.1.20,65536", 0, MSG_BAD_PORT, LINK_NONE, "192.168.1.20", 19200, 1, 8, 10, 0},
        {"192.168.1.20,69537", 0, MSG_BAD_PORT, LINK_NONE, "192.168.1.20", 19200, 1, 8, 10, 0},
        {"192.168.1.20,99999999999999999999", 0, MSG_BAD_PORT, LINK_NONE, "192.168.1.20", 19200, 1, 8, 10, 0},
        // A baud that would wrap to 9600 in 32 bits stays too large.
        {"COM1:4294976896,n,8,1", 0, MSG_BAD_BAUD, LINK_NONE, "COM1", 19200, 1, 8, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new request for each case keeps fields set by one case from showing up in the next.
        CRequest r('U');
        EXPECT_EQ(info.ParseLink(&r, c.text), c.count);
        // Reported() is read on every case, even when no line is expected, so that a stray line is
        // charged to the case that wrote it.
        EXPECT_EQ(Reported(), c.message < 0 ? "" : Line(c.message));
        EXPECT_EQ(r.link.linkType, c.type);
        EXPECT_STREQ(r.address, c.address);
        EXPECT_EQ(r.link.baud, c.baud);
        EXPECT_EQ(r.link.parity, c.parity);
        EXPECT_EQ(r.link.dataBits, c.dataBits);
        EXPECT_EQ(r.link.stopBits, c.stopBits);
        EXPECT_EQ(r.link.channel, c.channel);
    }
}

// The link kind alone sets the timeouts: a USB link gets 300 for reading and writing, and a TCP
// link gets a read timeout of 0.
TEST_F(ParseTest, LinkKindsTakeTheirTimeouts) {
    CRequest usb('U');
    ASSERT_GT(info.ParseLink(&usb, "FT4711AB"), 0);
    EXPECT_EQ(usb.link.readTimeout, 300u);
    EXPECT_EQ(usb.link.writeTimeout, 300u);
    CRequest tcp('U');
    ASSERT_GT(info.ParseLink(&tcp, "10.0.0.1,9100"), 0);
    EXPECT_EQ(tcp.link.readTimeout, 0u);
}

// 512 characters is the longest address taken; an all-letter text of that length is read as a USB
// link. At 513 the text is refused with MSG_NO_CONNECTION, and the request's addressLength is
// expected to be 512.
TEST_F(ParseTest, AddressLength) {
    CRequest ok('U');
    std::string longest(512, 'A');
    EXPECT_EQ(info.ParseLink(&ok, longest.c_str()), 1);
    EXPECT_EQ(ok.link.linkType, LINK_USB);
    EXPECT_EQ(Reported(), "");

    CRequest tooLong('U');
    std::string text(513, 'A');
    EXPECT_EQ(info.ParseLink(&tooLong, text.c_str()), 0);
    EXPECT_EQ(Reported(), Line(MSG_NO_CONNECTION));
    EXPECT_EQ(tooLong.addressLength, 512);
}

// After the id, each letter counts as one part: "42,DS" gives 3. Empty parts are skipped, so
// "42,S,,D" also gives 3 and "42," gives 1. D and S clear the radio flag, while E, R and X keep
// PLAT_E with radio. An empty text leaves scaleId at -1 with no message.
TEST_F(ParseTest, ScaleTexts) {
    struct Case {
        const char* text;
        int count;
        int message;
        int32_t scale;
        uint16_t platform;
        uint32_t radio;
    } cases[] = {
        {"42", 1, -1, 42, PLAT_E, REQ_RADIO},
        {"42,E", 2, -1, 42, PLAT_E, REQ_RADIO},
        {"42,DS", 3, -1, 42, PLAT_D, 0},
        {"42,d,s", 3, -1, 42, PLAT_D, 0},
        {"42,R,E", 3, -1, 42, PLAT_E, REQ_RADIO},
        {"42,S,,D", 3, -1, 42, PLAT_D, 0},
        {"42,ERX", 3, -1, 42, PLAT_E, REQ_RADIO},
        {"42,a", 2, -1, 42, PLAT_A, REQ_RADIO},
        {"42,C", 2, -1, 42, PLAT_C, REQ_RADIO},
        {"0", 1, -1, 0, PLAT_E, REQ_RADIO},
        {"1234567", 1, -1, 1234567, PLAT_E, REQ_RADIO},
        // Saturated: never read as a small id after wrapping.
        {"4294967338", 1, -1, INT32_MAX, PLAT_E, REQ_RADIO},
        {"", 0, -1, -1, PLAT_E, REQ_RADIO},
        {"42,X", 0, MSG_BAD_SCALE_INFO, 42, PLAT_E, REQ_RADIO},
        {"42,EX", 0, MSG_BAD_RADIO, 42, PLAT_E, REQ_RADIO},
        {"42,DX", 0, MSG_BAD_RADIO, 42, PLAT_D, REQ_RADIO},
        {"42,RX", 0, MSG_BAD_PLATFORM, 42, PLAT_E, REQ_RADIO},
        {"42,SF", 0, MSG_BAD_PLATFORM, 42, PLAT_E, 0},
        {"12a", 0, MSG_BAD_SCALE, 12, PLAT_E, REQ_RADIO},
        {",5", 0, MSG_BAD_SCALE, -1, PLAT_E, REQ_RADIO},
        {"42,", 1, -1, 42, PLAT_E, REQ_RADIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CRequest r('U');
        // A refused text keeps whatever it had already set: "42,DX" has stored PLAT_D before its
        // error.
        EXPECT_EQ(info.ParseScale(&r, c.text), c.count);
        EXPECT_EQ(Reported(), c.message < 0 ? "" : Line(c.message));
        EXPECT_EQ(r.scaleId, c.scale);
        EXPECT_EQ(r.platform, c.platform);
        EXPECT_EQ(r.flags & REQ_RADIO, c.radio);
    }
}

// With a mode of 2, or with a null text or null request, ParseSpec returns 0 and writes no report
// line. Only the mode 1 call with "42" takes the text and returns 1.
TEST_F(ParseTest, ModesAndNullArguments) {
    CRequest r('U');
    EXPECT_EQ(info.ParseSpec(&r, "42", 2), 0);
    EXPECT_EQ(info.ParseSpec(&r, nullptr, 1), 0);
    EXPECT_EQ(info.ParseSpec(nullptr, "42", 1), 0);
    EXPECT_EQ(info.ParseSpec(&r, "42", 1), 1);
    EXPECT_EQ(Reported(), "");
}
