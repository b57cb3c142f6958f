/*
 * Provides the console output and key checks that the menus build on. Choice tables drive both the
 * printing and the key matching. FoldKey normalizes a key before any letter comparison, and the
 * accept helpers write the folded key back, so a later dispatch compares capitals. Typed text is
 * printed apart from menu text, so its control bytes never go out as code-page text. CheckEntry
 * picks the single message that ends an entry dialogue.
 */
#include "menus/MenuLines.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/console.h"
#include "platform/textfile.h"
#include "run/CInfo.h"

namespace menu {

void PrintTitle(const char* title) {
    plat::ConsolePrintf("    %s\n    ", title);
    // The underline counts bytes, one per code-page character: a 19-character title gets 19 dashes
    // after the four-space indent.
    for (size_t i = std::strlen(title); i > 0; --i)
        plat::ConsolePrintf("-");
    plat::ConsolePrintf("\n");
}

void PrintChoiceLines(const Choice* choices, int count, int32_t current) {
    for (int i = 0; i < count; ++i) {
        char mark = choices[i].value == current ? '*' : ' ';
        if (choices[i].text)
            plat::ConsolePrintf("%c%c. %s\n", mark, choices[i].letter, choices[i].text);
        else
            plat::ConsolePrintf("%c%c. %6d\n", mark, choices[i].letter, static_cast<int>(choices[i].value));
    }
}

void PrintChoices(const char* title, const Choice* choices, int count, int32_t current) {
    PrintTitle(title);
    PrintChoiceLines(choices, count, current);
    PrintLeaveLine();
}

const Choice* FindChoice(const Choice* choices, int count, int key) {
    // The first matching letter wins.
    for (int i = 0; i < count; ++i)
        if (choices[i].letter == key)
            return &choices[i];
    return nullptr;
}

int8_t FoldKey(int8_t key) {
    if (key == 27)
        return 'E';
    if (key >= 'a' && key <= 'z')
        return static_cast<int8_t>(key - 'a' + 'A');
    return key;
}

int AcceptChoice(int8_t& key, const Choice* choices, int count) {
    key = FoldKey(key);
    // key is written back folded, so Esc and 'e' both come out as 'E'.
    return key == 'E' || FindChoice(choices, count, key) != nullptr;
}

int AcceptLetters(int8_t& key, const char* letters) {
    key = FoldKey(key);
    // key > 0 keeps out NUL, which strchr would find as the terminator, and bytes at or above
    // 0x80, which are negative as int8_t.
    return key == 'E' || (key > 0 && std::strchr(letters, key) != nullptr);
}

void PrintTyped(const char* text, size_t n) {
    size_t plain = 0;  // start of the bytes not yet printed
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        // For example, "ab\x1Bc" writes "ab" as menu text, then the Esc alone through theInfo,
        // then "c". An empty run writes nothing, because ConsoleWriteTo returns on zero length.
        if (b < 0x20 || b == 0x7F) {
            plat::ConsoleWrite(text + plain, i - plain, plat::CODEPAGE_1252);
            theInfo.WriteConsole(text + i, 1, 0);
            plain = i + 1;
        }
    }
    plat::ConsoleWrite(text + plain, n - plain, plat::CODEPAGE_1252);
}

void PrintTyped(const char* text) { PrintTyped(text, std::strlen(text)); }

void PrintTypedField(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string field;
    // A failed or empty format prints nothing.
    if (plat::FormatText(field, fmt, ap) && !field.empty())
        PrintTyped(field.data(), field.size());
    va_end(ap);
}

void PrintBracket(char letter, const char* label, const char* value) {
    plat::ConsolePrintf(" %c. %-18s[", letter, label);
    PrintTyped(value);
    plat::ConsolePrintf("]\n");
}

void PrintLeaveLine() { plat::ConsolePrintf(" E. Encerra este menu\n"); }

int CheckEntry(int count, int accepted, int refusal, int same, const char* keptText) {
    // The checks run in order, so an empty entry is reported whatever accepted holds. For example,
    // count 3, accepted 1 and same 1 prints keptText and returns 0.
    if (count == 0)
        theInfo.Report(MSG_NO_IDENTIFIER);
    else if (!accepted)
        theInfo.Report(refusal);
    else if (same)
        plat::ConsolePrintf("%s", keptText);
    else
        return 1;
    return 0;
}

}  // namespace menu
