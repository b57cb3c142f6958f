/*
 * Writes text with every '\n' stored as "\r\n" and reads it back the other way. The writers go
 * through AppendText, which builds the converted copy in one string so that TextWrite hands it to
 * fwrite in one call. The readers go through NextByte, which turns a Ctrl-Z into an end that stays
 * put. TextGetc folds CR LF into '\n', and TextGets and TextAtEnd build on it.
 */
#include "platform/textfile.h"

#include <cstring>
#include <vector>

namespace plat {

int TextPutc(int c, FILE* f) {
    // A '\n' costs two bytes; when the CR cannot be written the LF is not tried.
    if (c == '\n' && std::fputc('\r', f) == EOF)
        return EOF;
    return std::fputc(c, f);
}

void AppendText(std::string& out, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    size_t start = 0;
    // Example: "a\nb" (n 3) appends "a", then "\r\n", sets start to 2, and after the loop appends
    // the tail "b", giving "a\r\nb".
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != '\n')
            continue;
        out.append(p + start, i - start);
        out += "\r\n";
        start = i + 1;
    }
    out.append(p + start, n - start);
}

int TextWrite(FILE* f, const void* data, size_t n) {
    std::string text;
    AppendText(text, data, n);
    // Success is judged on the converted length, so a text with k line ends needs n+k bytes
    // written.
    return std::fwrite(text.data(), 1, text.size(), f) == text.size();
}

int TextPuts(const char* s, FILE* f) { return TextWrite(f, s, std::strlen(s)); }

bool FormatText(std::string& out, const char* fmt, va_list ap) {
    out.clear();
    va_list copy;
    va_copy(copy, ap);
    // The first pass only measures and consumes its own copy of the list, so the second pass can
    // still use ap itself.
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0)
        return false;
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, ap);
    out.assign(buf.data(), static_cast<size_t>(n));
    return true;
}

int TextVPrintf(FILE* f, const char* fmt, va_list ap) {
    std::string text;
    if (!FormatText(text, fmt, ap))
        return -1;
    // The count returned is that of the characters before line ends were doubled: "x\n" gives 2,
    // though 3 bytes are written.
    return TextWrite(f, text.data(), text.size()) ? static_cast<int>(text.size()) : -1;
}

int TextPrintf(FILE* f, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = TextVPrintf(f, fmt, ap);
    va_end(ap);
    return n;
}

namespace {
constexpr int kCtrlZ = 0x1A;

// The next byte of the file; the text's end (EOF) at a Ctrl-Z, which is put
// back so that every later read ends there too.
int NextByte(FILE* f) {
    int c = std::fgetc(f);
    if (c != kCtrlZ)
        return c;
    std::ungetc(c, f);
    return EOF;
}
}  // namespace

int TextGetc(FILE* f) {
    int c = NextByte(f);
    if (c != '\r')
        return c;
    // A CR is folded only when the very next byte is LF; any other byte is pushed back to be read
    // next, and a CR before a Ctrl-Z or the end stays a CR.
    int next = NextByte(f);
    if (next == '\n')
        return '\n';
    if (next != EOF)
        std::ungetc(next, f);
    return '\r';
}

int TextAtEnd(FILE* f) {
    int c = NextByte(f);
    if (c == EOF)
        return 1;
    std::ungetc(c, f);
    return 0;
}

int TextEndIsClean(FILE* f) {
    // Reads with fgetc, not NextByte, because NextByte would stop at the Ctrl-Z that it put back.
    for (int c; (c = std::fgetc(f)) != EOF;)
        if (c != kCtrlZ && c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return 0;
    return 1;
}

char* TextGets(char* buf, int size, FILE* f) {
    if (size <= 0)
        return nullptr;
    int i = 0;
    while (i < size - 1) {
        int c = TextGetc(f);
        if (c == EOF)
            break;
        buf[i++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    // Nothing read means the end of the text, as with fgets; a line cut short by size still
    // returns what fit, without its '\n'.
    if (i == 0)
        return nullptr;
    buf[i] = 0;
    return buf;
}

}  // namespace plat
