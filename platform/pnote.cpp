#include "platform/pnote.h"
#include "platform/console.h"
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
std::string waitSubject;  // guarded by noteLock, as is waitTold
bool waitTold = false;

// Notes the text. A note of a file left other than it was, not yet taken,
// is never lost: a cause noted after it goes before it, another such note
// after it.
void Note(std::string text, bool left) {
    std::lock_guard<std::mutex> hold(noteLock);
    if (fileLeft && !note.empty())
        note = left ? note + "; " + text : text + "; " + note;
    else
        note.swap(text);
    fileLeft = fileLeft || left;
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

void SetWaitSubject(const std::string& subject) {
    std::lock_guard<std::mutex> hold(noteLock);
    waitSubject = subject;
    waitTold = false;
}

void TellWaitGoesOn(const char* format, ...) {
    {
        std::lock_guard<std::mutex> hold(noteLock);
        if (waitSubject.empty() || waitTold)
            return;
        waitTold = true;
    }
    if (!StreamIsTerminal(stderr))
        return;
    va_list ap;
    va_start(ap, format);
    std::string text;
    FormatText(text, format, ap);
    va_end(ap);
    std::string subject;
    {
        std::lock_guard<std::mutex> hold(noteLock);
        subject = waitSubject;
    }
    const std::string line = TerminalPlainText(subject + ": " + text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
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
