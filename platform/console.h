// The console: keys read one at a time from standard input, and text written
// to standard output in the terminal's character set.
//
// Keys. When standard input is a terminal it is switched to raw mode (no line
// editing, no echo, signals kept) the first time a key is looked for, and put
// back at exit and when the process is ended by SIGINT, SIGTERM, SIGHUP or
// SIGQUIT (and around a stop by SIGTSTP). Terminal input is decoded into keys
// as a PC keyboard delivers them: Enter is 13, Backspace 8 (from 0x7F and
// 0x08), a lone Esc 27, and the arrows, Home, End, PgUp, PgDn, Insert, Delete
// and F1 to F12 (also with Shift, Ctrl or Alt) extended keys with their prefix
// (0 or 224) and their second code. Escape sequences that name no such key
// are consumed whole. On a UTF-8 terminal a typed character is delivered as
// its Windows-1252 byte; a character that has none is dropped.
//
// When standard input is not a terminal its bytes are keys as they come: a
// line feed, or CR LF, is Enter, and every other byte is the key of its own
// code (an Esc is 27 whatever follows it; nothing is decoded). Once the
// input has ended (end of file, hang-up, or no standard input at all) and
// every key read before has been taken, ConsoleGetKey reports the end for
// good.
//
// Text. Menu text is Windows-1252 and the console report lines are code page
// 850; both are converted to UTF-8 when the locale's character set
// (LC_CTYPE from the environment) is UTF-8, and written unchanged otherwise.
// Code page 850 control bytes show as the console's glyphs; Windows-1252
// ones (line ends, backspaces of the menus' echo) go out as they are.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace plat {

struct ConsoleKey {
    int extended;  // 1 for an extended key, 0 for an ordinary one
    int prefix;    // 0 or 224 for an extended key, 0 otherwise
    int code;      // the ordinary key's code (1..255) or the second code
};

// Takes the next key. waitMs 0 only looks; otherwise waits up to waitMs
// milliseconds for one. 1 with *key filled, 0 when none came, -1 when the
// input has ended (no key will ever come).
int ConsoleGetKey(ConsoleKey* key, uint32_t waitMs);
// Blocks up to waitMs milliseconds until input arrives or has ended (returns
// at once when a key is already decoded). Flushes standard output first, so
// that a prompt shows before the wait.
void ConsoleWaitInput(uint32_t waitMs);
// 1 when standard input is a terminal.
int ConsoleInputIsTerminal();
// Puts the terminal back as it was found (also done at exit); the next key
// read switches to raw mode again.
void ConsoleRestore();

enum Codepage { CODEPAGE_1252 = 1252, CODEPAGE_850 = 850 };

// 1 when text is written as UTF-8.
int ConsoleIsUtf8();
// Forces the output character set for tests: 1 UTF-8, 0 unchanged bytes,
// -1 back to the locale's choice.
void ConsoleSetUtf8(int utf8);
// Unicode code point of one byte of the code page: Windows-1252 control
// bytes stay themselves (U+FFFD for the five bytes it leaves undefined); the
// code page 850 control bytes give the glyphs that a PC console shows.
uint32_t CodepageToUnicode(unsigned char byte, Codepage cp);
// The Windows-1252 byte of a code point, or -1 when it has none.
int UnicodeToCp1252(uint32_t codePoint);
// Converts n bytes of code page text to UTF-8 into out (size bytes, always
// terminated when size > 0); returns the length the whole text needs.
size_t CodepageToUtf8(const char* text, size_t n, Codepage cp, char* out, size_t size);

// Writes n bytes of code page text to standard output, converted when the
// output is UTF-8.
void ConsoleWrite(const char* text, size_t n, Codepage cp);
// The same to a stream, converted to UTF-8 when utf8 is nonzero.
void ConsoleWriteTo(FILE* stream, const char* text, size_t n, Codepage cp, int utf8);
// printf of Windows-1252 text to standard output (menus, prompts, echoes).
int ConsolePrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int ConsoleVPrintf(const char* fmt, va_list ap);

// Messages for a terminal (standard error). The terminal's character set is
// the one that LC_CTYPE from the environment names.
//
// Code page text as the terminal shows it: each character in the terminal's
// character set; one that the set does not hold as ASCII (the letter without
// its accent, else '?'); control characters but line ends and tabs as '?'.
std::string TerminalText(const char* text, size_t n, Codepage cp);
// Text that is in the terminal's character set already (names that a person
// typed, paths): every byte that is no valid character there, and every
// character that is not printable, shows as '?'.
std::string TerminalPlainText(const std::string& text);
// 1 when the stream is a terminal.
int StreamIsTerminal(FILE* stream);
// Code page text to a stream: as TerminalText when the stream is a
// terminal, else its bytes as they are (a pipe or a file keeps them).
void WriteMessage(FILE* stream, const char* text, size_t n, Codepage cp);

}  // namespace plat
