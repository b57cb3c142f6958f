// Pieces that the menus share: titles, option lines with a "*" on the
// current value, bracketed value lines, typed text shown as its echo shows
// it, and the end of an entry dialogue.
#pragma once
#include <cstddef>
#include <cstdint>

namespace menu {

// One option of a choice menu: its letter, its text (null: the value in six
// columns, as the baud rate menus show it) and the value that it sets.
struct Choice {
    char letter;
    const char* text;
    int32_t value;
};

// "    <title>\n" and "    " with one '-' for every character of the title.
void PrintTitle(const char* title);
// One line "%c<letter>. <text>\n" per choice, with '*' on the one whose
// value is current and a blank on the others.
void PrintChoiceLines(const Choice* choices, int count, int32_t current);
// The title, the choice lines and " E. Encerra este menu\n".
void PrintChoices(const char* title, const Choice* choices, int count, int32_t current);
// The choice whose letter is key, or null.
const Choice* FindChoice(const Choice* choices, int count, int key);

// Folds a menu key: Esc onto 'E', lower-case letters onto capitals.
int8_t FoldKey(int8_t key);
// Accept of a choice menu: folds key; nonzero for 'E' and the choices' letters.
int AcceptChoice(int8_t& key, const Choice* choices, int count);
// Accept of a menu with the given option letters: folds key; nonzero for 'E'
// and those letters.
int AcceptLetters(int8_t& key, const char* letters);

// Prints n bytes of text that the operator typed, as its echo shows it: a
// control byte (below 0x20, and 0x7F) as report lines show it, through the
// console character table, so that a typed Esc and what follows it cannot
// drive the terminal; every other byte as menu text. Each byte shows as one
// character. What the text holds is not changed.
void PrintTyped(const char* text, size_t n);
// PrintTyped of the text up to its NUL.
void PrintTyped(const char* text);
// PrintTyped of the field that fmt makes of its arguments (a typed value in
// its width); the menu text around the field is printed as menu text.
void PrintTypedField(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// " <letter>. <label padded to 18>[<value>]\n": the value's '[' in column 23;
// the value is shown as typed text is.
void PrintBracket(char letter, const char* label, const char* value);
// " E. Encerra este menu\n"
void PrintLeaveLine();

// The end of an entry dialogue: nothing typed reports "Identificador
// indefinido"; a value not accepted reports refusal; the current value again
// prints keptText. 1 when the value is new and is to be stored (the caller
// then prints its own confirmation).
int CheckEntry(int count, int accepted, int refusal, int same, const char* keptText);

}  // namespace menu
