// Number text: CNumber driven by a sequence of operations taken from the
// input, and the request's signed number, date and time parsers on the
// input's texts.
//
// Properties: the text of a number always matches its length and its
// format, a pushed number holds the digits pushed (wrapping, never
// overflowing), equality is symmetric; a parsed signed number prints back
// to the same value, the date and time checks accept exactly the calendar
// dates DDMMYY and the times HHMMSS of a day.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "protocol/CNumber.h"
#include "run/CRequest.h"

namespace {

// What the number's text must be after it was rendered from its value.
std::string Expected(const CNumber& n) {
    // 32 bytes leave room for the 31-character text that CheckShape allows, plus its terminator.
    char out[32];
    const int32_t v = n.Value();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Each type gets the argument width its format expects. Type 1 takes the low byte as signed
    // (0xFF prints -1), type 2 takes it unsigned (0xFF prints 255), and type 6 takes the 32-bit
    // pattern as unsigned long. Type 5 and any other type fall to the long case.
    switch (n.Type()) {
    case 1: std::snprintf(out, sizeof out, n.FormatText(), static_cast<int>(static_cast<int8_t>(v & 0xFF))); break;
    case 2: std::snprintf(out, sizeof out, n.FormatText(), static_cast<unsigned>(v & 0xFF)); break;
    case 3: std::snprintf(out, sizeof out, n.FormatText(), static_cast<int>(v)); break;
    case 4: std::snprintf(out, sizeof out, n.FormatText(), static_cast<unsigned>(v)); break;
    case 6: std::snprintf(out, sizeof out, n.FormatText(), static_cast<unsigned long>(static_cast<uint32_t>(v))); break;
    default: std::snprintf(out, sizeof out, n.FormatText(), static_cast<long>(v)); break;
    }
#pragma GCC diagnostic pop
    return out;
}

void CheckShape(const CNumber& n) {
    FUZZ_CHECK(n.Type() >= 1 && n.Type() <= 6);
    FUZZ_CHECK(n.TextLength() >= 0 && n.TextLength() <= 31);
    FUZZ_CHECK(std::strlen(n.Text()) == static_cast<size_t>(n.TextLength()));
    FUZZ_CHECK(std::strlen(n.FormatText()) < 32);
}

void Numbers(FuzzInput& in) {
    CNumber n[2];
    std::string pushed[2];
    bool pushing[2] = {false, false};
    uint32_t pushedValue[2] = {0, 0};
    // The loop is capped at 64 operations so each input stays short. It ends early once the input
    // runs out.
    for (int ops = 0; ops < 64 && in.Left() > 0; ++ops) {
        const uint8_t op = in.Byte();
        // The top bit picks one of the two numbers and the low three bits pick the operation. For
        // example, 0x83 adds to n[1].
        const int k = op >> 7;
        CNumber& x = n[k];
        switch (op & 7) {
        case 0: {
            // Type values 0 to 8 are passed, including some outside the 1 to 6 that CheckShape
            // requires right after.
            x.Reset(in.Byte() % 9);
            // The pushed text is tracked only from a Reset onward. Any other operation on this
            // number stops the tracking, because its text no longer comes from pushes alone.
            pushing[k] = true;
            pushed[k].clear();
            pushedValue[k] = 0;
            FUZZ_CHECK(x.Value() == 0 && x.TextLength() == 0);
            break;
        }
        case 1: {
            const int type = in.Byte() % 9;
            const char flag = static_cast<char>(in.Byte());
            // The int8_t cast followed by % 100 gives -28 to 27. For example, -128 gives -28 and
            // 127 gives 27.
            const int width = static_cast<int8_t>(in.Byte()) % 100;
            const int precision = static_cast<int8_t>(in.Byte()) % 100;
            x.Format(type, flag, width, precision);
            pushing[k] = false;
            FUZZ_CHECK(Expected(x) == x.Text());
            break;
        }
        case 2:
        case 3: {
            // The first word is the high half, so 0x0001 followed by 0x0000 gives 65536.
            int32_t v = static_cast<int32_t>(static_cast<uint32_t>(in.Word()) << 16 | in.Word());
            if ((op & 7) == 2)
                x.Value(1, v);
            else
                x.Add(v);
            pushing[k] = false;
            break;
        }
        case 4: {
            const std::string s = in.Piece();
            x.Text(1, s.c_str());
            pushing[k] = false;
            // The expected value is clamped to the int32 range. "99999999999" expects INT32_MAX,
            // and text that is not a number expects 0.
            long long want = std::strtoll(s.c_str(), nullptr, 10);
            if (want > INT32_MAX) want = INT32_MAX;
            if (want < INT32_MIN) want = INT32_MIN;
            FUZZ_CHECK(x.Value() == static_cast<int32_t>(want));
            break;
        }
        case 5:
        case 6: {
            const std::string s = in.Piece();
            for (char c : s) {
                const int32_t before = x.TextLength();
                const int32_t r = x.Push(c);
                const bool sign = c == '+' || c == '-';
                const bool digit = c >= '0' && c <= '9';
                // A character is taken only while the text is shorter than 31. It must be a digit,
                // or a sign in the first place. "-5" takes both characters; "5-" takes only the 5.
                const bool taken = before < 31 && (digit || (sign && before == 0));
                FUZZ_CHECK((r != 0) == taken);
                // A taken character returns the new text length.
                FUZZ_CHECK(r == 0 || r == before + 1);
                if (taken && pushing[k]) {
                    pushed[k] += c;
                    // A sign can only come first and restarts the expected value at 0. The digits
                    // then build up in uint32_t arithmetic, so the value wraps modulo 2^32.
                    pushedValue[k] = sign ? 0 : pushedValue[k] * 10u + static_cast<uint32_t>(c - '0');
                }
            }
            if (pushing[k]) {
                FUZZ_CHECK(pushed[k] == x.Text());
                FUZZ_CHECK(static_cast<uint32_t>(x.Value()) == pushedValue[k]);
            }
            break;
        }
        default: {
            // These checks cover symmetry and reflexivity of equality, and the range of the common
            // type.
            FUZZ_CHECK(CNumber::Equals(n[0], n[1]) == CNumber::Equals(n[1], n[0]));
            FUZZ_CHECK(CNumber::Equals(x, x) == 1);
            const int t = CNumber::CommonType(n[0], n[1]);
            FUZZ_CHECK(t >= 1 && t <= 6);
            break;
        }
        }
        // Both numbers are checked after every operation, including the one left untouched.
        CheckShape(n[0]);
        CheckShape(n[1]);
    }
}

// The year has two digits and every multiple of 4 counts as a leap year, so 00 is one.
bool LeapYear(int32_t yy) { return yy % 4 == 0; }

bool CalendarDate(int32_t d) {
    if (d < 0 || d > 999999)
        return false;
    // The date is DDMMYY: 290200 is day 29 of month 2 in year 00 and is accepted, while 290201 is
    // refused.
    const int32_t day = d / 10000, month = d / 100 % 100, year = d % 100;
    static const int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
        return false;
    const int last = month == 2 && LeapYear(year) ? 29 : kDays[month];
    return day <= last;
}

// The time is HHMMSS: 235959 is the highest time accepted, and 126000 is refused because its
// minutes are 60.
bool DayTime(int32_t t) { return t >= 0 && t <= 235959 && t / 100 % 100 <= 59 && t % 100 <= 59; }

void Parsers(FuzzInput& in) {
    // A text as the command line or a menu gives it.
    const std::string text = in.Piece();
    // The int8_t cast followed by % 12 gives -8 to 7.
    const int n = static_cast<int8_t>(in.Byte()) % 12;
    // This sentinel shows whether a failed parse wrote anything.
    int32_t value = 12345;
    const int r = CRequest::ParseSigned(value, text.c_str(), n);
    FUZZ_CHECK(r == 0 || r == 1);
    if (r == 0) {
        char back[16];
        std::snprintf(back, sizeof back, "%" PRId32, value);
        int32_t again = 0;
        FUZZ_CHECK(CRequest::ParseSigned(again, back, 0) == 0 && again == value);
    } else {
        FUZZ_CHECK(value == 12345);  // nothing stored on an error
    }

    // Every 32-bit value prints and reads back, also after blanks and a sign.
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(in.Word()) << 16 | in.Word());
    char printed[32];
    // Two blanks, plus an explicit '+' for values that are not negative, test leading blanks and
    // signs. 7 prints as "  +7" and -7 as "  -7".
    std::snprintf(printed, sizeof printed, "  %s%" PRId32, v >= 0 ? "+" : "", v);
    int32_t got = 0;
    FUZZ_CHECK(CRequest::ParseSigned(got, printed, 0) == 0 && got == v);

    CRequest request('W');
    // Any negative date or time stands for the computer's clock (-1).
    request.ParseDate(text.c_str());
    FUZZ_CHECK(request.date >= -1);
    request.ParseTime(text.c_str());
    FUZZ_CHECK(request.time >= -1);

    FUZZ_CHECK((CRequest::CheckDateValue(v) == 0) == CalendarDate(v));
    FUZZ_CHECK((CRequest::CheckTimeValue(v) == 0) == DayTime(v));
    // Reducing the value modulo 1,000,000 brings it into the six-digit range, where calendar dates
    // and times of day can occur. A raw 32-bit value would seldom be in it.
    const int32_t small = static_cast<int32_t>(static_cast<uint32_t>(v) % 1000000u);
    FUZZ_CHECK((CRequest::CheckDateValue(small) == 0) == CalendarDate(small));
    FUZZ_CHECK((CRequest::CheckTimeValue(small) == 0) == DayTime(small));
    const int32_t dateBefore = request.date;
    // A set that fails must leave the field as it was.
    const int dateSet = request.SetDate(small);
    FUZZ_CHECK(dateSet == 0 ? request.date == small : request.date == dateBefore);
    const int32_t timeBefore = request.time;
    const int timeSet = request.SetTime(small);
    FUZZ_CHECK(timeSet == 0 ? request.time == small : request.time == timeBefore);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    // The low bit of the first byte chooses the parsers or the number operations.
    if (in.Byte() & 1)
        Parsers(in);
    else
        Numbers(in);
    return 0;
}
