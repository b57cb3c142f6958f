/*
 * Raises the soft open-file limit to the hard one, and words the soft limit for a failure that ran
 * out of open files.
 */
#include "platform/plimits.h"

#include <cerrno>
#include <cstdio>
#include <sys/resource.h>

namespace plat {

void RaiseOpenFileLimit() {
    struct rlimit limit;
    // Nothing to do when the limit cannot be read or the soft limit already equals the hard one.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        limit.rlim_cur = before;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string OpenFileLimitText(int error) {
    struct rlimit limit;
    // An unlimited soft limit has no count to tell, so it gives empty text too.
    if (error != EMFILE || getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::string();
    char text[80];
    // With a soft limit of 1024: " (this process may have 1024 open files)", its leading blank for
    // following a message.
    std::snprintf(text, sizeof text, " (this process may have %llu open files)",
                  static_cast<unsigned long long>(limit.rlim_cur));
    return text;
}

}  // namespace plat
