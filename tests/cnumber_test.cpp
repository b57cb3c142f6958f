/*
 * These tests check a number value that keeps a type code, a printf-style format built from type,
 * flag, width and precision, and a text rendering of the value. The text is printed when the
 * format is set and again only when a value change alters the typed value. The same value can also
 * be set by parsing text or by pushing characters one at a time. Static helpers pick a common type
 * for two values and compare them across types.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/CNumber.h"

// Type 6 with width 6 and precision 6 gives "%6.6lu", and setting the format already prints the
// zero value. A value wider than the precision, 1234567, prints all seven digits.
TEST(CNumber, FixedWidthRendersAtOnceAndOnChange) {
    CNumber n;
    n.Format(6, 0, 6, 6);
    EXPECT_STREQ("%6.6lu", n.FormatText());
    EXPECT_STREQ("000000", n.Text());
    n.Value(1, 1);
    EXPECT_STREQ("000001", n.Text());
    n.Value(1, 1234567);
    EXPECT_STREQ("1234567", n.Text());
    EXPECT_EQ(7, n.TextLength());
}

// Reset alone prints nothing. Setting the value it already holds, 0, is no change, so the text
// stays empty until 5 arrives. 5 then prints with no padding.
TEST(CNumber, ResetLeavesTextEmptyUntilTheValueChanges) {
    CNumber n;
    n.Reset(6);
    n.Value(1, 0);
    EXPECT_STREQ("", n.Text());
    EXPECT_EQ(0, n.TextLength());
    n.Value(1, 5);
    EXPECT_STREQ("5", n.Text());
}

// Each type yields its own conversion: 6 is %lu, 0 and 9 are %ld, 1 is %d and 2 and 4 are %u. The
// flags '+', '-' and ' ' are kept, while 'x' is dropped from type 4. Width and precision appear
// only when non-zero.
TEST(CNumber, FormatsOfTheTypes) {
    struct Case {
        int type;
        char flag;
        int width, precision;
        const char* format;
    } cases[] = {
        {6, 0, 0, 0, "%lu"}, {9, 0, 0, 0, "%ld"}, {0, 0, 0, 0, "%ld"},     {1, '+', 3, 0, "%+3d"},
        {2, '-', 0, 2, "%-.2u"}, {3, ' ', 0, 0, "% d"}, {4, 'x', 5, 5, "%5.5u"},
    };
    for (const Case& c : cases) {
        CNumber n;
        n.Format(c.type, c.flag, c.width, c.precision);
        EXPECT_STREQ(c.format, n.FormatText()) << c.type;
    }
    CNumber n;
    n.Format(6, 0, 0, 0);
    EXPECT_STREQ("0", n.Text());
    // SetFormat stores type 9 as type 5.
    n.SetFormat(9, 0, 0, 0);
    EXPECT_EQ(5, n.Type());
}

// One-byte types keep only the low byte of the value: 0x1FF becomes 0xFF, printed as -1 for signed
// type 1 and 255 for unsigned type 2.
TEST(CNumber, OneByteTypesUseTheLowByte) {
    CNumber s, u;
    s.Format(1, 0, 0, 0);
    u.Format(2, 0, 0, 0);
    s.Value(1, 0x1FF);
    u.Value(1, 0x1FF);
    EXPECT_STREQ("-1", s.Text());
    EXPECT_STREQ("255", u.Text());
    // Same low byte: nothing is printed again (the text keeps the old one).
    s.Value(1, 0x2FF);
    u.Value(1, 0x2FF);
    EXPECT_STREQ("-1", s.Text());
    EXPECT_STREQ("255", u.Text());
    u.Value(1, 0x201);
    EXPECT_STREQ("1", u.Text());
}

// Type 6 prints -1 as the full unsigned 32-bit word, and adding 1 wraps it to 0.
TEST(CNumber, UnsignedTypesPrintTheWholeWord) {
    CNumber n;
    n.Format(6, 0, 0, 0);
    n.Value(1, -1);
    EXPECT_STREQ("4294967295", n.Text());
    n.Add(1);
    EXPECT_STREQ("0", n.Text());
}

// With a first argument of 1, leading spaces are skipped and parsing stops at the first non-digit:
// "  -42xyz" gives -42. With 0 the string "17" is not taken, so value and text stay -42. An
// out-of-range number is clamped to INT32_MAX.
TEST(CNumber, TextSetsTheValueLikeTextToLong) {
    CNumber n;
    n.Format(5, 0, 0, 0);
    EXPECT_STREQ("-42", n.Text(1, "  -42xyz"));
    EXPECT_EQ(-42, n.Value());
    EXPECT_STREQ("-42", n.Text(0, "17"));
    n.Text(1, "99999999999");
    EXPECT_EQ(INT32_MAX, n.Value());
}

// Push returns the new text length, or 0 when it refuses the character. Leading zeros stay in the
// text but not in the value: "042" has the value 42.
TEST(CNumber, PushBuildsTextAndValue) {
    CNumber n;
    n.Reset(6);
    EXPECT_EQ(1, n.Push('0'));
    EXPECT_EQ(2, n.Push('4'));
    EXPECT_EQ(3, n.Push('2'));
    EXPECT_STREQ("042", n.Text());
    EXPECT_EQ(42, n.Value());

    CNumber sign;
    sign.Reset(6);
    // A sign is accepted only as the first character. It stays in the text ("-12") but is not
    // applied to the value, which stays 12. A later sign or a non-digit is refused.
    EXPECT_EQ(1, sign.Push('-'));
    EXPECT_EQ(0, sign.Push('+'));
    sign.Push('1');
    sign.Push('2');
    EXPECT_EQ(12, sign.Value());  // the sign is not applied
    EXPECT_EQ(0, sign.Push('-'));
    EXPECT_EQ(0, sign.Push('x'));
    EXPECT_STREQ("-12", sign.Text());
}

// The text holds at most 31 characters, and the 32nd push is refused without changing the length.
TEST(CNumber, PushRefusesThe32ndCharacter) {
    CNumber n;
    n.Reset(6);
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ(i + 1, n.Push('9'));
    EXPECT_EQ(0, n.Push('9'));
    EXPECT_EQ(31, n.TextLength());
}

// Each pushed digit updates the value as value * 10 + digit in unsigned 32-bit arithmetic, so a
// 20-digit run wraps. The loop repeats the same wrapping arithmetic to get the expected value.
TEST(CNumber, LongDigitRunWrapsInUnsigned32Bits) {
    CNumber n;
    n.Reset(6);
    std::string digits = "99999999999999999999";  // far beyond 32 bits
    uint32_t expect = 0;
    for (char c : digits) {
        n.Push(c);
        expect = expect * 10u + static_cast<uint32_t>(c - '0');
    }
    EXPECT_EQ(expect, static_cast<uint32_t>(n.Value()));
}

// Each pair of type codes maps to one common type. For example, 2 and 6 give 2, 2 and 5 give 1,
// and 3 and 6 give 5. Equals compares across types: type 1 holding 0x101 keeps the low byte 1 and
// so equals type 6 holding 1. Type 5 holding 0x101 keeps the whole value and does not.
TEST(CNumber, CommonTypeAndEquals) {
    auto make = [](int type, int32_t v) {
        CNumber* n = new CNumber;
        n->Reset(type);
        n->Value(1, v);
        return n;
    };
    struct Case {
        int a, b, common;
    } cases[] = {{2, 6, 2}, {2, 5, 1}, {6, 5, 5}, {6, 6, 6}, {5, 2, 1}, {4, 3, 3}, {1, 6, 1}, {3, 6, 5}};
    for (const Case& c : cases) {
        CNumber* a = make(c.a, 0);
        CNumber* b = make(c.b, 0);
        EXPECT_EQ(c.common, CNumber::CommonType(*a, *b)) << c.a << "," << c.b;
        delete a;
        delete b;
    }
    CNumber* a = make(1, 0x101);
    CNumber* b = make(6, 1);
    EXPECT_EQ(1, CNumber::Equals(*a, *b));
    CNumber* c = make(5, 0x101);
    EXPECT_EQ(0, CNumber::Equals(*c, *b));
    delete a;
    delete b;
    delete c;
}
