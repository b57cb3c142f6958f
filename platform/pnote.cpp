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

}  // namespace plat
