// An integer with its own printf-style format and a text rendering that is
// printed again only when the value has changed. The protocol machines keep
// sequence numbers, block numbers and the scale identifier in them.
#pragma once
#include <cstdint>

class CNumber {
public:
    CNumber();
    virtual ~CNumber() {}

    // Types: 1 signed byte, 2 unsigned byte, 3 and 5 signed 32-bit, 4 and 6
    // unsigned 32-bit (5 and 6 with the long conversions). Any other type is 5.
    void SetFormat(int type, char flag, int width, int precision);
    void Reset(int type);
    void Format(int type, char flag, int width, int precision);
    int32_t Render();
    int32_t Value(int set, int32_t v);
    int32_t Value() const { return value; }
    int32_t Add(int32_t n);
    const char* Text(int set, const char* s);
    const char* Text() const { return text; }
    int32_t TextLength() const { return textLen; }
    // Appends one character of a number being received; the new text length,
    // or 0 when the character is refused.
    int32_t Push(char c);

    int Type() const { return type; }
    const char* FormatText() const { return format; }

    static int CommonType(const CNumber& a, const CNumber& b);
    static int Equals(const CNumber& a, const CNumber& b);

private:
    int32_t value = 0;
    int32_t shown = 0;
    char text[32];
    char format[32];
    int32_t textLen = 0;
    uint8_t type = 5;
    int32_t byteSize = 4;
    int32_t isSigned = 1;
};
