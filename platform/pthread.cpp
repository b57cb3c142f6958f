#include "platform/pthread.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

#include "platform/psignals.h"

namespace plat {

int Thread::Start(void (*fn)(void*), void* arg) {
    if (worker.joinable())
        return 0;
    // A link's thread takes no signal that ends or stops the program: the
    // ending signals are the owner's (psignals.h), and the stop signals'
    // handler (a terminal to put back) runs on the thread that runs the
    // program. The new thread starts with them blocked.
    sigset_t blocked, before;
    sigemptyset(&blocked);
    AddEndingSignals(blocked);
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU})
        sigaddset(&blocked, sig);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    // std::thread reports a failed start only by throwing; turn that into a
    // result code here so that the links stay free of exceptions.
    int started = 1;
    try {
        worker = std::thread(fn, arg);
    } catch (const std::system_error&) {
        started = 0;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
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
