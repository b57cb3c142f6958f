/*
 * Checks a single CRequest: its defaults, the five status fields that the first nonzero error
 * freezes, address parsing into COM, TCP and USB links, signed number parsing with saturation,
 * date and time checks, and its data block and file path. Dates are DDMMYY and times HHMMSS
 * integers, as the SetDateTimeNow test reads the year from the last two digits and the month from
 * the two before. Many tests dirty a fresh request first, then check that a refused call left
 * every field alone or that a successful one cleared the leftovers.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "run/CRequest.h"

TEST(RequestDefaults, NewRequest) {
    // A new request has an empty address with link.name pointing at the request's own address
    // buffer, flags of 1 read as the radio bit, and -1 in scale, index, date and time.
    CRequest r('U');
    EXPECT_EQ('U', r.command);
    EXPECT_EQ(19200, r.link.baud);
    EXPECT_EQ(PARITY_NONE, r.link.parity);
    EXPECT_EQ(8, r.link.dataBits);
    EXPECT_EQ(10, r.link.stopBits);
    EXPECT_EQ(LINK_NONE, r.link.linkType);
    EXPECT_EQ(0, r.link.channel);
    EXPECT_EQ(0u, r.link.readTimeout);
    EXPECT_EQ(0u, r.link.writeTimeout);
    EXPECT_EQ(0u, r.link.matchFlags);
    EXPECT_EQ(0u, r.link.validFlags);
    EXPECT_EQ(r.address, r.link.name);
    EXPECT_STREQ("", r.address);
    EXPECT_EQ(0, r.addressLength);
    EXPECT_EQ(PLAT_E, r.platform);
    EXPECT_EQ(1u, r.flags);
    EXPECT_TRUE(r.IsRadio());
    EXPECT_EQ(-1, r.scaleId);
    EXPECT_EQ(-1, r.firstIndex);
    EXPECT_EQ(-1, r.lastIndex);
    EXPECT_EQ(-1, r.date);
    EXPECT_EQ(-1, r.time);
    EXPECT_EQ(nullptr, r.machine);
    EXPECT_EQ(nullptr, r.owner);
    EXPECT_EQ(0, r.dataLength);
    EXPECT_EQ(0, r.blockNumber);
    EXPECT_EQ(1, r.scanRecord);
    EXPECT_EQ(0, r.scanDone);
    EXPECT_EQ(0, r.tip + r.log + r.tmo + r.stp + r.err);
    for (uint8_t b : r.data)
        ASSERT_EQ(0, b);
    for (char c : r.filePath)
        ASSERT_EQ(0, c);
    EXPECT_EQ(2, r.GetData(0));
}

TEST(RequestDefaults, SetDefaultsResetsEverythingButTheCommand) {
    CRequest r('W');
    r.SetAddress("COM4");
    r.link.baud = 9600;
    r.scaleId = 12;
    r.date = 10100;
    r.SetErr(-3);
    r.AppendData('x');
    r.ClearRadio();
    // SetDefaults brings back the new-request values for address, link, scale, date, error, data
    // and flags, but the command stays W.
    r.SetDefaults();
    EXPECT_EQ('W', r.command);
    EXPECT_EQ(19200, r.link.baud);
    EXPECT_EQ(LINK_NONE, r.link.linkType);
    EXPECT_STREQ("", r.address);
    EXPECT_EQ(-1, r.scaleId);
    EXPECT_EQ(-1, r.date);
    EXPECT_EQ(0, r.err);
    EXPECT_EQ(0, r.dataLength);
    EXPECT_EQ(0, r.data[0]);
    EXPECT_EQ(1u, r.flags);
}

TEST(RequestStatus, FirstFailureFreezesAllFiveFields) {
    CRequest r('U');
    // Before any error each status setter stores its value.
    r.SetTip(10);
    r.SetLog(2);
    r.SetTmo(3);
    r.SetStp(1);
    EXPECT_EQ(10, r.tip);
    EXPECT_EQ(2, r.log);
    EXPECT_EQ(3, r.tmo);
    EXPECT_EQ(1, r.stp);

    // The first nonzero SetErr sticks, so -17 after -2 is ignored and the four other setters
    // change nothing until ClearState zeroes all five.
    r.SetErr(-2);
    r.SetErr(-17);
    EXPECT_EQ(-2, r.err);
    r.SetTip(30);
    r.SetLog(5);
    r.SetTmo(7);
    r.SetStp(23);
    EXPECT_EQ(10, r.tip);
    EXPECT_EQ(2, r.log);
    EXPECT_EQ(3, r.tmo);
    EXPECT_EQ(1, r.stp);

    r.ClearState();
    EXPECT_EQ(0, r.tip);
    EXPECT_EQ(0, r.log);
    EXPECT_EQ(0, r.tmo);
    EXPECT_EQ(0, r.stp);
    EXPECT_EQ(0, r.err);
    r.SetLog(5);
    r.SetErr(-17);
    EXPECT_EQ(5, r.log);
    EXPECT_EQ(-17, r.err);
}

TEST(RequestStatus, ZeroErrorDoesNotFreeze) {
    CRequest r('U');
    // An error of 0 does not freeze anything, so the later SetTip still stores 40.
    r.SetErr(0);
    r.SetTip(40);
    EXPECT_EQ(40, r.tip);
}

// ---------------------------------------------------------------- addresses

namespace {

// A request whose link settings carry leftovers that a successful setter must
// clear or replace.
void Dirty(CRequest& r) {
    // Leaves a COM address, nonzero match and valid flags, and timeouts of 111 and 222, so a test
    // can see what a setter kept or replaced.
    r.SetAddress("COM9");
    r.link.matchFlags = 0x3F;
    r.link.validFlags = 0x7F;
    r.SetLinkTimeouts(111, 222);
}

}  // namespace

TEST(RequestAddress, SetAddressTable) {
    const std::string longUsb(512, 'Z');
    // Every text here is accepted; the expected address is the normalized text and sets
    // addressLength, USB links get read and write timeouts of 300 and the others 0, and both flag
    // sets are zeroed.
    struct Case {
        const char* text;
        int ok;
        uint8_t type;
        const char* address;
        uint32_t timeout;
    } cases[] = {
        {"3", 1, LINK_COM, "COM3", 0},
        {"com 12", 1, LINK_COM, "COM12", 0},
        {"  Com 007", 1, LINK_COM, "COM7", 0},
        {"192.168.0.10", 1, LINK_TCP, "192.168.0.10", 0},
        {"192168000010", 1, LINK_TCP, "192.168.0.10", 0},
        {"10.1", 1, LINK_TCP, "0.0.10.1", 0},
        {"A1B2C3", 1, LINK_USB, "A1B2C3", 300},
        {"COM256", 1, LINK_USB, "COM256", 300},
        {"COM4294967297", 1, LINK_USB, "COM4294967297", 300},
        {longUsb.c_str(), 1, LINK_USB, longUsb.c_str(), 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CRequest r('U');
        Dirty(r);
        EXPECT_EQ(c.ok, r.SetAddress(c.text));
        EXPECT_EQ(c.type, r.link.linkType);
        EXPECT_STREQ(c.address, r.address);
        EXPECT_EQ(static_cast<int32_t>(std::strlen(c.address)), r.addressLength);
        EXPECT_EQ(r.address, r.link.name);
        EXPECT_EQ(c.timeout, r.link.readTimeout);
        EXPECT_EQ(c.timeout, r.link.writeTimeout);
        EXPECT_EQ(0u, r.link.matchFlags);
        EXPECT_EQ(0u, r.link.validFlags);
    }
}

// An empty text, one of 513 characters and null are each refused with 0, and the dirtied address,
// timeouts and flags stay.
TEST(RequestAddress, RefusedTextsLeaveRequestUnchanged) {
    const std::string tooLong(513, 'Z');
    const char* texts[] = {"", tooLong.c_str(), nullptr};
    for (const char* t : texts) {
        SCOPED_TRACE(t ? std::to_string(std::strlen(t)) : std::string("null"));
        CRequest r('U');
        Dirty(r);
        EXPECT_EQ(0, r.SetAddress(t));
        EXPECT_EQ(LINK_COM, r.link.linkType);
        EXPECT_STREQ("COM9", r.address);
        EXPECT_EQ(4, r.addressLength);
        EXPECT_EQ(111u, r.link.readTimeout);
        EXPECT_EQ(0x3Fu, r.link.matchFlags);
        EXPECT_EQ(0x7Fu, r.link.validFlags);
    }
}

// Each setter accepts only its own kind: the COM setter refuses an IP and COM0, the IP setter a
// COM name and an octet of 999, and the USB setter COM and IP texts, a bare number and the empty
// text.
TEST(RequestAddress, EachSetterRefusesTheOtherKinds) {
    struct Case {
        int (CRequest::*setter)(const char*);
        const char* text;
    } cases[] = {
        {&CRequest::SetComAddress, "10.0.0.1"}, {&CRequest::SetComAddress, "COM0"},
        {&CRequest::SetIpAddress, "COM1"},      {&CRequest::SetIpAddress, "1.2.3.999"},
        {&CRequest::SetUsbAddress, "COM1"},     {&CRequest::SetUsbAddress, "10.0.0.1"},
        {&CRequest::SetUsbAddress, "7"},        {&CRequest::SetUsbAddress, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CRequest r('U');
        Dirty(r);
        EXPECT_EQ(0, (r.*c.setter)(c.text));
        EXPECT_STREQ("COM9", r.address);
        EXPECT_EQ(LINK_COM, r.link.linkType);
        EXPECT_EQ(0x7Fu, r.link.validFlags);
    }
}

// Only 1 to 255 give COMn; 0, 256, negatives and INT32_MAX empty the old address and set LINK_NONE
// rather than keeping it.
TEST(RequestAddress, SetComNumberOutOfRangeEmptiesAddress) {
    struct Case {
        int32_t n;
        uint8_t type;
        const char* address;
    } cases[] = {{0, LINK_NONE, ""},     {256, LINK_NONE, ""},       {-1, LINK_NONE, ""},
                 {1, LINK_COM, "COM1"}, {255, LINK_COM, "COM255"}, {INT32_MAX, LINK_NONE, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        CRequest r('U');
        r.SetAddress("ABCDEFGHIJ");
        r.SetComNumber(c.n);
        EXPECT_EQ(c.type, r.link.linkType);
        EXPECT_STREQ(c.address, r.address);
        EXPECT_EQ(static_cast<int32_t>(std::strlen(c.address)), r.addressLength);
        EXPECT_EQ(r.address, r.link.name);
    }
}

// SetUsbAddress accepts a text that overlaps its destination, first the whole buffer and then a
// pointer two characters into it.
TEST(RequestAddress, UsbAddressFromItsOwnText) {
    CRequest r('U');
    for (char c : std::string("FT12AB"))
        ASSERT_EQ(1, r.AppendAddressChar(c));
    EXPECT_EQ(1, r.SetUsbAddress(r.address));
    EXPECT_STREQ("FT12AB", r.address);
    EXPECT_EQ(6, r.addressLength);
    EXPECT_EQ(LINK_USB, r.link.linkType);
    // a text that starts inside the buffer is moved down, not smeared
    EXPECT_EQ(1, r.SetUsbAddress(r.address + 2));
    EXPECT_STREQ("12AB", r.address);
    EXPECT_EQ(4, r.addressLength);
}

// The address holds at most 512 characters and a terminating zero; the 513th append is refused.
TEST(RequestAddress, AppendAddressCharStopsAt512) {
    CRequest r('U');
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(1, r.AppendAddressChar('a'));
    EXPECT_EQ(0, r.AppendAddressChar('b'));
    EXPECT_EQ(512, r.addressLength);
    EXPECT_EQ(0, r.address[512]);
    EXPECT_EQ(512u, std::strlen(r.link.name));
}

// ClearAddress empties the address and sets LINK_NONE but keeps the timeouts and flags.
TEST(RequestAddress, ClearAddressKeepsTimeoutsAndFlags) {
    CRequest r('U');
    Dirty(r);
    r.ClearAddress();
    EXPECT_EQ(LINK_NONE, r.link.linkType);
    EXPECT_STREQ("", r.address);
    EXPECT_EQ(0, r.addressLength);
    EXPECT_EQ(111u, r.link.readTimeout);
    EXPECT_EQ(222u, r.link.writeTimeout);
    EXPECT_EQ(0x7Fu, r.link.validFlags);
}

// Only the low 16 bits are kept, so 0x12345 becomes 0x2345, while 65535 fits whole.
TEST(RequestAddress, ChannelAndPortKeepLow16Bits) {
    CRequest r('U');
    r.SetPort(0x12345);
    EXPECT_EQ(0x2345, r.link.channel);
    r.SetChannel(3);
    EXPECT_EQ(3, r.link.channel);
    r.SetPort(65535);
    EXPECT_EQ(65535, r.link.channel);
}

TEST(RequestAddress, CopyLinkFromCopiesTheLinkOnly) {
    // src differs from a new request in every field, so each field dst must or must not take can
    // be checked.
    CRequest src('E');
    src.SetAddress("com 5");
    src.SetChannel(2);
    src.SetLinkTimeouts(7, 8);
    src.link.baud = 4800;
    src.link.parity = PARITY_EVEN;
    src.link.dataBits = 7;
    src.link.stopBits = 20;
    src.link.matchFlags = 0x3F;
    src.link.validFlags = 0x02;
    src.platform = PLAT_D;
    src.flags = REQ_MORE | REQ_MULTI;
    src.scaleId = 123456;
    src.firstIndex = 5;
    src.date = 10100;
    src.AppendData('q');
    src.SetErr(-4);

    CRequest dst('M');
    dst.link.matchFlags = 0x01;
    dst.link.validFlags = 0x40;
    // CopyLinkFrom takes the address, channel, timeouts, serial settings, link kind, platform,
    // flags and scale id, and dst.link.name keeps pointing at dst's own address.
    dst.CopyLinkFrom(src);
    EXPECT_STREQ("COM5", dst.address);
    EXPECT_EQ(4, dst.addressLength);
    EXPECT_EQ(dst.address, dst.link.name);
    EXPECT_EQ(2, dst.link.channel);
    EXPECT_EQ(7u, dst.link.readTimeout);
    EXPECT_EQ(8u, dst.link.writeTimeout);
    EXPECT_EQ(4800, dst.link.baud);
    EXPECT_EQ(PARITY_EVEN, dst.link.parity);
    EXPECT_EQ(7, dst.link.dataBits);
    EXPECT_EQ(20, dst.link.stopBits);
    EXPECT_EQ(LINK_COM, dst.link.linkType);
    EXPECT_EQ(PLAT_D, dst.platform);
    EXPECT_EQ(static_cast<uint32_t>(REQ_MORE | REQ_MULTI), dst.flags);
    EXPECT_EQ(123456, dst.scaleId);
    // not copied
    EXPECT_EQ(0x01u, dst.link.matchFlags);
    EXPECT_EQ(0x40u, dst.link.validFlags);
    EXPECT_EQ('M', dst.command);
    EXPECT_EQ(-1, dst.firstIndex);
    EXPECT_EQ(-1, dst.date);
    EXPECT_EQ(0, dst.dataLength);
    EXPECT_EQ(0, dst.err);
}

TEST(RequestAddress, CopyLinkFromEmptySource) {
    CRequest src('E');
    src.link.linkType = LINK_TCP;
    CRequest dst('M');
    dst.SetAddress("ABCDEF");
    // An empty source address empties the destination, while the source's link kind is still
    // copied.
    dst.CopyLinkFrom(src);
    EXPECT_STREQ("", dst.address);
    EXPECT_EQ(0, dst.addressLength);
    EXPECT_EQ(LINK_TCP, dst.link.linkType);
    EXPECT_EQ(dst.address, dst.link.name);
}

TEST(RequestAddress, CopyLinkFromItselfKeepsTheAddress) {
    CRequest r('E');
    r.SetAddress("10.0.0.7");
    // Copying from itself must leave the address and link kind as they were.
    r.CopyLinkFrom(r);
    EXPECT_STREQ("10.0.0.7", r.address);
    EXPECT_EQ(8, r.addressLength);
    EXPECT_EQ(LINK_TCP, r.link.linkType);
}

// ---------------------------------------------------------------- numbers

TEST(RequestNumbers, ParseSignedTable) {
    // ParseSigned returns 0 and stores the value, or returns 1 and leaves the destination at 99.
    // Spaces and signs may mix before the digits and the last sign decides, so +-7 is -7 and -+7
    // is 7. Nothing may follow the digits, not even a space, and a tab is not skipped. A positive
    // n reads only the first n characters; 0 or a negative n reads the whole text.
    struct Case {
        const char* text;
        int n;
        int result;
        int32_t value;  // destination afterwards (starts at 99)
    } cases[] = {
        {" -12", 0, 0, -12},
        {"+-7", 0, 0, -7},
        {"-+7", 0, 0, 7},
        {"- 7", 0, 0, -7},
        {"  +  42", 0, 0, 42},
        {"007", 0, 0, 7},
        {"0", 0, 0, 0},
        {"-0", 0, 0, 0},
        {"12 ", 0, 1, 99},
        {"1-2", 0, 1, 99},
        {"1+", 0, 1, 99},
        {"", 0, 1, 99},
        {"   ", 0, 1, 99},
        {"-", 0, 1, 99},
        {"a", 0, 1, 99},
        {"12a", 0, 1, 99},
        {"1.5", 0, 1, 99},
        {"\t1", 0, 1, 99},
        // only the first n characters count
        {"123456", 3, 0, 123},
        {"12 x", 2, 0, 12},
        {"12 x", 3, 1, 99},
        {"  ", 1, 1, 99},
        {"-5", -4, 0, -5},
        {"12", 10, 0, 12},
        // values past the 32-bit range saturate instead of wrapping
        {"2147483647", 0, 0, INT32_MAX},
        {"-2147483648", 0, 0, INT32_MIN},
        {"2147483648", 0, 0, INT32_MAX},
        {"-2147483649", 0, 0, INT32_MIN},
        {"4294967297", 0, 0, INT32_MAX},
        {"-4294967297", 0, 0, INT32_MIN},
        {"99999999999999999999999999", 0, 0, INT32_MAX},
        {"-99999999999999999999999999", 0, 0, INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.text << "\" n=" << c.n);
        int32_t v = 99;
        EXPECT_EQ(c.result, CRequest::ParseSigned(v, c.text, c.n));
        EXPECT_EQ(c.value, v);
    }
    int32_t v = 99;
    // A null text fails like an empty one and leaves the destination alone.
    EXPECT_EQ(1, CRequest::ParseSigned(v, nullptr, 0));
    EXPECT_EQ(99, v);
}

TEST(RequestNumbers, IndexSetters) {
    CRequest r('U');
    // The index setters parse by the same rules, returning 1 for null or bad text and keeping the
    // previous index.
    EXPECT_EQ(1, r.SetFirstIndex(nullptr));
    EXPECT_EQ(1, r.SetLastIndex(nullptr));
    EXPECT_EQ(0, r.SetFirstIndex(" 10"));
    EXPECT_EQ(0, r.SetLastIndex("-3"));
    EXPECT_EQ(10, r.firstIndex);
    EXPECT_EQ(-3, r.lastIndex);
    EXPECT_EQ(1, r.SetFirstIndex("x"));
    EXPECT_EQ(1, r.SetLastIndex("4 4"));
    EXPECT_EQ(10, r.firstIndex);
    EXPECT_EQ(-3, r.lastIndex);
}

TEST(RequestDate, CheckDateTable) {
    // In this table, anything outside 10100 to 311299 gives 1, a month of 00 or above 12 gives 3,
    // and a day past the end of its month gives 2. So 290200 and 290204 pass while 290201 and
    // 300200 give 2, and 10099 gives 1 although its month is 00. CheckDate on a request and
    // CheckDateValue on the bare number must agree.
    struct Case {
        int32_t date;
        int code;
    } cases[] = {
        {290200, 0},  // leap year 00
        {290201, 2},  {290204, 0}, {290296, 0}, {300200, 2}, {280201, 0},
        {311299, 0},  {10100, 0},  {10099, 1},  {10199, 0},
        {11399, 3},   {310099, 3}, {150099, 3},
        {310499, 2},  {310999, 2}, {310899, 0}, {310799, 0}, {311099, 0}, {311199, 2},
        {300499, 0},  {1299, 1},   {99, 1},     {0, 1},      {-1, 1},
        {320199, 1},  {311300, 1}, {INT32_MAX, 1}, {INT32_MIN, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        CRequest r('W');
        r.date = c.date;
        EXPECT_EQ(c.code, r.CheckDate());
        EXPECT_EQ(c.code, CRequest::CheckDateValue(c.date));
    }
}

TEST(RequestDate, CheckTimeTable) {
    // Anything outside 0 to 235959 gives 1, seconds of 60 give 7 and win over minutes of 60, which
    // give 6; so 6060 is 7 and 6000 is 6.
    struct Case {
        int32_t time;
        int code;
    } cases[] = {
        {235959, 0}, {0, 0},     {120000, 0}, {240000, 1}, {236000, 1},
        {6000, 6},   {5960, 7},  {60, 7},     {6060, 7},   {235960, 1},
        {-1, 1},     {INT32_MAX, 1}, {INT32_MIN, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        CRequest r('W');
        r.time = c.time;
        EXPECT_EQ(c.code, r.CheckTime());
    }
}

TEST(RequestDate, SetDateAndSetTimeKeepPreviousOnFailure) {
    // SetDate and SetTime return the check code of the new value and store it only when that code
    // is 0.
    CRequest r('W');
    EXPECT_EQ(0, r.SetDate(311299));
    EXPECT_EQ(311299, r.date);
    EXPECT_EQ(2, r.SetDate(310499));
    EXPECT_EQ(311299, r.date);
    EXPECT_EQ(3, r.SetDate(11399));
    EXPECT_EQ(1, r.SetDate(-1));
    EXPECT_EQ(311299, r.date);

    EXPECT_EQ(0, r.SetTime(235959));
    EXPECT_EQ(6, r.SetTime(6000));
    EXPECT_EQ(7, r.SetTime(60));
    EXPECT_EQ(1, r.SetTime(240000));
    EXPECT_EQ(235959, r.time);
}

TEST(RequestDate, ParseDateAndTime) {
    // ParseDate stores what ParseSigned yields, turning any negative into -1, and returns 1 only
    // when parsing fails; the stored value need not pass CheckDate, as "0" shows.
    struct Case {
        const char* text;
        int result;
        int32_t date;   // afterwards, starting from 10100
        int checkCode;  // CheckDate afterwards
    } dates[] = {
        {"311299", 0, 311299, 0},
        {"-5", 0, -1, 1},
        {"-1", 0, -1, 1},
        {"-2147483649", 0, -1, 1},
        {"0", 0, 0, 1},
        {"12.12", 1, 10100, 0},
        {"", 1, 10100, 0},
        // would wrap to 1 Jan 00 and to 31 Dec 99 if the value were not saturated
        {"4294977396", 0, INT32_MAX, 1},
        {"4295278595", 0, INT32_MAX, 1},
        {"4294967297", 0, INT32_MAX, 1},
    };
    for (const auto& c : dates) {
        SCOPED_TRACE(c.text);
        CRequest r('W');
        r.date = 10100;
        EXPECT_EQ(c.result, r.ParseDate(c.text));
        EXPECT_EQ(c.date, r.date);
        EXPECT_EQ(c.checkCode, r.CheckDate());
    }
    struct TimeCase {
        const char* text;
        int result;
        int32_t time;
        int checkCode;
    } times[] = {
        {"235959", 0, 235959, 0},
        {"-5", 0, -1, 1},
        {"x", 1, 120000, 0},
        {"4295087296", 0, INT32_MAX, 1},  // would wrap to 12:00:00
    };
    for (const auto& c : times) {
        SCOPED_TRACE(c.text);
        CRequest r('W');
        r.time = 120000;
        EXPECT_EQ(c.result, r.ParseTime(c.text));
        EXPECT_EQ(c.time, r.time);
        EXPECT_EQ(c.checkCode, r.CheckTime());
    }
    // Both parsers refuse null, and date and time stay at their default -1.
    CRequest r('W');
    EXPECT_EQ(1, r.ParseDate(nullptr));
    EXPECT_EQ(1, r.ParseTime(nullptr));
    EXPECT_EQ(-1, r.date);
    EXPECT_EQ(-1, r.time);
}

TEST(RequestDate, SetDateTimeNowGivesValidTwoDigitYear) {
    // The clock is read before and after, so a change of month or year between the readings still
    // matches one of them.
    std::time_t before = std::time(nullptr);
    CRequest r('B');
    ASSERT_EQ(0, r.SetDateTimeNow());
    std::time_t after = std::time(nullptr);
    EXPECT_EQ(0, r.CheckDate());
    EXPECT_EQ(0, r.CheckTime());
    std::tm b, a;
    localtime_r(&before, &b);
    localtime_r(&after, &a);
    int year = r.date % 100;
    EXPECT_TRUE(year == b.tm_year % 100 || year == a.tm_year % 100) << r.date;
    int month = r.date / 100 % 100;
    EXPECT_TRUE(month == b.tm_mon + 1 || month == a.tm_mon + 1) << r.date;
}

// ---------------------------------------------------------------- data block

TEST(RequestData, AppendDataHolds4095BytesAndAZero) {
    // The block takes 4095 bytes and keeps a zero after them; once full, AppendData and StoreByte
    // both refuse with 0.
    CRequest r('n');
    for (int i = 0; i < 4095; ++i)
        ASSERT_EQ(1, r.AppendData(static_cast<uint8_t>('A' + i % 26))) << i;
    EXPECT_EQ(0, r.AppendData('x'));
    EXPECT_EQ(0, r.StoreByte('x'));
    EXPECT_EQ(4095, r.GetDataLength());
    EXPECT_EQ(0, r.data[4095]);
    EXPECT_EQ('A' + 4094 % 26, r.data[4094]);
}

TEST(RequestData, StoreByteTerminatesAndBadLengthIsRefused) {
    CRequest r('n');
    r.data[1] = 'z';
    // StoreByte writes a zero after the byte, overwriting the z at index 1; a length of -1 is then
    // refused and left as it was.
    EXPECT_EQ(1, r.StoreByte('a'));
    EXPECT_EQ(0, r.data[1]);
    r.dataLength = -1;  // taken as unsigned: far past the end
    EXPECT_EQ(0, r.AppendData('b'));
    EXPECT_EQ(-1, r.dataLength);
}

TEST(RequestData, SetDataTable) {
    const std::string big(5000, 'k');
    // SetData copies n bytes, or strlen of the text when n is 0 or negative, capped at 4095, and
    // returns the count stored; for a\0b with n of 3 all three bytes go in.
    struct Case {
        const char* bytes;
        int n;
        int result;
    } cases[] = {
        {"ab", 0, 2}, {"ab", -7, 2}, {"abcdef", 3, 3}, {"a\0b", 3, 3}, {"", 0, 0},
        {big.c_str(), 5000, 4095}, {big.c_str(), 0, 4095}, {big.c_str(), 4095, 4095},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.n << " " << std::strlen(c.bytes));
        CRequest r('c');
        std::memset(r.data, '#', REQ_DATA_SIZE);
        EXPECT_EQ(c.result, r.SetData(c.bytes, c.n));
        EXPECT_EQ(c.result, r.dataLength);
        EXPECT_EQ(0, std::memcmp(r.data, c.bytes, static_cast<size_t>(c.result)));
        if (c.result < REQ_DATA_SIZE) {
            EXPECT_EQ('#', r.data[c.result]);  // no terminator written
        }
    }
    // A null source stores nothing, returns 0 and keeps the previous length of 9.
    CRequest r('c');
    r.dataLength = 9;
    EXPECT_EQ(0, r.SetData(nullptr, 5));
    EXPECT_EQ(9, r.dataLength);
}

TEST(RequestData, ResetDataAndFilePath) {
    CRequest r('I');
    r.AppendData('x');
    r.blockNumber = 4;
    r.scanIndex = r.scanCount = r.scanRun = 3;
    r.scanRecord = 0;
    r.scanDone = 1;
    // ResetData zeroes the data, its length, the block number and the scan counters, but sets
    // scanRecord back to 1, its value on a new request.
    r.ResetData();
    EXPECT_EQ(0, r.data[0]);
    EXPECT_EQ(0, r.dataLength + r.blockNumber + r.scanIndex + r.scanCount + r.scanRun + r.scanDone);
    EXPECT_EQ(1, r.scanRecord);

    std::memset(r.filePath, 'p', REQ_FILE_PATH_SIZE);
    // Every byte of the path but the last must read zero afterwards.
    r.ClearFilePath();
    for (int i = 0; i < REQ_FILE_PATH_SIZE - 1; ++i)
        ASSERT_EQ(0, r.filePath[i]);
}

TEST(RequestMisc, RadioBitAndCommand) {
    CRequest r('D');
    r.flags |= REQ_MORE;
    // ClearRadio and SetRadio change only the radio bit and leave REQ_MORE set, and SetCommand
    // returns the new command.
    r.ClearRadio();
    EXPECT_EQ(0u, r.IsRadio());
    EXPECT_EQ(static_cast<uint32_t>(REQ_MORE), r.flags);
    r.SetRadio();
    EXPECT_EQ(static_cast<uint32_t>(REQ_RADIO | REQ_MORE), r.flags);
    EXPECT_EQ('F', r.SetCommand('F'));
    EXPECT_EQ('F', r.command);
}

// A request that never sends or receives data, nor names a file, holds no
// data block or file path: it reads as zeros, and only a write takes one.
TEST(RequestData, BlocksAreTakenOnlyWhenWritten) {
    CRequest r('E');
    r.SetAddress("COM1");
    r.SetDefaults();
    r.ResetData();
    r.ClearFilePath();
    // Reads through the const reference seen give zeros without taking either block.
    const CRequest& seen = r;
    EXPECT_EQ(0, seen.data[100]);
    EXPECT_EQ(0, seen.filePath[0]);
    EXPECT_FALSE(r.data.Taken());
    EXPECT_FALSE(r.filePath.Taken());

    // The first write takes the data block, and the rest of the block reads as zero. After
    // SetDefaults data reads zero again, the file path is still untaken, and a path written with
    // snprintf reads back through seen.
    ASSERT_EQ(1, r.AppendData('x'));
    ASSERT_TRUE(r.data.Taken());
    EXPECT_EQ('x', r.data[0]);
    for (int i = 1; i < REQ_DATA_SIZE; ++i)
        ASSERT_EQ(0, seen.data[i]);
    r.SetDefaults();
    EXPECT_EQ(0, seen.data[0]);
    EXPECT_FALSE(r.filePath.Taken());
    std::snprintf(r.filePath, REQ_FILE_PATH_SIZE, "%s", "plu.txt");
    EXPECT_STREQ("plu.txt", seen.filePath);
}
