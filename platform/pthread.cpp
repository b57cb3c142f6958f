#include "platform/pthread.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace plat {

int Thread::Start(void (*fn)(void*), void* arg) {
    if (worker.joinable())
        return 0;
    // std::thread reports a failed start only by throwing; turn that into a
    // result code here so that the links stay free of exceptions.
    try {
        worker = std::thread(fn, arg);
    } catch (const std::system_error&) {
        return 0;
    }
    return 1;
}

void Thread::Join() {
    if (worker.joinable())
        worker.join();
}

// Linux keeps a nice value per thread; a lower value is a higher priority.
// Lowering it needs a privilege that most processes lack: then nothing changes.
int RaiseThreadPriority(int& saved) {
    const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0)
        return 0;
    if (setpriority(PRIO_PROCESS, tid, current - 2) != 0)
        return 0;
    saved = current;
    return 1;
}

void RestoreThreadPriority(int saved) {
    const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, tid, saved);
}

}  // namespace plat
