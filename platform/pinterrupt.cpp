#include "platform/pinterrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include "platform/pthread.h"

namespace plat {

// The wakes of the waits under way.
struct InterruptWakes {
    static std::mutex lock;
    static InterruptWake* head;
    static void CallAll() {
        std::lock_guard<std::mutex> hold(lock);
        for (InterruptWake* w = head; w; w = w->next)
            w->wake(w->arg);
    }
};

std::mutex InterruptWakes::lock;
InterruptWake* InterruptWakes::head = nullptr;

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs flags without a lock");

// Written only while the handler is not planted, read by it: what each
// signal did before, whether the handler was planted over it, and the pipe
// through which the handler wakes the watcher.
struct sigaction before[kSignalCount];
bool planted[kSignalCount];
int wakePipe[2] = {-1, -1};

std::atomic<int> taken{0};
std::atomic<int> pending{0};
// Depth of the arming; written by the thread that arms.
std::atomic<int> armed{0};
Thread watcher;

const char kWakeByte = 'w';
const char kQuitByte = 'q';

void OnInterrupt(int sig) {
    const int saved = errno;
    int none = 0;
    if (taken.compare_exchange_strong(none, sig)) {
        pending.store(sig);
        if (wakePipe[1] >= 0) {
            ssize_t ignored = write(wakePipe[1], &kWakeByte, 1);
            (void)ignored;
        }
    } else {
        // A second one: what was there before ends the process, once this
        // handler has returned.
        for (int i = 0; i < kSignalCount; ++i)
            if (kSignals[i] == sig)
                sigaction(sig, &before[i], nullptr);
        raise(sig);
    }
    errno = saved;
}

// The watcher's thread: each byte of the handler wakes the waits.
void Watch(void*) {
    for (;;) {
        char byte = 0;
        const ssize_t n = read(wakePipe[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || byte == kQuitByte)
            return;
        InterruptWakes::CallAll();
    }
}

void ClosePipe() {
    for (int& fd : wakePipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void AddSignals(sigset_t& set) {
    sigemptyset(&set);
    for (int sig : kSignals)
        sigaddset(&set, sig);
}

}  // namespace

void ArmInterrupts() {
    if (armed.load() > 0) {
        armed.fetch_add(1);
        return;
    }
    taken.store(0);
    pending.store(0);
    // Without the watcher the waits still end, at their time-outs.
    if (pipe2(wakePipe, O_CLOEXEC) != 0) {
        wakePipe[0] = wakePipe[1] = -1;
    } else if (fcntl(wakePipe[1], F_SETFL, O_NONBLOCK) != 0 || !watcher.Start(Watch, nullptr)) {
        ClosePipe();
    }
    struct sigaction sa;
    sa.sa_handler = OnInterrupt;
    AddSignals(sa.sa_mask);
    // The program goes on after the handler: the calls that it cut short
    // start again, as if nothing had come. A wait that must end looks at the
    // flag (poll is never restarted; condition waits are woken).
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) {
        planted[i] = false;
        if (sigaction(kSignals[i], nullptr, &before[i]) != 0 ||
            (!(before[i].sa_flags & SA_SIGINFO) && before[i].sa_handler == SIG_IGN))
            continue;
        planted[i] = sigaction(kSignals[i], &sa, nullptr) == 0;
    }
    armed.store(1);
}

void DisarmInterrupts() {
    if (armed.load() == 0 || armed.fetch_sub(1) > 1)
        return;
    for (int i = 0; i < kSignalCount; ++i) {
        if (planted[i])
            sigaction(kSignals[i], &before[i], nullptr);
        planted[i] = false;
    }
    pending.store(0);
    if (wakePipe[1] >= 0) {
        ssize_t ignored = write(wakePipe[1], &kQuitByte, 1);
        (void)ignored;
        watcher.Join();
        ClosePipe();
    }
}

int InterruptPending() { return pending.load(); }

void InterruptServed() { pending.store(0); }

int InterruptTaken() { return taken.load(); }

void EndByInterrupt() {
    const int sig = taken.load();
    if (sig == 0 || armed.load() > 0)
        return;
    std::fflush(nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    // The handler in place returned (or ignores it): the default action.
    signal(sig, SIG_DFL);
    raise(sig);
}

InterruptWake::InterruptWake(void (*wake)(void*), void* arg) : wake(wake), arg(arg) {
    if (armed.load() == 0)
        return;
    std::lock_guard<std::mutex> hold(InterruptWakes::lock);
    next = InterruptWakes::head;
    if (next)
        next->prev = this;
    InterruptWakes::head = this;
    listed = true;
}

InterruptWake::~InterruptWake() {
    if (!listed)
        return;
    std::lock_guard<std::mutex> hold(InterruptWakes::lock);
    if (prev)
        prev->next = next;
    else
        InterruptWakes::head = next;
    if (next)
        next->prev = prev;
}

int PollUnlessInterrupted(struct pollfd* fds, nfds_t count, int timeoutMs) {
    // The signals are held back from the look at the flag until the wait
    // has begun, so that one that comes in between still ends the wait.
    sigset_t signals, mask;
    AddSignals(signals);
    pthread_sigmask(SIG_BLOCK, &signals, &mask);
    int r;
    if (pending.load() != 0) {
        r = -1;
        errno = EINTR;
    } else {
        timespec limit;
        limit.tv_sec = timeoutMs / 1000;
        limit.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
        r = ppoll(fds, count, timeoutMs < 0 ? nullptr : &limit, &mask);
    }
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    errno = error;
    return r;
}

}  // namespace plat
