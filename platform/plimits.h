// The process's limit on open files: every scale of a broadcast takes one
// (its socket or its port), so a list is as long as this limit allows.
#pragma once
#include <string>

namespace plat {

// Raises the soft limit on open files to the hard limit, so that a list is
// limited by the machine rather than by a default. Where that is refused,
// nothing changes.
void RaiseOpenFileLimit();
// Words that name the limit for a failure that ran out of open files
// (EMFILE): "(this process may have N open files)"; empty for any other
// error.
std::string OpenFileLimitText(int error);

}  // namespace plat
