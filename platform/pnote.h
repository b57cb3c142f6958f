// Why a step failed, told in one line of plain English to a person at a
// terminal: noted where the cause is known (a file's name and the reason it
// did not open, the address that refused a connection, how long a scale kept
// silent) and taken by the report for its next error line. Nothing noted here
// goes into a file.
#pragma once
#include <string>

namespace plat {

// Notes the cause (printf format), in place of any cause noted before (but
// a file left other than it was, NoteFileLeft, which it goes before).
void NoteFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Notes a file that a failed write left other than it was and that could
// not be put back (torn at a byte, a new file left beside the old one), as
// the cause of the failure: after any such note not yet taken (joined by
// "; "), in place of any other. A person must be told of it even where the
// run ends by a signal before its error line.
void NoteFileLeft(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Whether the cause noted last tells of a file left so (NoteFileLeft).
bool FileLeftNoted();
// The cause noted last, which is then forgotten; empty when there is none.
std::string TakeFailureNote();
// Forgets the cause noted last, unless it tells of a file left other than it
// was (NoteFileLeft): that goes with the next error line.
void ClearFailureNote();

// A character as a cause shows it: 'x', "a blank", "the byte 0x0D".
std::string ShownChar(char c);

// A wait that outlasts its first time-out is told to a person at a terminal
// (standard error) once, with what it waits for: the subject of the wait,
// set where a run starts ("prog: scale 1 at 127.0.0.1 port 4001, request
// 'Z'"), then what the waiting code says (printf format). Nothing is told
// without a subject (menus), nor to a pipe or a file, nor a second time
// for the same subject.
void SetWaitSubject(const std::string& subject);
void TellWaitGoesOn(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace plat
