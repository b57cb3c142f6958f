#include "platform/pthread.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/psignals.h"

namespace plat {

void* Thread::Run(void* self) {
    // Nothing here takes memory or gives it back: a thread that never does
    // gets no memory arena of the C library's (64 MB of address space each).
    const Thread* thread = static_cast<const Thread*>(self);
    thread->fn(thread->arg);
    return nullptr;
}

int Thread::Start(void (*fn)(void*), void* arg) {
    if (started)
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
    this->fn = fn;
    this->arg = arg;
    pthread_attr_t attr;
    bool made = false;
    if (pthread_attr_init(&attr) == 0) {
        pthread_attr_setstacksize(&attr, kLinkThreadStack);
        made = pthread_create(&worker, &attr, Run, this) == 0;
        pthread_attr_destroy(&attr);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    started = made;
    return made ? 1 : 0;
}

void Thread::Join() {
    if (!started)
        return;
    pthread_join(worker, nullptr);
    started = false;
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
