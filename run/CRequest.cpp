/*
 * Holds one request's state: its link (address text and serial or network settings), scale
 * selection, index range, date and time, data block with its scan counters, and status fields that
 * keep their first error. The constructor fixes the command letter and SetDefaults resets
 * everything else. The address setters try a COM name, then an IP address, then any other name as
 * USB; each rewrites the address buffer, the link type and the timeouts, and clears the check
 * flags. Number parsing returns 0 on success and 1 on refusal, while the date and time checks
 * return 0 or a nonzero fault code.
 */
#include "run/CRequest.h"

#include <cstring>
#include <ctime>

// The command letter is the one default that SetDefaults does not invent: it
// is the constructor's, and a later SetDefaults keeps it.
CRequest::CRequest(char cmd) : command(cmd) { SetDefaults(); }

// The request owns its machine: destruction deletes it through ReleaseMachine.
CRequest::~CRequest() { ReleaseMachine(); }

void CRequest::ReleaseMachine() {
    delete machine;
    machine = nullptr;
}

int CRequest::GetData(int32_t) { return 2; }

void CRequest::PutData(int32_t) {}

int CRequest::FinishRun(ResultCode) { return -1; }

// ClearState comes first, so the status fields accept values again; link.name is pointed back at
// this request's own address buffer.
void CRequest::SetDefaults() {
    ClearState();
    machine = nullptr;
    std::memset(address, 0, sizeof address);
    addressLength = 0;
    link = LinkParams();
    link.name = address;
    link.channel = 0;
    link.readTimeout = 0;
    link.writeTimeout = 0;
    link.baud = 19200;
    link.parity = PARITY_NONE;
    link.dataBits = 8;
    link.stopBits = 10;
    link.linkType = LINK_NONE;
    link.matchFlags = 0;
    link.validFlags = 0;
    platform = PLAT_E;
    flags = REQ_RADIO;
    scaleId = -1;
    firstIndex = -1;
    lastIndex = -1;
    date = -1;
    time = -1;
    // The whole data buffer is zeroed, then ResetData also resets the length, block number and
    // scan counters.
    data.Zero(REQ_DATA_SIZE);
    ResetData();
    ClearFilePath();
    owner = nullptr;
}

// The only place err returns to 0, which reopens the setters below.
void CRequest::ClearState() { tip = log = tmo = stp = err = 0; }

// Each setter ignores its value once err is nonzero, so the state recorded at the first error
// survives later steps.
void CRequest::SetTip(int32_t v) {
    if (!err)
        tip = v;
}
void CRequest::SetLog(int32_t v) {
    if (!err)
        log = v;
}
void CRequest::SetTmo(int32_t v) {
    if (!err)
        tmo = v;
}
void CRequest::SetStp(int32_t v) {
    if (!err)
        stp = v;
}
void CRequest::SetErr(int32_t v) {
    if (!err)
        err = v;
}

void CRequest::ResetData() {
    data.Zero(1);
    dataLength = 0;
    blockNumber = 0;
    ResetScan();
}

void CRequest::ResetScan() {
    scanIndex = 0;
    scanCount = 0;
    scanRun = 0;
    // Record numbering of a scan starts at 1, while the other counters start at 0.
    scanRecord = 1;
    scanDone = 0;
}

void CRequest::ClearFilePath() { filePath.Zero(REQ_FILE_PATH_SIZE - 1); }

void CRequest::ClearAddress() {
    link.linkType = LINK_NONE;
    std::memset(address, 0, sizeof address);
    addressLength = 0;
    link.name = address;
}

// Returns 0 and leaves the address unchanged once it holds LINK_NAME_MAX characters; otherwise the
// address stays 0-terminated after each append.
int CRequest::AppendAddressChar(char c) {
    if (addressLength >= LINK_NAME_MAX)
        return 0;
    address[addressLength++] = c;
    address[addressLength] = 0;
    return 1;
}

void CRequest::ClearCheckFlags() {
    link.matchFlags = 0;
    link.validFlags = 0;
}

// Both setters write the same 16-bit field, so larger values wrap: 70000 becomes 4464.
void CRequest::SetChannel(uint32_t n) { link.channel = static_cast<uint16_t>(n); }
void CRequest::SetPort(uint32_t n) { link.channel = static_cast<uint16_t>(n); }

void CRequest::SetLinkTimeouts(uint32_t readMs, uint32_t writeMs) {
    link.readTimeout = readMs;
    link.writeTimeout = writeMs;
}

// If the number cannot be formatted as a COM name, the address is cleared and the link type
// becomes LINK_NONE. On success the link is COM with zero timeouts.
void CRequest::SetComNumber(int32_t n) {
    if (!FormatComName(n, address, sizeof address)) {
        ClearAddress();
        return;
    }
    link.name = address;
    link.linkType = LINK_COM;
    addressLength = static_cast<int32_t>(std::strlen(address));
    SetLinkTimeouts(0, 0);
    ClearCheckFlags();
}

int CRequest::SetComAddress(const char* text) {
    int32_t n;
    if (!ParseComNumber(text, n))
        return 0;
    SetComNumber(n);
    return 1;
}

// The stored address is the form that FormatIpAddress produces from the parsed value, not the text
// as given.
int CRequest::SetIpAddress(const char* text) {
    uint32_t packed;
    if (!ParseIpAddress(text, packed))
        return 0;
    char buf[32];
    if (!FormatIpAddress(packed, buf, sizeof buf))
        buf[0] = 0;
    std::memset(address, 0, sizeof address);
    std::strcpy(address, buf);
    addressLength = static_cast<int32_t>(std::strlen(address));
    link.name = address;
    link.linkType = LINK_TCP;
    SetLinkTimeouts(0, 0);
    ClearCheckFlags();
    return 1;
}

// Accepts any 1 to LINK_NAME_MAX character name that is neither a COM name nor an IP address; USB
// links get 300/300 timeouts, where COM and TCP links get 0.
int CRequest::SetUsbAddress(const char* text) {
    if (!text || IsComName(text) || IsIpAddress(text))
        return 0;
    size_t n = std::strlen(text);
    if (n == 0 || n > static_cast<size_t>(LINK_NAME_MAX))
        return 0;
    if (text != address) {
        // memmove: the text may lie inside the address buffer itself.
        std::memmove(address, text, n);
        std::memset(address + n, 0, sizeof address - n);
    }
    addressLength = static_cast<int32_t>(n);
    link.name = address;
    link.linkType = LINK_USB;
    SetLinkTimeouts(300, 300);
    ClearCheckFlags();
    return 1;
}

// Order matters: a text that parses as a COM name or an IP address never becomes a USB name.
int CRequest::SetAddress(const char* text) {
    if (SetComAddress(text))
        return 1;
    if (SetIpAddress(text))
        return 1;
    return SetUsbAddress(text);
}

// Copying onto itself only re-points link.name. Otherwise the address is copied up to
// LINK_NAME_MAX bytes, together with platform, flags and scaleId; the check flags are not copied.
void CRequest::CopyLinkFrom(const CRequest& s) {
    if (&s == this) {
        link.name = address;
        return;
    }
    link.channel = s.link.channel;
    link.readTimeout = s.link.readTimeout;
    link.writeTimeout = s.link.writeTimeout;
    link.baud = s.link.baud;
    link.parity = s.link.parity;
    link.dataBits = s.link.dataBits;
    link.stopBits = s.link.stopBits;
    link.linkType = s.link.linkType;
    std::memset(address, 0, sizeof address);
    if (s.addressLength > 0) {
        int32_t n = s.addressLength > LINK_NAME_MAX ? LINK_NAME_MAX : s.addressLength;
        std::memcpy(address, s.address, static_cast<size_t>(n));
        addressLength = n;
    } else {
        addressLength = 0;
    }
    link.name = address;
    platform = s.platform;
    flags = s.flags;
    scaleId = s.scaleId;
}

// The destination changes only on success; null text, no digits, a stray character, or a sign or
// space after digits refuses. Leading spaces are allowed and the last sign before the digits wins:
// " -42" gives -42, "4 2" is refused. n < 1 reads up to the 0 byte. Magnitudes saturate, so
// "-99999999999" gives INT32_MIN and large positives give INT32_MAX.
int CRequest::ParseSigned(int32_t& destination, const char* text, int n) {
    if (!text)
        return 1;
    bool negative = false;
    bool digits = false;
    int64_t value = 0;
    for (int i = 0; (n < 1 || i < n) && text[i]; ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            digits = true;
            value = value * 10 + (c - '0');
            if (value > INT64_C(0x80000000))
                value = INT64_C(0x80000000);  // saturate: refused by the range checks
        } else if (c == ' ') {
            if (digits)
                return 1;
        } else if (c == '+' || c == '-') {
            if (digits)
                return 1;
            negative = c == '-';
        } else {
            return 1;
        }
    }
    if (!digits)
        return 1;
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    destination = static_cast<int32_t>(value);
    return 0;
}

int CRequest::SetFirstIndex(const char* text) { return text ? ParseSigned(firstIndex, text, 0) : 1; }
int CRequest::SetLastIndex(const char* text) { return text ? ParseSigned(lastIndex, text, 0) : 1; }

// The date is packed DDMMYY: 290224 gives day 29, month 2, year 24, and since 24 % 4 == 0 February
// has 29 days, so the result is 0. The codes are 1 for out of range, 3 for the month and 2 for the
// day.
int CRequest::CheckDateValue(int32_t d) {
    if (d < 10100 || d > 311299)
        return 1;
    int32_t day = d / 10000;
    int32_t month = d / 100 - day * 100;
    int32_t year = d - day * 10000 - month * 100;
    if (month < 1 || month > 12)
        return 3;
    int32_t days;
    if (month == 2)
        days = year % 4 == 0 ? 29 : 28;
    else if (month <= 7)
        days = month % 2 ? 31 : 30;
    else
        days = month % 2 ? 30 : 31;
    if (day == 0 || day > days)
        return 2;
    return 0;
}

// The time is packed HHMMSS, and the bound 235959 limits the hour. Seconds are checked before
// minutes: 126070 returns 7.
int CRequest::CheckTimeValue(int32_t t) {
    if (t < 0 || t > 235959)
        return 1;
    int32_t hour = t / 10000;
    int32_t minute = t / 100 - hour * 100;
    int32_t second = t - hour * 10000 - minute * 100;
    if (second > 59)
        return 7;
    if (minute > 59)
        return 6;
    return 0;
}

int CRequest::CheckDate() const { return CheckDateValue(date); }
int CRequest::CheckTime() const { return CheckTimeValue(time); }

// Uses the same packing as the checks; 5 March 2024 gives date 50324. Returns 1 and leaves both
// fields unchanged if the clock or localtime_r fails.
int CRequest::SetDateTimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm tmv;
    if (now == static_cast<std::time_t>(-1) || !localtime_r(&now, &tmv))
        return 1;
    date = tmv.tm_mday * 10000 + (tmv.tm_mon + 1) * 100 + tmv.tm_year % 100;
    time = tmv.tm_hour * 10000 + tmv.tm_min * 100 + tmv.tm_sec;
    return 0;
}

// No calendar check is made here (SetDate makes it); any value below -1 is pulled up to -1, the
// unset value from SetDefaults.
int CRequest::ParseDate(const char* text) {
    if (!text)
        return 1;
    int r = ParseSigned(date, text, 0);
    if (date < -1)
        date = -1;
    return r;
}

// On any nonzero check code the previous date is restored, so an invalid value never stays.
int CRequest::SetDate(int32_t value) {
    int32_t previous = date;
    date = value;
    int code = CheckDate();
    if (code)
        date = previous;
    return code;
}

int CRequest::ParseTime(const char* text) {
    if (!text)
        return 1;
    int r = ParseSigned(time, text, 0);
    if (time < -1)
        time = -1;
    return r;
}

int CRequest::SetTime(int32_t value) {
    int32_t previous = time;
    time = value;
    int code = CheckTime();
    if (code)
        time = previous;
    return code;
}

char CRequest::SetCommand(char letter) { return command = letter; }

// At most REQ_DATA_SIZE - 1 bytes are kept, which leaves room for the 0 byte; the unsigned cast
// also refuses a negative length.
int CRequest::AppendData(uint8_t b) {
    if (static_cast<uint32_t>(dataLength) > REQ_DATA_SIZE - 2)
        return 0;
    data[dataLength++] = b;
    data[dataLength] = 0;
    return 1;
}

// n <= 0 takes the text's length, and the count is capped at REQ_DATA_SIZE - 1. memmove allows the
// bytes to come from the data buffer itself. Returns the number of bytes stored, or 0 for null.
int CRequest::SetData(const void* bytes, int n) {
    if (!bytes)
        return 0;
    if (n <= 0)
        n = static_cast<int>(std::strlen(static_cast<const char*>(bytes)));
    if (n > REQ_DATA_SIZE - 1)
        n = REQ_DATA_SIZE - 1;
    std::memmove(data, bytes, static_cast<size_t>(n));
    dataLength = n;
    return n;
}
