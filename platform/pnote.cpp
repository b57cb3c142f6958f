#include "platform/pnote.h"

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
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        std::vector<char> buffer(static_cast<size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, ap);
        text.assign(buffer.data(), static_cast<size_t>(n));
    }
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
