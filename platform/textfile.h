// Text files as the scales' host software keeps them: every line end is
// stored as CR LF, and CR LF reads back as a single LF (a lone CR is kept).
// A Ctrl-Z byte (0x1A) ends a text file when it is read: older software
// closes its files with one, and nothing after it is read.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

namespace plat {

// Writes one character; '\n' is stored as "\r\n". Returns the character or EOF.
int TextPutc(int c, FILE* f);
// Adds n bytes to out as a text file stores them ('\n' as "\r\n").
void AppendText(std::string& out, const void* data, size_t n);
// Writes n bytes; returns 1 when all were written.
int TextWrite(FILE* f, const void* data, size_t n);
// Writes a NUL-terminated string; returns 1 when all was written.
int TextPuts(const char* s, FILE* f);
// Formatted write; returns the number of source characters written, or -1.
int TextPrintf(FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int TextVPrintf(FILE* f, const char* fmt, va_list ap);
// Formats into out (made anew); false when the format cannot be formatted.
bool FormatText(std::string& out, const char* fmt, va_list ap);

// Reads one character; "\r\n" reads as '\n', a lone '\r' stays. EOF at the end
// and from the first Ctrl-Z on, however often it is called.
int TextGetc(FILE* f);
// 1 when the next TextGetc gives EOF; reads nothing.
int TextAtEnd(FILE* f);
// Reads a line like fgets (keeping the '\n'); null at the end of the file.
char* TextGets(char* buf, int size, FILE* f);
// Once TextGetc gave EOF: 0 when text follows the Ctrl-Z that ended the
// text, 1 when nothing does (blanks, tabs, line ends and more Ctrl-Z are no
// text). Reads the rest of the file.
int TextEndIsClean(FILE* f);

}  // namespace plat
