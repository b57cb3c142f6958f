/*
 * Implements the menu loop and the console input operations on top of the platform console calls.
 * Every waiting read goes through NextKey, which polls for a key, calls OnIdle and waits up to 50
 * ms for input between polls, and reports the end of input as Esc. Run prints the menu, reads keys
 * until Accept takes one, echoes it and hands it to Dispatch. Text and number entries share
 * EntryKey for erasing and ending, and ReadDigits turns the typed digits into a clamped 32-bit
 * value.
 */
#include "menus/CBaseMenu.h"

#include <cstdint>

#include "menus/MenuLines.h"
#include "platform/console.h"

namespace {

// How long one wait for input lasts before OnIdle is called again.
const uint32_t kIdleWaitMs = 50;

const int kBackspace = 8;
const int kEnter = 13;
const int kEsc = 27;
const int kLeftArrow = -75;
// EntryKey: the key erased a character (or had nothing to erase).
const int kErased = -1000;

}  // namespace

int CBaseMenu::Run() {
    for (;;) {
        plat::ConsolePrintf("\n");
        Print();
        plat::ConsolePrintf("\nItem = ");
        // Keys that Accept refuses are read again without reprinting the menu, and ReadKey drops
        // any keys typed in between.
        for (;;) {
            int ended = 0;
            ReadKey(ended);
            if (Accept())
                break;
            if (ended)
                return 0;  // a menu that does not take Esc is left all the same
        }
        // Echoes key as Accept left it, so a typed 'b' shows as 'B'.
        plat::ConsolePrintf("%c\n\n", key);
        if (!Dispatch())
            return 0;
    }
}

int CBaseMenu::NextKey(int& ended) {
    plat::ConsoleKey k;
    for (;;) {
        int r = plat::ConsoleGetKey(&k, 0);
        // Extended keys are negated so they cannot clash with ordinary codes: the left arrow's
        // second code 75 becomes -75.
        if (r > 0)
            return k.extended ? -k.code : k.code;
        if (r < 0) {
            ended = 1;
            return kEsc;
        }
        OnIdle();
        plat::ConsoleWaitInput(kIdleWaitMs);
    }
}

int CBaseMenu::ReadKey(int& ended) {
    FlushKeys();
    int code = NextKey(ended);
    key = static_cast<int8_t>(code & 0xFF);
    return code;
}

int CBaseMenu::PollKey() {
    plat::ConsoleKey k;
    int r = plat::ConsoleGetKey(&k, 0);
    // Unlike NextKey, this returns the extended code as it is, without negating it.
    if (r > 0)
        return k.code;
    if (r < 0)
        return kEsc;
    OnIdle();
    return -1;
}

int CBaseMenu::WaitKey() {
    int ended = 0;
    return NextKey(ended);
}

void CBaseMenu::FlushKeys() {
    if (!plat::ConsoleInputIsTerminal())
        return;
    plat::ConsoleKey k;
    while (plat::ConsoleGetKey(&k, 0) > 0)
        OnIdle();
}

int CBaseMenu::ReadKey() {
    int ended = 0;
    return ReadKey(ended);
}

int CBaseMenu::AskYesNo(const char* prompt) {
    if (prompt)
        plat::ConsolePrintf("%s ", prompt);
    plat::ConsolePrintf("[S,N] = ");
    FlushKeys();
    plat::ConsoleKey k;
    for (;;) {
        int r = plat::ConsoleGetKey(&k, 0);
        if (r < 0) {
            plat::ConsolePrintf("\n");
            return 0;
        }
        if (r == 0) {
            OnIdle();
            plat::ConsoleWaitInput(kIdleWaitMs);
            continue;
        }
        char c = static_cast<char>(k.code & 0xFF);
        int answer;
        if (c == 'N' || c == 'n')
            answer = 0;
        else if (c == 'S' || c == 's' || c == 'Y' || c == 'y')
            answer = 1;
        else
            continue;
        plat::ConsolePrintf("%c\n", c);
        return answer;
    }
}

int CBaseMenu::EntryKey(int& count) {
    int ended = 0;
    int code = NextKey(ended);
    if (ended)
        return kEnter;
    if (code != kBackspace && code != kLeftArrow)
        return code;
    // Erasing with nothing typed still returns kErased, so the callers ignore the key instead of
    // storing it.
    if (count > 0) {
        plat::ConsolePrintf("\b \b");
        --count;
    }
    return kErased;
}

int CBaseMenu::ReadText(char* buffer, int size, int mask) {
    if (!buffer || size < 2)
        return 0;
    int count = 0;
    for (;;) {
        int code = EntryKey(count);
        if (code == kErased) {
        } else if (code == kEnter) {
            buffer[count] = 0;
            return count;
        } else if (count < size - 1) {
            char c = static_cast<char>(code & 0xFF);
            if (mask)
                plat::ConsolePrintf("*");
            else
                menu::PrintTyped(&c, 1);
            buffer[count++] = c;
        }
    }
}

int CBaseMenu::ReadNumber(int32_t* out, int maxDigits, int mask) {
    return ReadDigits(out, maxDigits > 10 ? 10 : maxDigits, mask, 0);
}

int CBaseMenu::ReadSignedNumber(int32_t* out, int maxChars, int mask) {
    return ReadDigits(out, maxChars > 15 ? 15 : maxChars, mask, 1);
}

int CBaseMenu::ReadDigits(int32_t* out, int maxChars, int mask, int allowSign) {
    if (maxChars <= 0)
        return 0;
    // Fifteen characters at most, which is ReadSignedNumber's cap, fit here.
    char text[16];
    int count = 0;
    for (;;) {
        int code = EntryKey(count);
        if (code == kErased) {
        } else if (code == kEnter) {
            break;
        } else if (count < maxChars &&
                   ((code >= '0' && code <= '9') || (allowSign && code == '-' && count == 0))) {
            plat::ConsolePrintf("%c", mask ? '*' : code);
            text[count++] = static_cast<char>(code);
        }
    }
    // Decimal value of the text, held within the 32-bit range: an oversized
    // entry reads as the largest value, which the callers' limits refuse.
    int negative = count > 0 && text[0] == '-';
    int64_t value = 0;
    // Example: "-2147483648" builds 2147483648, then becomes -2147483648 after negation, which
    // fits; "9999999999" is held at 2147483648 and then cut to INT32_MAX. A lone "-" gives 0 with
    // a count of 1.
    for (int i = negative; i < count; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT64_C(2147483648))
            value = INT64_C(2147483648);
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    if (out)
        *out = static_cast<int32_t>(value);
    return count;
}
