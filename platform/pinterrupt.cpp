#include "platform/pinterrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include "platform/pfile.h"
#include "platform/pthread.h"
#include "platform/ptime.h"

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

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free &&
                  std::atomic<const char*>::is_always_lock_free,
              "the handler needs flags without a lock");

// Written only while the handler is not planted, read by it: what each
// signal did before, whether the handler was planted over it, and the pipe
// through which the handler wakes the watcher.
struct sigaction before[kSignalCount];
bool planted[kSignalCount];
int wakePipe[2] = {-1, -1};

// Set by the handler: the signal of the interrupt taken, and when it came
// (the monotonic clock's milliseconds).
std::atomic<int> taken{0};
std::atomic<uint32_t> takenAt{0};
// Whether the interrupt taken was sent by the terminal (a key press).
std::atomic<bool> takenFromTerminal{false};
// The line written when an interrupt is taken, or null.
std::atomic<const char*> notice{nullptr};
// Depth of the arming and of the shields; written by the thread that arms.
std::atomic<int> armed{0};
std::atomic<int> shields{0};
Thread watcher;

const char kWakeByte = 'w';
const char kQuitByte = 'q';

// Whether the signal was sent by the kernel for a terminal (a key such as
// Ctrl+C, or a hang-up), rather than by a program (kill, a shell, timeout).
bool FromTerminal(const siginfo_t* info) { return info && info->si_code == SI_KERNEL; }

// A signal after the first interrupt: whether it asks for the end at once,
// or is the first one delivered again.
bool Insists(int sig, bool fromTerminal, uint32_t now) {
    if (sig == SIGHUP)
        return false;
    if (sig != taken.load())
        return true;
    // A key press reaches each process once: the terminal's second is a
    // person's second, however soon it comes.
    if (fromTerminal && takenFromTerminal.load())
        return true;
    return now - takenAt.load() >= kSameInterruptMs;
}

// The handler runs on the thread that armed (every other thread blocks these
// signals), with all three blocked: its runs never overlap.
void OnInterrupt(int sig, siginfo_t* info, void*) {
    const int saved = errno;
    // The tick reads the monotonic clock (or a test's atomic one): a
    // handler may read it.
    const uint32_t now = GetTickCount();
    const bool fromTerminal = FromTerminal(info);
    int none = 0;
    if (taken.compare_exchange_strong(none, sig)) {
        takenAt.store(now);
        takenFromTerminal.store(fromTerminal);
        if (wakePipe[1] >= 0) {
            ssize_t ignored = write(wakePipe[1], &kWakeByte, 1);
            (void)ignored;
        }
    } else if (Insists(sig, fromTerminal, now)) {
        // What was there before ends the process, once this handler has
        // returned.
        for (int i = 0; i < kSignalCount; ++i)
            if (kSignals[i] == sig)
                sigaction(sig, &before[i], nullptr);
        raise(sig);
    }
    errno = saved;
}

// Writes the notice on a thread of its own that nobody waits for: standard
// error may be a pipe that nobody reads or a terminal whose output is
// stopped (Ctrl+S), and then the write never ends. The notice is lost then,
// and neither the run nor its end waits for it. The thread takes no signal
// (SIGPIPE of a pipe whose reader is gone included: the write fails).
void* WriteNotice(void* line) {
    const char* text = static_cast<const char*>(line);
    WriteAll(STDERR_FILENO, text, std::strlen(text));
    return nullptr;
}

void TellNotice(const char* line) {
    sigset_t all, mask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &mask);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_t thread;
        if (pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0)
            pthread_create(&thread, &attributes, WriteNotice, const_cast<char*>(line));
        pthread_attr_destroy(&attributes);
    }
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

// The watcher's thread: the handler's byte, sent for the interrupt taken,
// wakes the waits and has the notice told.
void Watch(void*) {
    for (;;) {
        char byte = 0;
        const ssize_t n = read(wakePipe[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || byte == kQuitByte)
            return;
        InterruptWakes::CallAll();
        if (const char* line = notice.load())
            TellNotice(line);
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

// The handling in place before the arming, back where the handler was
// planted.
void PutBackHandling() {
    for (int i = 0; i < kSignalCount; ++i) {
        if (planted[i])
            sigaction(kSignals[i], &before[i], nullptr);
        planted[i] = false;
    }
}

// The three signals held back on the calling thread for a scope: the
// handling is changed while no handler runs.
class HeldBack {
public:
    HeldBack() {
        sigset_t set;
        AddSignals(set);
        pthread_sigmask(SIG_BLOCK, &set, &mask);
    }
    ~HeldBack() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }

private:
    sigset_t mask;
};

}  // namespace

const char* ArmInterrupts(const char* line) {
    const char* outer = notice.load();
    if (armed.load() > 0) {
        armed.fetch_add(1);
        if (line)
            notice.store(line);
        return outer;
    }
    HeldBack held;
    taken.store(0);
    takenFromTerminal.store(false);
    shields.store(0);
    notice.store(line);
    // Without the watcher the waits still end, at their time-outs.
    if (pipe2(wakePipe, O_CLOEXEC) != 0) {
        wakePipe[0] = wakePipe[1] = -1;
    } else if (fcntl(wakePipe[1], F_SETFL, O_NONBLOCK) != 0 || !watcher.Start(Watch, nullptr)) {
        ClosePipe();
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = OnInterrupt;
    AddSignals(sa.sa_mask);
    // The program goes on after the handler: the calls that it cut short
    // start again, as if nothing had come. A wait that must end looks at the
    // flag (poll is never restarted; condition waits are woken).
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction now;
        if (sigaction(kSignals[i], nullptr, &now) != 0)
            continue;
        // Still planted after the interrupt of an earlier run: what was
        // there before it is kept.
        if (planted[i] && (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == OnInterrupt)
            continue;
        before[i] = now;
        planted[i] = false;
        if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN)
            continue;
        planted[i] = sigaction(kSignals[i], &sa, nullptr) == 0;
    }
    armed.store(1);
    return nullptr;
}

void DisarmInterrupts(const char* outerNotice) {
    if (armed.load() == 0)
        return;
    if (armed.fetch_sub(1) > 1) {
        notice.store(outerNotice);
        return;
    }
    {
        HeldBack held;
        // After an interrupt the same one may still come again, until the
        // program has ended by it: the handler stays until EndByInterrupt,
        // so that it does not end the program before its report does, while
        // any other signal still ends it at once.
        if (taken.load() == 0)
            PutBackHandling();
        notice.store(nullptr);
    }
    if (wakePipe[1] >= 0) {
        ssize_t ignored = write(wakePipe[1], &kQuitByte, 1);
        (void)ignored;
        watcher.Join();
        ClosePipe();
    }
}

int InterruptPending() { return armed.load() > 0 && shields.load() == 0 ? taken.load() : 0; }

int InterruptTaken() { return taken.load(); }

InterruptShield::InterruptShield() { shields.fetch_add(1); }

InterruptShield::~InterruptShield() { shields.fetch_sub(1); }

void EndByInterrupt() {
    const int sig = taken.load();
    if (sig == 0 || armed.load() > 0)
        return;
    std::fflush(nullptr);
    {
        HeldBack held;
        PutBackHandling();
        // Delivered once the signals are no longer held back, through the
        // handling put back.
        raise(sig);
    }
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
    if (InterruptPending() != 0) {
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
