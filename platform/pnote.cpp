#include "platform/pnote.h"
#include "platform/textfile.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace plat {
namespace {

std::mutex noteLock;
std::string note;

}  // namespace

void NoteFailure(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text;
    FormatText(text, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> hold(noteLock);
    note.swap(text);
}

std::string TakeFailureNote() {
    std::lock_guard<std::mutex> hold(noteLock);
    std::string taken;
    taken.swap(note);
    return taken;
}

void ClearFailureNote() {
    std::lock_guard<std::mutex> hold(noteLock);
    note.clear();
}

std::string ShownChar(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == ' ')
        return "a blank";
    if (u < 0x20 || u == 0x7F) {
        char hex[24];
        std::snprintf(hex, sizeof hex, "the byte 0x%02X", u);
        return hex;
    }
    return std::string("'") + c + "'";
}

}  // namespace plat
