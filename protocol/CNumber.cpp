/*
 * Keeps a 32-bit integer with a printf format, chosen by type from a small table, and the text
 * that format last printed. SetFormat builds the format; Render prints again only when the value
 * differs from shown, the value last printed. Value, Add and Text store a value and render it at
 * once. Format forces a new print; Reset does not, so after it the text stays empty until a value
 * other than 0 is rendered. Push grows the text one received character at a time, and CommonType
 * and Equals compare two numbers at the narrower width.
 */
#include "protocol/CNumber.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One row per type: the stored width in bytes, whether it is signed, and the conversion letters
// put after '%'.
struct NumberType {
    int32_t byteSize;
    int32_t isSigned;
    const char* letters;
};

// Indexed by type 1 to 6.
const NumberType kTypes[7] = {{4, 1, "ld"}, {1, 1, "d"},  {1, 0, "u"},  {4, 1, "d"},
                              {4, 0, "u"},  {4, 1, "ld"}, {4, 0, "lu"}};

// Any type outside 1 to 6 becomes 5, so row 0 of kTypes is never read.
int NormalType(int type) { return type >= 1 && type <= 6 ? type : 5; }

uint32_t Low8(int32_t v) { return static_cast<uint32_t>(v) & 0xFFu; }

}  // namespace

CNumber::CNumber() { Reset(5); }

// Type 6 with width 6 and precision 6 gives "%6.6lu". The text is emptied but shown is kept, so
// only a changed value refills it.
void CNumber::SetFormat(int t, char flag, int width, int precision) {
    t = NormalType(t);
    int n = std::snprintf(format, sizeof format, "%%");
    if (flag == ' ' || flag == '+' || flag == '-')
        n += std::snprintf(format + n, sizeof format - n, "%c", flag);
    if (width > 0)
        n += std::snprintf(format + n, sizeof format - n, "%d", width);
    if (precision > 0)
        n += std::snprintf(format + n, sizeof format - n, ".%d", precision);
    std::snprintf(format + n, sizeof format - n, "%s", kTypes[t].letters);
    type = static_cast<uint8_t>(t);
    byteSize = kTypes[t].byteSize;
    isSigned = kTypes[t].isSigned;
    text[0] = 0;
    textLen = 0;
}

void CNumber::Reset(int t) {
    value = 0;
    shown = 0;
    SetFormat(t, 0, 0, 0);
}

void CNumber::Format(int t, char flag, int width, int precision) {
    shown = ~value;
    SetFormat(t, flag, width, precision);
    Render();
}

int32_t CNumber::Render() {
    // Byte types compare only the low 8 bits: with value 0x1FF and shown 0xFF nothing is printed
    // again.
    bool changed = byteSize == 1 ? Low8(value) != Low8(shown) : value != shown;
    if (changed) {
        // The format is built by SetFormat from a fixed table of conversions.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        switch (type) {
        case 1:
            // The low byte is read as signed, so 200 prints as -56.
            std::snprintf(text, sizeof text, format, static_cast<int>(static_cast<int8_t>(Low8(value))));
            break;
        case 2:
            std::snprintf(text, sizeof text, format, static_cast<unsigned>(Low8(value)));
            break;
        case 3:
            std::snprintf(text, sizeof text, format, static_cast<int>(value));
            break;
        case 4:
            std::snprintf(text, sizeof text, format, static_cast<unsigned>(static_cast<uint32_t>(value)));
            break;
        case 6:
            std::snprintf(text, sizeof text, format, static_cast<unsigned long>(static_cast<uint32_t>(value)));
            break;
        default:
            std::snprintf(text, sizeof text, format, static_cast<long>(value));
            break;
        }
#pragma GCC diagnostic pop
        shown = byteSize == 1 ? static_cast<int32_t>(Low8(value)) : value;
    }
    textLen = static_cast<int32_t>(std::strlen(text));
    return textLen;
}

int32_t CNumber::Value(int set, int32_t v) {
    if (set == 1) {
        value = v;
        Render();
    }
    return value;
}

int32_t CNumber::Add(int32_t n) {
    // Adding as unsigned wraps instead of overflowing: INT32_MAX plus 1 gives INT32_MIN.
    value = static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(n));
    Render();
    return value;
}

const char* CNumber::Text(int set, const char* s) {
    if (set == 1 && s) {
        // As a 32-bit text-to-long conversion: out-of-range texts saturate.
        long v = std::strtol(s, nullptr, 10);
        if (v > INT32_MAX)
            v = INT32_MAX;
        if (v < INT32_MIN)
            v = INT32_MIN;
        value = static_cast<int32_t>(v);
        Render();
    }
    return text;
}

int32_t CNumber::Push(char c) {
    // Refused at 31 characters so the 32-byte text keeps room for its final 0.
    if (textLen >= 31)
        return 0;
    if (c == '+' || c == '-') {
        if (textLen != 0)
            return 0;
        value = 0;
    } else if (c >= '0' && c <= '9') {
        // Unsigned: a long run of digits from the scale wraps instead of
        // overflowing.
        value = static_cast<int32_t>(static_cast<uint32_t>(value) * 10u + static_cast<uint32_t>(c - '0'));
    } else {
        return 0;
    }
    text[textLen++] = c;
    text[textLen] = 0;
    return textLen;
}

int CNumber::CommonType(const CNumber& a, const CNumber& b) {
    if (a.type == b.type)
        return a.type;
    int t = a.byteSize < b.byteSize ? a.type : b.type;
    // On equal widths b's type is taken. When only one side is signed, an unsigned type steps down
    // to its signed partner: type 2 against type 5 gives 1.
    if (a.isSigned != b.isSigned && (t == 2 || t == 4 || t == 6))
        --t;
    return t;
}

int CNumber::Equals(const CNumber& a, const CNumber& b) {
    int t = CommonType(a, b);
    // Byte types compare only the low 8 bits, so 0x101 equals 1.
    if (t == 1 || t == 2)
        return Low8(a.value) == Low8(b.value);
    return a.value == b.value;
}
