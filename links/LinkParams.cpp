/*
 * Checks link parameters for each link type, setting one LINK_BAD bit per failed check in
 * validFlags, and parses and formats COM port names and dotted IPv4 addresses. The name tests
 * depend on each other: an IP address must not also read as a COM name, and a USB name is any
 * nonempty name that is neither.
 */
#include "links/LinkParams.h"

#include <cstdio>

// The rates accepted for COM and USB links. The USB table reaches 921600 but leaves out rates such
// as 50 and 2000.
const int32_t kComBaudTable[19] = {50,   75,   110,  135,  150,  300,   600,   1200,  1800,  2000,
                                   2400, 3600, 4800, 7200, 9600, 19200, 38400, 57600, 115200};
const int32_t kUsbBaudTable[14] = {300,   600,   1200,  2400,   4800,   9600,   14400,
                                   19200, 38400, 57600, 115200, 230400, 460800, 921600};

namespace {

template <int N>
bool InTable(const int32_t (&table)[N], int32_t baud) {
    for (int32_t b : table)
        if (b == baud)
            return true;
    return false;
}

// A value of 255 for parity or data bits, or -1 for stop bits, counts as unset and is flagged.
uint32_t UnsetChecks(const LinkParams& p) {
    uint32_t bits = 0;
    if (p.parity == 255)
        bits |= LINK_BAD_PARITY;
    if (p.dataBits == 255)
        bits |= LINK_BAD_DATA;
    if (p.stopBits == -1)
        bits |= LINK_BAD_STOP;
    return bits;
}

uint32_t TypeBit(const LinkParams& p, uint8_t own) { return p.linkType == own ? 0u : static_cast<uint32_t>(LINK_BAD_TYPE); }

}  // namespace

uint32_t ValidateTcpParams(LinkParams& p) {
    uint32_t bits = TypeBit(p, LINK_TCP);
    if (!IsIpAddress(p.name))
        bits |= LINK_BAD_NAME;
    return p.validFlags = bits;
}

uint32_t ValidateUsbParams(LinkParams& p) {
    uint32_t bits = TypeBit(p, LINK_USB);
    if (!IsUsbName(p.name))
        bits |= LINK_BAD_NAME;
    // The channel of a USB link is overwritten with 0 and is never flagged.
    p.channel = 0;
    if (!InTable(kUsbBaudTable, p.baud))
        bits |= LINK_BAD_BAUD;
    bits |= UnsetChecks(p);
    return p.validFlags = bits;
}

uint32_t ValidateComParams(LinkParams& p) {
    uint32_t bits = TypeBit(p, LINK_COM);
    int32_t number = 0;
    if (!ParseComNumber(p.name, number))
        bits |= LINK_BAD_NAME;
    if (p.channel > 4)
        bits |= LINK_BAD_CHANNEL;
    if (!InTable(kComBaudTable, p.baud))
        bits |= LINK_BAD_BAUD;
    bits |= UnsetChecks(p);
    return p.validFlags = bits;
}

uint32_t ValidateLinkParams(LinkParams& p) {
    switch (p.linkType) {
    case LINK_TCP:
        return ValidateTcpParams(p);
    case LINK_USB:
        return ValidateUsbParams(p);
    case LINK_COM:
        return ValidateComParams(p);
    default:
        break;
    }
    // An unknown link type gets only the generic checks: a nonempty name, a nonzero baud, and set
    // parity, data and stop bits.
    uint32_t bits = LINK_BAD_TYPE;
    if (!p.name || !*p.name)
        bits |= LINK_BAD_NAME;
    if (p.baud == 0)
        bits |= LINK_BAD_BAUD;
    bits |= UnsetChecks(p);
    return p.validFlags = bits;
}

// Accepts an optional COM prefix in any case, with spaces allowed before it and between it and the
// number, followed by digits only; trailing spaces are refused. For example, "com 12" gives 12,
// "COM0" and "COM300" fail the 1 to 255 range, and "COM" alone fails because no digit came.
int ParseComNumber(const char* text, int32_t& number) {
    number = 0;
    if (!text)
        return 0;
    enum { START, GOT_C, GOT_O, GOT_COM, DIGITS } phase = START;
    uint32_t value = 0;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        bool digit = c >= '0' && c <= '9';
        switch (phase) {
        case START:
            if (c == ' ')
                continue;
            if (c == 'C' || c == 'c') {
                phase = GOT_C;
                continue;
            }
            if (!digit)
                return 0;
            phase = DIGITS;
            break;
        case GOT_C:
            if (c != 'O' && c != 'o')
                return 0;
            phase = GOT_O;
            continue;
        case GOT_O:
            if (c != 'M' && c != 'm')
                return 0;
            phase = GOT_COM;
            continue;
        case GOT_COM:
            if (c == ' ')
                continue;
            if (!digit)
                return 0;
            phase = DIGITS;
            break;
        case DIGITS:
            if (!digit)
                return 0;
            break;
        }
        // Saturate: however many digits, a value above 255 stays above 255.
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Capping at 1000 keeps a long run of digits from wrapping back into the accepted range.
        if (value > 1000)
            value = 1000;
    }
    if (phase != DIGITS || value < 1 || value > 255)
        return 0;
    number = static_cast<int32_t>(value);
    return 1;
}

int IsComNumber(int32_t number) { return number >= 1 && number <= 255; }

int IsComName(const char* text) {
    int32_t n;
    return text && *text && ParseComNumber(text, n);
}

int FormatComName(int32_t number, char* buffer, int size) {
    if (!IsComNumber(number) || !buffer || size <= 1)
        return 0;
    // The long form needs the k digits plus three letters and the terminator; the short form needs
    // the k digits plus the terminator. For example, 7 with size 3 gives "7", and with size 5
    // gives "COM7".
    int k = number >= 100 ? 3 : number >= 10 ? 2 : 1;
    if (size >= k + 4)
        std::snprintf(buffer, static_cast<size_t>(size), "COM%d", static_cast<int>(number));
    else if (size >= k + 1)
        std::snprintf(buffer, static_cast<size_t>(size), "%d", static_cast<int>(number));
    else
        return 0;
    return 1;
}

int ParseIpAddress(const char* text, uint32_t& packed) {
    packed = 0;
    if (!text)
        return 0;
    uint32_t value = 0;
    uint32_t octet = 0;
    int digits = 0;  // digits of the pending octet; 0 = none pending
    int closed = 0;
    auto close = [&]() {
        value = (value << 8) | octet;
        octet = 0;
        digits = 0;
        closed = 1;
    };
    for (const char* p = text; *p; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            octet = digits ? octet * 10 + static_cast<uint32_t>(c - '0') : static_cast<uint32_t>(c - '0');
            ++digits;
            if (octet > 255)
                return 0;
            if (digits == 3)
                close();
        } else if (c == '.') {
            if (digits)
                close();
        } else {
            return 0;
        }
    }
    if (digits)
        close();
    if (!closed)
        return 0;
    packed = value;
    return 1;
}

int IsIpAddress(const char* text) {
    if (!text || !*text || IsComName(text))
        return 0;
    uint32_t packed;
    if (!ParseIpAddress(text, packed))
        return 0;
    // Packed values from 0 to 255, where only the last octet is nonzero, are refused. Read as a
    // signed value, a first octet of 128 or more is negative and is still accepted.
    int32_t v = static_cast<int32_t>(packed);
    return v < 0 || v > 255;
}

int FormatIpAddress(uint32_t packed, char* buffer, int size) {
    if (!buffer)
        return 0;
    if (packed == 0 || size < 16) {
        if (size > 0)
            buffer[0] = 0;
        return 0;
    }
    std::snprintf(buffer, static_cast<size_t>(size), "%u.%u.%u.%u", (packed >> 24) & 0xFFu,
                  (packed >> 16) & 0xFFu, (packed >> 8) & 0xFFu, packed & 0xFFu);
    return 1;
}

int IsUsbName(const char* text) {
    return text && *text && !IsComName(text) && !IsIpAddress(text);
}
