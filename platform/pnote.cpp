#include "platform/pnote.h"
#include "platform/textfile.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace plat {
namespace {

std::mutex noteLock;
std::string note;
bool fileLeft = false;  // the note tells of a file left other than it was

}  // namespace

namespace {

// Notes the text: after a note of a file left not yet taken (joined), where
// it tells of one too, else in place of what was noted.
void Note(std::string text, bool left) {
    std::lock_guard<std::mutex> hold(noteLock);
    if (left && fileLeft && !note.empty())
        note += "; " + text;
    else
        note.swap(text);
    fileLeft = left;
}

}  // namespace

void NoteFailure(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text;
    FormatText(text, format, ap);
    va_end(ap);
    Note(std::move(text), false);
}

void NoteFileLeft(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text;
    FormatText(text, format, ap);
    va_end(ap);
    Note(std::move(text), true);
}

bool FileLeftNoted() {
    std::lock_guard<std::mutex> hold(noteLock);
    return fileLeft;
}

std::string TakeFailureNote() {
    std::lock_guard<std::mutex> hold(noteLock);
    std::string taken;
    taken.swap(note);
    fileLeft = false;
    return taken;
}

void ClearFailureNote() {
    std::lock_guard<std::mutex> hold(noteLock);
    // A file left other than it was is told with the next error line,
    // whatever it is.
    if (!fileLeft)
        note.clear();
}

}  // namespace plat
