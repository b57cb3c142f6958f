// The link text ("COM1:9600,n,8,1", "192.168.1.20,4001", ...) and the scale
// text ("4711,E", "42,DS", ...): one state function per field, fed one
// character at a time.
#include <climits>
#include <cstring>
#include <string>

#include "platform/pnote.h"

#include "protocol/CMachine.h"
#include "run/CInfo.h"
#include "run/CRequest.h"

namespace {

// Baud rates by the number written in the text (short forms included).
const struct {
    int32_t written;
    int32_t baud;
} kBaudTexts[] = {
    {50, 50},         {75, 75},         {11, 110},        {110, 110},       {13, 135},
    {135, 135},       {15, 150},        {150, 150},       {30, 300},        {300, 300},
    {60, 600},        {600, 600},       {12, 1200},       {1200, 1200},     {18, 1800},
    {1800, 1800},     {20, 2000},       {2000, 2000},     {24, 2400},       {2400, 2400},
    {36, 3600},       {3600, 3600},     {48, 4800},       {4800, 4800},     {72, 7200},
    {7200, 7200},     {96, 9600},       {9600, 9600},     {14, 14400},      {14400, 14400},
    {19, 19200},      {19200, 19200},   {38, 38400},      {38400, 38400},   {57, 57600},
    {57600, 57600},   {115, 115200},    {115200, 115200}, {230, 230400},    {230400, 230400},
    {460, 460800},    {460800, 460800}, {921, 921600},    {921600, 921600},
};

// Searches kBaudTexts in order and returns 0 for a number not listed, which ParseBaud refuses; for
// example 96 gives 9600, 9600 gives 9600, and 97 gives 0.
int BaudOf(int32_t written) {
    for (const auto& b : kBaudTexts)
        if (b.written == written)
            return b.baud;
    return 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The same two characters end the address before the serial settings and jump from any serial
// field to the port or channel.
bool IsSeparator(char c) { return c == ':' || c == '*'; }

// After a field of the serial settings: ':' or '*' jumps to the port or
// channel, ',' goes on to the next field.
bool NextField(CInfo* in, char c, ParseState onComma) {
    // The number is cleared here because ParsePort adds each digit to it, so a leftover baud value
    // would be read as part of the port.
    if (IsSeparator(c)) {
        in->number = 0;
        in->state = CInfo::ParsePort;
        return true;
    }
    // A ',' that comes before any value leaves that field as it was, so "COM1:9600,,8" keeps the
    // parity the request already had and goes on to the data bits.
    if (c == ',') {
        in->state = onComma;
        return true;
    }
    return false;
}

// A result of 0 means the character is no platform letter; callers test the result for nonzero.
uint16_t PlatformOf(char c) {
    switch (c) {
    case 'A': case 'a': return PLAT_A;
    case 'B': case 'b': return PLAT_B;
    case 'C': case 'c': return PLAT_C;
    case 'D': case 'd': return PLAT_D;
    case 'E': case 'e': return PLAT_E;
    default: return 0;
    }
}

}  // namespace


std::string CInfo::ParseFault(int code) const {
    const char c = *cursor;
    const std::string what = plat::ShownChar(c);
    // The position is counted from 1: in "COM1:96x" the cursor stands on 'x' at offset 7, so the
    // message says character 8.
    const std::string at = " (character " + std::to_string(cursor - parseText + 1) + ")";
    switch (code) {
    case MSG_NO_CONNECTION:
        // This code comes either from AppendAddressChar refusing a character or from a separator
        // after an address with a dot; the character under the cursor tells the two apart.
        if (!IsSeparator(c))
            return "the address is longer than " + std::to_string(REQ_ADDRESS_SIZE - 1) + " characters";
        {
            // An IP address goes on with its port after a ',' alone; a port
            // typed after the ':' is shown so.
            std::string fixed(parseText);
            fixed[static_cast<size_t>(cursor - parseText)] = ',';
            const bool port = cursor[1] && std::strspn(cursor + 1, "0123456789") == std::strlen(cursor + 1);
            return "an IP address takes no serial settings after " + what + at + "; its port follows a ','" +
                   (port ? ": " + fixed : std::string(" (192.168.1.20,4001)"));
        }
    // When the character ends the field, the fault is the number that was read, not the character.
    case MSG_BAD_BAUD:
        if (IsDigit(c) || c == ',' || IsSeparator(c))
            return std::to_string(number) + " is no baud rate (50 to 115200 on a serial port, 300 to 921600 "
                   "on a USB adapter, such as 9600 or 19200)";
        return what + at + " where the baud rate was expected (digits: 9600, 19200, ...)";
    case MSG_BAD_PORT:
        // A digit fails here only after Accumulate has pushed the number above 65535.
        if (IsDigit(c))
            return "the port or channel is above 65535";
        // A port field reached with no address gathered is reported as a missing address, not as a
        // bad character.
        if (target->address[0] == 0)
            return "no address before the ':'; a link starts with its address (COM1, 192.168.1.20 "
                   "or a USB adapter's serial number; IPv6 addresses are not taken)";
        return what + at + " where the port or channel was expected (digits, the last field)";
    default:
        break;
    }
    // The character itself is the fault: what that field takes.
    static const struct {
        int code;
        const char* takes;
    } kTakes[] = {
        {MSG_BAD_PARITY, " is no parity: n (none), i (odd), p (even), m (mark) or e (space)"},
        {MSG_BAD_DATABITS, ": the data bits are 5, 6, 7 or 8"},
        {MSG_BAD_STOPBITS, ": the stop bits are 1, 2 or M (1.5)"},
        {MSG_BAD_SCALE, ": a scale identifier is a number of digits alone, 0 to 999999 (no sign, no blank)"},
        {MSG_BAD_SCALE_INFO, " after the ',': the platform (A to E) or the radio letter (R or S) comes there"},
        {MSG_BAD_PLATFORM, " is no platform: A, B, C, D or E"},
        {MSG_BAD_RADIO, " is no radio letter: R (radio) or S (none)"},
    };
    // A code missing from kTakes gives an empty message.
    for (const auto& t : kTakes)
        if (t.code == code)
            return what + at + t.takes;
    return "";
}

int CInfo::ParseFail(int code) {
    // The flag is set even when quiet, so ParseSpec still refuses the whole text. The 0 returned
    // stops the loop in ParseSpec, with the cursor left on the faulty character.
    reported = 1;
    if (!quiet) {
        const std::string fault = ParseFault(code);
        plat::NoteFailure("%s%s \"%s\": %s%s", parsePlace.c_str(), parseMode ? "scale" : "link", parseText,
                          fault.c_str(), parseOutcome.c_str());
        Report(code);
    }
    return 0;
}

// The place and outcome stay set for every later parse until they are set again. They go before
// and after each failure note.
void CInfo::SetParsePlace(const std::string& place, const std::string& outcome) {
    parsePlace = place;
    parseOutcome = outcome;
}

// Decimal accumulation that saturates instead of wrapping, so that an
// oversized number is refused rather than read as a small one.
void CInfo::Accumulate(char digit) {
    int32_t d = digit - '0';
    // With number 214748364, digit 8 gives (2147483647-8)/10 = 214748363, which is exceeded, so
    // the number saturates. Digit 7 gives a limit of 214748364, which is not exceeded, so the
    // number becomes exactly INT32_MAX.
    if (number > (INT32_MAX - d) / 10)
        number = INT32_MAX;
    else
        number = number * 10 + d;
}

int CInfo::ParseSpec(CRequest* request, const char* text, int specMode) {
    // Mode 0 reads a link and mode 1 reads a scale. Any other mode returns 0 before any field is
    // reset.
    if (specMode == 0) {
        ipSeen = 0;
        state = ParseAddress;
    } else if (specMode == 1) {
        state = ParseScaleId;
    } else {
        return 0;
    }
    if (!text || !request)
        return 0;
    fieldsRead = 0;
    target = request;
    parseText = text;
    parseMode = specMode;
    cursor = text;
    number = 0;
    tokenSeen = 0;
    reported = 0;
    // Each state function returns nonzero to go on. The loop stops at a failure, at ParseEnd or at
    // the end of the text.
    while (*cursor && state(this))
        ++cursor;
    // A text that is one token with no delimiter still counts as one field: "COM1" or "4711" gives
    // 1. A failed token has tokenSeen cleared, so it does not count.
    if (fieldsRead == 0 && tokenSeen == 1)
        fieldsRead = 1;
    // A text that needed a message is refused as a whole: a job never runs
    // on settings other than those asked for.
    return reported ? 0 : fieldsRead;
}

int CInfo::ParseLink(CRequest* request, const char* text) {
    int count = ParseSpec(request, text, 0);
    // The address is applied only after the whole text is accepted, because it was gathered one
    // character at a time.
    if (count > 0)
        request->SetAddress(request->address);
    return count;
}

int CInfo::ParseScale(CRequest* request, const char* text) { return ParseSpec(request, text, 1); }

int CInfo::ParseAddress(CInfo* in) {
    char c = *in->cursor;
    // A separator after an address that contains a dot is refused, because such an address takes
    // its port after ',' alone. Clearing tokenSeen keeps the refused token from being counted.
    if (IsSeparator(c)) {
        if (in->tokenSeen)
            ++in->fieldsRead;
        if (in->ipSeen) {
            in->tokenSeen = 0;
            return in->ParseFail(MSG_NO_CONNECTION);
        }
        in->number = 0;
        in->state = ParseBaud;
        return 1;
    }
    if (c == ',') {
        if (in->tokenSeen)
            ++in->fieldsRead;
        in->number = 0;
        in->state = ParsePort;
        return 1;
    }
    // Any dot at all marks the address as an IP address for the separator check above.
    if (c == '.')
        in->ipSeen = 1;
    if (!in->target->AppendAddressChar(c)) {
        in->tokenSeen = 0;
        return in->ParseFail(MSG_NO_CONNECTION);
    }
    in->tokenSeen = 1;
    return 1;
}

int CInfo::ParseBaud(CInfo* in) {
    char c = *in->cursor;
    if (IsDigit(c)) {
        in->Accumulate(c);
        return 1;
    }
    if (c != ',' && !IsSeparator(c))
        return in->ParseFail(MSG_BAD_BAUD);
    // An empty field (number 0) leaves the baud rate unchanged and counts nothing. The baud rate
    // is stored only when ',' or a separator ends the field.
    if (in->number != 0) {
        int baud = BaudOf(in->number);
        if (!baud)
            return in->ParseFail(MSG_BAD_BAUD);
        in->target->link.baud = baud;
        ++in->fieldsRead;
    }
    // A separator skips parity, data bits and stop bits and goes straight to the port.
    if (c == ',') {
        in->state = ParseParity;
    } else {
        in->number = 0;
        in->state = ParsePort;
    }
    return 1;
}

int CInfo::ParseParity(CInfo* in) {
    char c = *in->cursor;
    if (NextField(in, c, ParseDataBits))
        return 1;
    uint8_t parity;
    switch (c) {
    case 'N': case 'n': parity = PARITY_NONE; break;
    case 'I': case 'i': parity = PARITY_ODD; break;
    case 'P': case 'p': parity = PARITY_EVEN; break;
    case 'M': case 'm': parity = PARITY_MARK; break;
    case 'E': case 'e': parity = PARITY_SPACE; break;
    default: return in->ParseFail(MSG_BAD_PARITY);
    }
    in->target->link.parity = parity;
    ++in->fieldsRead;
    // Parity is one letter. ParseAfterParity then accepts only a delimiter.
    in->state = ParseAfterParity;
    return 1;
}

int CInfo::ParseAfterParity(CInfo* in) {
    char c = *in->cursor;
    if (NextField(in, c, ParseDataBits))
        return 1;
    // A second letter, as in "COM1:9600,nx", undoes the stored parity and its count before the
    // fault is reported.
    in->target->link.parity = PARITY_UNSET;
    --in->fieldsRead;
    return in->ParseFail(MSG_BAD_PARITY);
}

int CInfo::ParseDataBits(CInfo* in) {
    char c = *in->cursor;
    if (NextField(in, c, ParseStopBits))
        return 1;
    if (c < '5' || c > '8')
        return in->ParseFail(MSG_BAD_DATABITS);
    // The digit is stored as its value, so '7' becomes 7.
    in->target->link.dataBits = static_cast<uint8_t>(c - '0');
    ++in->fieldsRead;
    in->state = ParseAfterDataBits;
    return 1;
}

int CInfo::ParseAfterDataBits(CInfo* in) {
    char c = *in->cursor;
    if (NextField(in, c, ParseStopBits))
        return 1;
    // Like ParseAfterParity, a second character undoes the stored value and its count.
    in->target->link.dataBits = 255;
    --in->fieldsRead;
    return in->ParseFail(MSG_BAD_DATABITS);
}

int CInfo::ParseStopBits(CInfo* in) {
    char c = *in->cursor;
    if (c == ',' || IsSeparator(c)) {
        in->number = 0;
        in->state = ParsePort;
        return 1;
    }
    int8_t stop;
    // Stop bits are stored in tenths: '1' gives 10, 'M' or '.' gives 15, and '2' gives 20. No
    // state follows, so each further valid character overwrites the value and counts again; "12"
    // stores 20 and counts two fields.
    switch (c) {
    case '1': stop = 10; break;
    case '.': case 'M': case 'm': stop = 15; break;
    case '2': stop = 20; break;
    default: return in->ParseFail(MSG_BAD_STOPBITS);
    }
    in->target->link.stopBits = stop;
    ++in->fieldsRead;
    return 1;
}

int CInfo::ParsePort(CInfo* in) {
    char c = *in->cursor;
    if (!IsDigit(c))
        return in->ParseFail(MSG_BAD_PORT);
    in->Accumulate(c);
    if (in->number > 65535)  // no port or channel: refused, never truncated
        return in->ParseFail(MSG_BAD_PORT);
    // The port is the last field and is set once, when its final digit is read. For "4001",
    // SetPort(4001) is called on the '1'.
    if (in->cursor[1] == 0) {
        in->target->SetPort(static_cast<uint32_t>(in->number));
        ++in->fieldsRead;
    }
    return 1;
}

int CInfo::ParseScaleId(CInfo* in) {
    char c = *in->cursor;
    if (IsDigit(c)) {
        in->Accumulate(c);
        // The identifier is rewritten on each digit, so the request holds the digits read so far
        // even if a later character fails.
        in->target->scaleId = in->number;
        in->tokenSeen = 1;
        return 1;
    }
    // tokenSeen refuses a ',' that comes before any digit.
    if (c == ',' && in->tokenSeen) {
        ++in->fieldsRead;
        in->state = ParseScaleInfo;
        return 1;
    }
    in->tokenSeen = 0;
    return in->ParseFail(MSG_BAD_SCALE);
}

int CInfo::ParseScaleInfo(CInfo* in) {
    char c = *in->cursor;
    // The two letters may come in either order: in "42,DS", 'D' sets the platform and
    // ParseRadioLetter then takes 'S'. In "42,SD", the radio letter comes first and
    // ParsePlatformLetter takes 'D'.
    if (uint16_t platform = PlatformOf(c)) {
        ++in->fieldsRead;
        in->target->platform = platform;
        in->state = ParseRadioLetter;
        return 1;
    }
    if (c == 'R' || c == 'r' || c == 'S' || c == 's') {
        ++in->fieldsRead;
        if (c == 'R' || c == 'r')
            in->target->SetRadio();
        else
            in->target->ClearRadio();
        in->state = ParsePlatformLetter;
        return 1;
    }
    return in->ParseFail(MSG_BAD_SCALE_INFO);
}

int CInfo::ParsePlatformLetter(CInfo* in) {
    char c = *in->cursor;
    // Commas between the two letters are skipped, so "42,D,S" reads like "42,DS".
    if (c == ',')
        return 1;
    uint16_t platform = PlatformOf(c);
    if (!platform)
        return in->ParseFail(MSG_BAD_PLATFORM);
    in->target->platform = platform;
    ++in->fieldsRead;
    in->state = ParseEnd;
    return 1;
}

int CInfo::ParseRadioLetter(CInfo* in) {
    char c = *in->cursor;
    if (c == ',')
        return 1;
    if (c == 'R' || c == 'r')
        in->target->SetRadio();
    else if (c == 'S' || c == 's')
        in->target->ClearRadio();
    else
        return in->ParseFail(MSG_BAD_RADIO);
    ++in->fieldsRead;
    in->state = ParseEnd;
    return 1;
}

// Returning 0 ends the loop without a message, so anything after the last letter is left unread.
// "42,DSX" stops at 'X' and still counts 3 fields: the ',', 'D' and 'S'.
int CInfo::ParseEnd(CInfo*) { return 0; }
