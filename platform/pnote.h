// Why a step failed, told in one line of plain English to a person at a
// terminal: noted where the cause is known (a file's name and the reason it
// did not open, the address that refused a connection, how long a scale kept
// silent) and taken by the report for its next error line. Nothing noted here
// goes into a file.
#pragma once
#include <string>

namespace plat {

// Notes the cause (printf format), in place of any cause noted before.
void NoteFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The cause noted last, which is then forgotten; empty when there is none.
std::string TakeFailureNote();
// Forgets the cause noted last.
void ClearFailureNote();

// A character as a cause shows it: 'x', "a blank", "the byte 0x0D".
std::string ShownChar(char c);

}  // namespace plat
