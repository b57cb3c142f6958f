/*
 * Table-driven tests of the link parameter validators and of the helpers that parse, check and
 * format serial port names and IP addresses. Each validator gets a LinkParams record filled from
 * one row, and the test checks the flags it returns, the flags it leaves in validFlags and the
 * channel it leaves behind. Each parser is given a sentinel output so the test can see that
 * failure writes zero. Each formatter gets a buffer prefilled with '#' so the test can see that
 * nothing is written past the size it was given.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "links/LinkParams.h"

namespace {

// Picks the validator to call. GENERIC goes to ValidateLinkParams, which the rows show judging a
// record by its own linkType.
enum Kind { GENERIC, TCP, USB, COM };

// Each validator returns its flags and also stores them in p.validFlags; the loop below checks
// both.
uint32_t Validate(Kind k, LinkParams& p) {
    switch (k) {
    case TCP:
        return ValidateTcpParams(p);
    case USB:
        return ValidateUsbParams(p);
    case COM:
        return ValidateComParams(p);
    default:
        return ValidateLinkParams(p);
    }
}

// One row: which validator to call, the record's fields, the flags expected, and the channel
// expected after validation. For USB records that channel is 0 whatever was given, even when other
// checks fail; serial and TCP records keep theirs (for example, 5 stays 5 beside
// LINK_BAD_CHANNEL).
struct ValidateCase {
    const char* what;
    Kind validator;
    uint8_t type;
    const char* name;
    uint16_t channel;
    int32_t baud;
    uint8_t parity;
    uint8_t dataBits;
    int8_t stopBits;
    uint32_t flags;
    uint16_t channelAfter;
};

}  // namespace

// A type-specific validator applied to a record of another type reports LINK_BAD_TYPE. The serial
// one also flags every field it refuses, as on the TCP record; the USB and TCP ones report the
// type alone on these rows.
TEST(LinkValidators, Table) {
    const ValidateCase cases[] = {
        {"all unset, no type", GENERIC, LINK_NONE, "", 0, 0, 255, 255, -1, 0x7D, 0},
        {"no type, null name", GENERIC, 7, nullptr, 3, 9600, 1, 8, 10, LINK_BAD_TYPE | LINK_BAD_NAME, 3},
        {"no type, good fields", GENERIC, LINK_NONE, "x", 3, 1, 1, 8, 10, LINK_BAD_TYPE, 3},
        {"serial channel 5 alone", GENERIC, LINK_COM, "COM3", 5, 19200, 1, 8, 10, LINK_BAD_CHANNEL, 5},
        {"serial channel 4 fine", GENERIC, LINK_COM, "com 3", 4, 19200, 1, 8, 10, 0, 4},
        {"serial 14400 not a serial rate", GENERIC, LINK_COM, "COM1", 0, 14400, 1, 8, 10, LINK_BAD_BAUD, 0},
        {"serial 50 is", GENERIC, LINK_COM, "7", 0, 50, 1, 8, 10, 0, 0},
        {"serial 230400 not", GENERIC, LINK_COM, "7", 0, 230400, 1, 8, 10, LINK_BAD_BAUD, 0},
        {"serial bad name", GENERIC, LINK_COM, "COM0", 0, 9600, 1, 8, 10, LINK_BAD_NAME, 0},
        {"serial unset fields", GENERIC, LINK_COM, "COM2", 0, 9600, 255, 255, -1,
         LINK_BAD_PARITY | LINK_BAD_DATA | LINK_BAD_STOP, 0},
        {"serial odd codes pass", GENERIC, LINK_COM, "COM2", 0, 9600, 7, 9, 12, 0, 0},
        {"usb 14400 fine", GENERIC, LINK_USB, "A1B2C3", 9, 14400, 1, 8, 10, 0, 0},
        {"usb 50 not", GENERIC, LINK_USB, "A1B2C3", 2, 50, 1, 8, 10, LINK_BAD_BAUD, 0},
        {"usb 921600 fine", GENERIC, LINK_USB, "FT1", 0, 921600, 2, 7, 20, 0, 0},
        {"usb name is a port", GENERIC, LINK_USB, "COM5", 3, 9600, 1, 8, 10, LINK_BAD_NAME, 0},
        {"usb name is an address", GENERIC, LINK_USB, "10.0.0.1", 3, 9600, 1, 8, 10, LINK_BAD_NAME, 0},
        {"usb empty name, channel still 0", GENERIC, LINK_USB, "", 4, 9600, 255, 8, 10,
         LINK_BAD_NAME | LINK_BAD_PARITY, 0},
        {"tcp ignores everything else", GENERIC, LINK_TCP, "10.0.0.5", 9100, 0, 255, 255, -1, 0, 9100},
        {"tcp named like a port", GENERIC, LINK_TCP, "COM1", 9100, 19200, 1, 8, 10, LINK_BAD_NAME, 9100},
        {"tcp lone octet", GENERIC, LINK_TCP, "300", 1, 0, 1, 8, 10, LINK_BAD_NAME, 1},
        {"serial checks on a tcp record", COM, LINK_TCP, "10.0.0.5", 9100, 0, 1, 8, 10,
         LINK_BAD_TYPE | LINK_BAD_NAME | LINK_BAD_CHANNEL | LINK_BAD_BAUD, 9100},
        {"usb checks on a serial record", USB, LINK_COM, "FT9", 2, 19200, 1, 8, 10, LINK_BAD_TYPE, 0},
        {"tcp checks on a usb record", TCP, LINK_USB, "1.2.3.4", 0, 0, 1, 8, 10, LINK_BAD_TYPE, 0},
        {"own type through direct call", COM, LINK_COM, "COM3", 0, 115200, 1, 8, 10, 0, 0},
    };
    for (const ValidateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The name goes into a writable copy so the check below can tell whether a validator
        // altered it.
        char name[64] = {0};
        LinkParams p;
        if (c.name)
            std::strcpy(name, c.name);
        p.name = c.name ? name : nullptr;
        p.linkType = c.type;
        p.channel = c.channel;
        p.baud = c.baud;
        p.parity = c.parity;
        p.dataBits = c.dataBits;
        p.stopBits = c.stopBits;
        p.validFlags = 0xFFFF;  // stale bits must be replaced, not added to
        EXPECT_EQ(c.flags, Validate(c.validator, p));
        EXPECT_EQ(c.flags, p.validFlags);
        // This catches the USB channel reset and also a TCP port such as 9100 surviving unchanged.
        EXPECT_EQ(c.channelAfter, p.channel);
        if (c.name) {
            EXPECT_STREQ(c.name, name);
        }
    }
}

// Each exported baud table must equal its list exactly, in order and count. Every listed rate must
// validate to 0, and each refused rate must give LINK_BAD_BAUD alone. 19201 shows that only exact
// matches pass.
TEST(LinkValidators, BaudTables) {
    // The rates of the two tables, and rates that only the other table has.
    struct Table {
        Kind kind;
        uint8_t type;
        const char* name;
        std::vector<int32_t> rates;
        std::vector<int32_t> refused;
        const int32_t* table;
        size_t size;
    };
    const Table tables[] = {
        {COM,
         LINK_COM,
         "COM1",
         {50, 75, 110, 135, 150, 300, 600, 1200, 1800, 2000, 2400, 3600, 4800, 7200, 9600, 19200, 38400, 57600, 115200},
         {0, 14400, 230400, 460800, 921600, 19201},
         kComBaudTable,
         std::size(kComBaudTable)},
        {USB,
         LINK_USB,
         "FTX",
         {300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200, 230400, 460800, 921600},
         {0, 50, 75, 110, 135, 150, 1800, 2000, 3600, 7200, 19201},
         kUsbBaudTable,
         std::size(kUsbBaudTable)},
    };
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.rates, std::vector<int32_t>(t.table, t.table + t.size));
        // The other fields hold values that pass on their own (parity 1, 8 data bits, stop code
        // 10), so only the baud can be flagged.
        auto validate = [&](int32_t baud) {
            LinkParams p;
            char n[8];
            std::snprintf(n, sizeof n, "%s", t.name);
            p.name = n;
            p.linkType = t.type;
            p.baud = baud;
            p.parity = 1;
            p.dataBits = 8;
            p.stopBits = 10;
            return Validate(t.kind, p);
        };
        for (int32_t b : t.rates)
            EXPECT_EQ(0u, validate(b)) << b;
        for (int32_t b : t.refused)
            EXPECT_EQ(static_cast<uint32_t>(LINK_BAD_BAUD), validate(b)) << b;
    }
}

// The rows accept leading spaces, an optional "COM" prefix in any case, then spaces, then decimal
// digits with any leading zeros, naming a port from 1 to 255. Anything after the digits fails.
// IsComName must agree with the parser on every row. The long digit runs must be refused outright;
// "COM4294967297" must not wrap round to port 1.
TEST(ComNames, ParseComNumber) {
    struct Case {
        const char* text;
        int ok;
        int32_t number;
    } cases[] = {
        {"COM1", 1, 1},
        {"com 12", 1, 12},
        {"  Com 3", 1, 3},
        {"7", 1, 7},
        {"COM007", 1, 7},
        {"cOm255", 1, 255},
        {"COM    9", 1, 9},
        {"000000000000000000000000000042", 1, 42},
        {"COM", 0, 0},
        {"COM0", 0, 0},
        {"COM256", 0, 0},
        {"COM1 ", 0, 0},
        {"C OM1", 0, 0},
        {"CCOM1", 0, 0},
        {"1COM", 0, 0},
        {"COM1A", 0, 0},
        {"COMX1", 0, 0},
        {"COM-1", 0, 0},
        {"+1", 0, 0},
        {"", 0, 0},
        {"   ", 0, 0},
        {"0", 0, 0},
        // long digit runs never wrap round to a small port number
        {"COM4294967297", 0, 0},
        {"COM4294967296", 0, 0},
        {"4294967553", 0, 0},
        {"COM18446744073709551617", 0, 0},
        {"99999999999999999999999999", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // 77 is a sentinel: a failed parse must overwrite it with 0.
        int32_t n = 77;
        EXPECT_EQ(c.ok, ParseComNumber(c.text, n));
        EXPECT_EQ(c.number, n);
        EXPECT_EQ(c.ok, IsComName(c.text));
    }
    // Null text fails and still clears the output.
    int32_t n = 77;
    EXPECT_EQ(0, ParseComNumber(nullptr, n));
    EXPECT_EQ(0, n);
    EXPECT_EQ(0, IsComName(nullptr));
}

// Only 1 to 255 are port numbers, matching the parser's range.
TEST(ComNames, IsComNumber) {
    struct Case {
        int32_t n;
        int ok;
    } cases[] = {{0, 0}, {1, 1}, {255, 1}, {256, 0}, {-1, 0}, {INT32_MIN, 0}, {INT32_MAX, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.ok, IsComNumber(c.n)) << c.n;
}

// The rows show "COM<n>" when it fits with its terminator, else the bare digits, else failure with
// the buffer untouched. For example, 12 in 6 bytes gives "COM12", in 5 bytes "12", and in 2 bytes
// fails because "12" needs 3.
TEST(ComNames, FormatComNameNeverWritesPastSize) {
    struct Case {
        int32_t number;
        int size;
        int ok;
        const char* text;  // null: buffer untouched
    } cases[] = {
        {12, 6, 1, "COM12"}, {12, 5, 1, "12"},   {12, 3, 1, "12"},    {12, 2, 0, nullptr},
        {5, 5, 1, "COM5"},   {5, 4, 1, "5"},     {5, 2, 1, "5"},      {5, 1, 0, nullptr},
        {255, 7, 1, "COM255"}, {255, 6, 1, "255"}, {255, 3, 0, nullptr}, {100, 64, 1, "COM100"},
        {0, 64, 0, nullptr}, {256, 64, 0, nullptr}, {-3, 64, 0, nullptr}, {7, 0, 0, nullptr},
        {7, -5, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.number << " in " << c.size);
        char buf[80];
        std::memset(buf, '#', sizeof buf);
        buf[79] = 0;
        EXPECT_EQ(c.ok, FormatComName(c.number, buf, c.size));
        if (c.text) {
            EXPECT_STREQ(c.text, buf);
        } else {
            EXPECT_EQ('#', buf[0]);
        }
        // A negative size is checked as 0, so the whole buffer must stay '#'.
        int size = c.size > 0 ? c.size : 0;
        for (int i = size; i < 79; ++i)
            ASSERT_EQ('#', buf[i]) << "byte " << i;
    }
    EXPECT_EQ(0, FormatComName(3, nullptr, 16));
}

// Groups of up to three digits, each at most 255, are packed with the last group in the low byte.
// Dots are optional, empty groups are skipped, and beyond four groups only the last four remain,
// so "1.2.3.4.5" gives 0x02030405. An undotted run splits every three digits from the left: "1234"
// reads as 123.4, and "4294967297" as 429, 496, 729, 7, which fails on 429. Failure leaves 0 in
// packed.
TEST(IpNames, ParseIpAddress) {
    struct Case {
        const char* text;
        int ok;
        uint32_t packed;
    } cases[] = {
        {"192.168.0.10", 1, 0xC0A8000Au},
        {"192168000010", 1, 0xC0A8000Au},
        {"10.1", 1, 0x0A01u},
        {"1.2.3.4.5", 1, 0x02030405u},
        {"255.255.255.255", 1, 0xFFFFFFFFu},
        {".1..2.", 1, 0x0102u},
        {"123.4", 1, 0x7B04u},
        {"1234", 1, 0x7B04u},
        {"0", 1, 0},
        {"256", 0, 0},
        {"1.2.3.300", 0, 0},
        {"1.2.3.a", 0, 0},
        {"1.2.3.4 ", 0, 0},
        {"-1.2.3.4", 0, 0},
        {"", 0, 0},
        {"...", 0, 0},
        {"4294967297", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t packed = 0xDEADBEEF;
        EXPECT_EQ(c.ok, ParseIpAddress(c.text, packed));
        EXPECT_EQ(c.packed, packed);
    }
    uint32_t packed = 1;
    EXPECT_EQ(0, ParseIpAddress(nullptr, packed));
    EXPECT_EQ(0u, packed);
}

TEST(IpNames, IsIpAddressAndIsUsbName) {
    struct Case {
        const char* text;
        int ip;
        int usb;
    } cases[] = {
        {"10.1", 1, 0},      {"123", 0, 0},        {"1234", 1, 0},    {"10.0.0.1", 1, 0},
        {"1.0", 1, 0},       {"0.255", 0, 1},      {"0.0.0.0", 0, 1}, {"COM1", 0, 0},
        {"5", 0, 0},         {"A1B2C3", 0, 1},     {"COM256", 0, 1},  {"FT 12", 0, 1},
        {"", 0, 0},          {"300", 0, 1},        {"255.255.255.255", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.ip, IsIpAddress(c.text));
        EXPECT_EQ(c.usb, IsUsbName(c.text));
    }
    EXPECT_EQ(0, IsIpAddress(nullptr));
    EXPECT_EQ(0, IsUsbName(nullptr));
}

TEST(IpNames, FormatIpAddress) {
    struct Case {
        uint32_t packed;
        int size;
        int ok;
        const char* text;
    } cases[] = {
        {0, 32, 0, ""},
        {0x0A01, 15, 0, ""},
        {0x0A01, 16, 1, "0.0.10.1"},
        {0xC0A8000A, 32, 1, "192.168.0.10"},
        {0xFFFFFFFF, 16, 1, "255.255.255.255"},
        {0x80000001, 16, 1, "128.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char buf[40];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(c.ok, FormatIpAddress(c.packed, buf, c.size));
        EXPECT_STREQ(c.text, buf);
        for (int i = c.size; i < 40; ++i)
            ASSERT_EQ('#', buf[i]);
    }
    char one = '#';
    EXPECT_EQ(0, FormatIpAddress(0x01020304, &one, 0));
    EXPECT_EQ('#', one);
    EXPECT_EQ(0, FormatIpAddress(0x01020304, nullptr, 32));
}

TEST(IpNames, ParsedAddressFormatsBackCanonically) {
    const char* texts[] = {"192.168.000.010", "192168000010", "..10...0.0.5"};
    const char* want[] = {"192.168.0.10", "192.168.0.10", "10.0.0.5"};
    for (int i = 0; i < 3; ++i) {
        uint32_t packed;
        ASSERT_EQ(1, ParseIpAddress(texts[i], packed));
        char buf[16];
        ASSERT_EQ(1, FormatIpAddress(packed, buf, sizeof buf));
        EXPECT_STREQ(want[i], buf);
    }
}
