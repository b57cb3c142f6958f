// The owner of the ending signals (psignals.h). The load's interrupt
// handling that it decides for is in pinterrupt.cpp.
#include "platform/psignals.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/pfile.h"
#include "platform/psignals_owner.h"
#include "platform/ptime.h"

namespace plat {

void AddEndingSignals(sigset_t& set) {
    for (int sig : kEndingSignals)
        sigaddset(&set, sig);
}

namespace owner {

std::atomic<int> takenSig{0};
std::atomic<Tick> takenAt{0};
std::atomic<bool> takenFromTerminal{false};
std::atomic<int> armed{0};
std::atomic<int> shields{0};
std::atomic<bool> ownerStarted{false};
int interruptFd = -1;

Owner& TheOwner() {
    static Owner* owner = new Owner;
    return *owner;
}

}  // namespace owner

using namespace owner;

namespace {

// How often a window that is asked to give up is poked again: a write that
// began after the last poke, or that a file system started to hold after
// it, is reached by the next. Its put-back is never poked.
constexpr Tick kPokeEveryMs = 20;

// The write windows and put-backs open on this thread: only the thread that
// opened the watched window is asked to give up.
thread_local int windowsHere = 0;
// Set on a thread while it runs an ending hook.
thread_local bool inEndingHook = false;
thread_local int putBacksHere = 0;

// The owner pokes a writer with a signal of its own, whose handler does
// nothing and restarts nothing, so that a write that waits for a file system
// that gives up on a signal returns.
int PokeSignal() { return SIGRTMIN; }
void OnPoke(int) {}

// ---- ending hooks

// Set once the process ends by a signal (EndBySignal), before the hooks run.
std::atomic<bool> ending{false};
// Set under the owner's lock once an end is decided, before the lock is let
// go and the end made (EndBySignal): a window opened after it is not watched.
std::atomic<bool> endDecided{false};
// How it ends (EndsInOrder): set before the hooks run.
std::atomic<bool> inOrder{false};

struct Hook {
    void (*fn)(void*);
    void* arg;
};
constexpr int kMostHooks = 8;
std::mutex hooksLock;
Hook hooks[kMostHooks];
int hookCount = 0;

// One run of the hooks: each on a thread of its own, so that a hook that a
// file system holds holds no other; the process waits for them together.
struct HooksRun {
    std::atomic<int> left{0};
    int done = -1;  // an eventfd: a hook is over
};

struct HookJob {
    Hook hook;
    HooksRun* run;
};

void* RunHookThread(void* p) {
    HookJob* job = static_cast<HookJob*>(p);
    inEndingHook = true;
    job->hook.fn(job->hook.arg);
    HooksRun* run = job->run;
    delete job;
    run->left.fetch_sub(1);
    const uint64_t one = 1;
    ssize_t ignored = write(run->done, &one, sizeof one);
    (void)ignored;
    return nullptr;
}

// Starts a detached thread with every signal blocked; false when it could
// not be started.
bool StartDetached(void* (*fn)(void*), void* arg) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_attr_t attributes;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_t thread;
        started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                  pthread_create(&thread, &attributes, fn, arg) == 0;
        pthread_attr_destroy(&attributes);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

void TakeSignalsWhileEnding();

// Runs the hooks, each on a thread of its own, and waits for them kHookMs
// at most: a hook that a file system holds (a file to remove on a share
// that stopped answering) keeps nothing from ending. A hook whose thread
// cannot be started runs on this one, while the time lasts. Meanwhile an
// ending signal that comes is decided on: a second one ends the process at
// once.
void RunHooks() {
    Hook taken[kMostHooks];
    int count = 0;
    {
        std::lock_guard<std::mutex> hold(hooksLock);
        count = hookCount;
        for (int i = 0; i < count; ++i)
            taken[i] = hooks[i];
    }
    // Left to the threads that may still run when this gives up on them.
    HooksRun* run = new HooksRun;
    run->done = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const uint32_t until = RealTick() + kHookMs;
    auto timeLeft = [until] { return static_cast<int32_t>(until - RealTick()); };
    for (int i = 0; i < count; ++i) {
        run->left.fetch_add(1);
        HookJob* job = new HookJob{taken[i], run};
        if (run->done >= 0 && StartDetached(RunHookThread, job))
            continue;
        delete job;
        run->left.fetch_sub(1);
        if (timeLeft() > 0) {
            const bool before = inEndingHook;
            inEndingHook = true;
            taken[i].fn(taken[i].arg);
            inEndingHook = before;
        }
    }
    const int signals = TheOwner().signals;
    for (int left = timeLeft(); run->left.load() > 0 && left > 0; left = timeLeft()) {
        // The time left is read once: a negative one would make poll wait
        // without end.
        struct pollfd ready[2] = {{run->done, POLLIN, 0}, {signals, POLLIN, 0}};
        poll(ready, signals >= 0 ? 2 : 1, left);
        if (ready[0].revents != 0) {
            uint64_t n;
            ssize_t ignored = read(run->done, &n, sizeof n);
            (void)ignored;
        }
        if (ready[1].revents != 0)
            TakeSignalsWhileEnding();
    }
}

// ---- the notice

// Writes the notice on a thread of its own that nobody waits for: standard
// error may be a pipe that nobody reads or a terminal whose output is
// stopped (Ctrl+S), and then the write never ends. The notice is lost then.
// The thread takes no signal (SIGPIPE of a pipe whose reader is gone
// included: the write fails).
void* WriteNotice(void* line) {
    const char* text = static_cast<const char*>(line);
    WriteAll(STDERR_FILENO, text, std::strlen(text));
    return nullptr;
}

// ---- the policy

// Whether the signal was sent by the kernel for a terminal (a key such as
// Ctrl+C, or a hang-up), rather than by a program (kill, a shell, timeout).
bool FromTerminal(const siginfo_t& info) { return info.si_code == SI_KERNEL; }

// A signal after the first: whether it asks for the end at once, or is the
// first one delivered again. A shell or timeout passes a signal on to the
// program and then to its group, a wrapper passes on a Ctrl+C that the
// terminal also sent, and a terminal that closes sends its hang-up to the
// shell and to the group in the foreground. But a key press reaches each
// process once: the terminal's second Ctrl+C is a person's second.
bool Insists(int sig, bool fromTerminal, Tick now) {
    if (sig == SIGHUP)
        return false;
    if (sig != takenSig.load())
        return true;
    if (fromTerminal && takenFromTerminal.load())
        return true;
    return now - takenAt.load() >= kSameInterruptMs;
}

// Whether the open window's writer is poked: asked to give up, before its
// commit point, and not putting its file back.
bool Pokes(const Owner& o) { return o.windowDepth > 0 && o.giveUp.load() && !o.committed && !o.puttingBack; }

void Poke(Owner& o, Tick now) {
    pthread_kill(o.writer, PokeSignal());
    o.nextPoke = now + kPokeEveryMs;
}

// Asks the open window to give up, unless it is past its commit point.
void AskToGiveUp(Owner& o, Tick now) {
    if (o.committed) {
        o.askedMeanwhile = true;
        return;
    }
    o.giveUp.store(true);
    if (Pokes(o))
        Poke(o, now);
}

// Has the process end by the signal when the open window closes: its write
// gives up and its file is put back first, or, past its commit point, it
// goes through and is told of.
void EndAtClose(Owner& o, int sig, Tick now) {
    o.endAtClose = sig;
    AskToGiveUp(o, now);
}

void WakeOwner(Owner& o);

// Decides on the ending signal; the owner, which may be waiting for a time
// that no longer holds, looks at what changed afterwards.
Afterwards Decide(Owner& o, const siginfo_t& info) {
    WakeOwner(o);
    Afterwards after;
    const int sig = info.si_signo;
    const bool fromTerminal = FromTerminal(info);
    const Tick now = GetTickCount();
    if (takenSig.load() != 0) {
        // A second signal. A write that was to end the process by the first
        // signal when it was put back ends it by that signal now.
        if (Insists(sig, fromTerminal, now)) {
            inOrder.store(false);
            after.end = o.endAtClose != 0 ? o.endAtClose : sig;
            after.atOnce = true;
        }
        return after;
    }
    takenSig.store(sig);
    takenAt.store(now);
    takenFromTerminal.store(fromTerminal);
    // A quit is never the load's interrupt: it asks for the end at once.
    if (armed.load() > 0 && sig != SIGQUIT) {
        // The load's interrupt.
        if (interruptFd >= 0) {
            const uint64_t one = 1;
            ssize_t ignored = write(interruptFd, &one, sizeof one);
            (void)ignored;
        }
        after.wake = true;
        after.notice = o.notice;
        if (o.windowDepth > 0)
            AskToGiveUp(o, now);
        if (o.owed == 0)
            o.endBy = now + kEndGraceMs;
        return after;
    }
    if (o.windowDepth > 0) {
        EndAtClose(o, sig, now);
        return after;
    }
    after.end = sig;
    return after;
}

// Deadlines and pokes that are due; the signal that ends the process now,
// or 0.
int OnTime(Owner& o, Tick now) {
    if (o.askAt && Due(now, *o.askAt)) {
        o.askAt.reset();
        AskToGiveUp(o, now);
    }
    if (Pokes(o) && o.nextPoke && Due(now, *o.nextPoke))
        Poke(o, now);
    if (o.endBy && Due(now, *o.endBy)) {
        o.endBy.reset();
        inOrder.store(true);
        if (o.windowDepth == 0)
            return takenSig.load();
        // What the run writes now is owed (a report line, the end line):
        // it is waited for, and the process ends as it is done.
        o.endAtClose = takenSig.load();
    }
    return 0;
}

std::optional<Tick> NextDue(const Owner& o, Tick now) {
    std::optional<Tick> next;
    auto consider = [&next, now](const std::optional<Tick>& at) {
        if (at && (!next || static_cast<int32_t>(*at - now) < static_cast<int32_t>(*next - now)))
            next = at;
    };
    consider(o.askAt);
    if (Pokes(o))
        consider(o.nextPoke);
    consider(o.endBy);
    return next;
}

}  // namespace

Afterwards owner::TakeWhatCame(Owner& o) {
    Afterwards all;
    signalfd_siginfo info;
    while (read(o.signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        siginfo_t taken;
        std::memset(&taken, 0, sizeof taken);
        taken.si_signo = static_cast<int>(info.ssi_signo);
        taken.si_code = info.ssi_code;
        const Afterwards after = Decide(o, taken);
        all.wake = all.wake || after.wake;
        if (!all.notice)
            all.notice = after.notice;
        if (after.end != 0 && (all.end == 0 || after.atOnce)) {
            all.end = after.end;
            all.atOnce = all.atOnce || after.atOnce;
            endDecided.store(true);
        }
    }
    return all;
}

void owner::CarryOut(const Afterwards& after) {
    if (after.end != 0) {
        if (after.atOnce && ending.load())
            EndNow(after.end);
        EndBySignal(after.end);
    }
    if (after.wake)
        CallInterruptWakes();
    if (after.notice)
        StartDetached(WriteNotice, const_cast<char*>(after.notice));
}

namespace {

// While the hooks run: the ending signals that come are decided on too.
void TakeSignalsWhileEnding() {
    Owner& o = TheOwner();
    Afterwards after;
    {
        std::lock_guard<std::mutex> hold(o.lock);
        after = TakeWhatCame(o);
    }
    CarryOut(after);
}

}  // namespace

namespace {

void* OwnerThread(void*) {
    Owner& o = TheOwner();
    for (;;) {
        int waitMs = -1;
        int end = 0;
        {
            std::lock_guard<std::mutex> hold(o.lock);
            // The clock is read only while a deadline waits: a test's clock
            // need not outlive a run that has none.
            if (o.askAt || o.nextPoke || o.endBy) {
                const Tick now = GetTickCount();
                end = OnTime(o, now);
                if (end != 0)
                    endDecided.store(true);
                if (const std::optional<Tick> next = NextDue(o, now))
                    waitMs = Due(now, *next) ? 0 : static_cast<int>(*next - now);
            }
        }
        if (end != 0)
            EndBySignal(end);
        struct pollfd ready[2] = {{o.signals, POLLIN, 0}, {o.wake, POLLIN, 0}};
        poll(ready, 2, waitMs);
        if (ready[1].revents != 0) {
            uint64_t count;
            ssize_t ignored = read(o.wake, &count, sizeof count);
            (void)ignored;
        }
        Afterwards after;
        {
            std::lock_guard<std::mutex> hold(o.lock);
            after = TakeWhatCame(o);
        }
        CarryOut(after);
    }
    return nullptr;
}

// Has the owner look at what changed (a window, what is owed, a decision).
void WakeOwner(Owner& o) {
    if (o.wake >= 0) {
        const uint64_t one = 1;
        ssize_t ignored = write(o.wake, &one, sizeof one);
        (void)ignored;
    }
}

bool Ignored(int sig) {
    struct sigaction now;
    return sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN;
}

// Whether the calling thread holds the open window, which the owner watches.
bool Writing(const Owner& o) { return o.windowDepth > 0 && windowsHere > 0 && pthread_equal(o.writer, pthread_self()); }

}  // namespace

bool TakeEndingSignals() {
    Owner& o = TheOwner();
    std::lock_guard<std::mutex> hold(o.lock);
    if (ownerStarted.load())
        return true;
    struct sigaction poke;
    std::memset(&poke, 0, sizeof poke);
    poke.sa_handler = OnPoke;
    sigemptyset(&poke.sa_mask);
    if (sigaction(PokeSignal(), &poke, nullptr) != 0)
        return false;
    sigemptyset(&o.taken);
    for (int sig : kEndingSignals)
        if (!Ignored(sig))
            sigaddset(&o.taken, sig);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &o.taken, &before);
    o.signals = signalfd(-1, &o.taken, SFD_CLOEXEC | SFD_NONBLOCK);
    o.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    interruptFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The owner's thread holds back every signal: it reads its own.
    const bool started = o.signals >= 0 && o.wake >= 0 && StartDetached(OwnerThread, nullptr);
    if (!started) {
        for (int* fd : {&o.signals, &o.wake, &interruptFd}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return false;
    }
    // The poke reaches a writer whatever mask the parent passed down (a
    // mask goes through exec); the threads started later inherit that.
    sigset_t poked;
    sigemptyset(&poked);
    sigaddset(&poked, PokeSignal());
    pthread_sigmask(SIG_UNBLOCK, &poked, nullptr);
    ownerStarted.store(true);
    return true;
}

void SettleEndingSignals() {
    if (!ownerStarted.load())
        return;
    Owner& o = TheOwner();
    Afterwards after;
    {
        std::lock_guard<std::mutex> hold(o.lock);
        after = TakeWhatCame(o);
    }
    CarryOut(after);
    // An end that the owner took and decided on first is made by it: this
    // thread goes no further than it (a hook's thread goes on).
    if (endDecided.load() && !inEndingHook)
        for (;;)
            pause();
}

void AddEndingHook(void (*hook)(void*), void* arg) {
    std::lock_guard<std::mutex> hold(hooksLock);
    for (int i = 0; i < hookCount; ++i)
        if (hooks[i].fn == hook && hooks[i].arg == arg)
            return;
    if (hookCount < kMostHooks)
        hooks[hookCount++] = Hook{hook, arg};
}

void EndNow(int sig) {
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    // Sent to this thread, which holds it back, then let through: its
    // default action ends the process.
    syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), sig);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    for (;;)
        pause();
}

void EndBySignal(int sig) {
    if (!ending.exchange(true)) {
        RunHooks();
        EndNow(sig);
    }
    // Another thread ends the process.
    for (;;)
        pause();
}

bool EndsInOrder() { return inOrder.load(); }

OwedWork::OwedWork() {
    Owner& o = TheOwner();
    std::lock_guard<std::mutex> hold(o.lock);
    ++o.owed;
    o.endBy.reset();
}

OwedWork::~OwedWork() {
    Owner& o = TheOwner();
    std::lock_guard<std::mutex> hold(o.lock);
    if (--o.owed == 0 && takenSig.load() != 0) {
        o.endBy = GetTickCount() + kEndGraceMs;
        WakeOwner(o);
    }
}

namespace {

// A write window opened once the process is ending: an ending hook's goes
// on unwatched, as does one inside a window that this thread has open;
// any other thread waits here for the end, which another thread makes.
void WaitForTheEndUnlessHooked() {
    if (inEndingHook || windowsHere > 0)
        return;
    for (;;)
        pause();
}

}  // namespace

WriteWindow::WriteWindow() {
    // Once the process ends (or its end is decided), a window that an
    // ending hook opens is not watched: nothing would ask it to give up.
    // Any other thread begins no write then (one inside a window of its
    // own goes on with it): the process ends before it, so that a file is
    // never cut in the middle of a write that nothing could put back.
    if (!ownerStarted.load())
        return;
    if (ending.load() || endDecided.load()) {
        WaitForTheEndUnlessHooked();
        return;
    }
    const int saved = errno;
    Owner& o = TheOwner();
    Afterwards after;
    bool ended = false;
    {
        std::lock_guard<std::mutex> hold(o.lock);
        // Looked at again under the lock: an end that another thread began
        // since is waited for as well.
        ended = ending.load() || endDecided.load();
        // Where it is, this thread waits below, once the lock is let go.
        if (!ended) {
            // An ending signal that came before is decided first: outside a
            // load, no write begins after it.
            after = TakeWhatCame(o);
            if (o.windowDepth > 0) {
                // Another thread's window is open: this one is not watched.
                if (Writing(o)) {
                    ++o.windowDepth;
                    ++windowsHere;
                    watched = true;
                }
            } else {
                o.writer = pthread_self();
                o.windowDepth = 1;
                o.nextPoke.reset();
                o.endAtClose = 0;
                o.committed = false;
                o.askedMeanwhile = false;
                o.puttingBack = false;
                o.giveUp.store(false);
                // Opened after the load's interrupt while scales are owed: a
                // write that a file system holds is asked to give up a moment
                // later.
                if (armed.load() > 0 && takenSig.load() != 0 && o.owed > 0) {
                    o.askAt = GetTickCount() + kSlowWriteMs;
                    WakeOwner(o);
                }
                ++windowsHere;
                watched = true;
            }
        }
    }
    errno = saved;
    if (ended) {
        WaitForTheEndUnlessHooked();
        return;
    }
    CarryOut(after);
    errno = saved;
}

WriteWindow::~WriteWindow() {
    if (!watched)
        return;
    const int saved = errno;
    Owner& o = TheOwner();
    Afterwards after;
    int end = 0;
    {
        std::lock_guard<std::mutex> hold(o.lock);
        --windowsHere;
        if (o.windowDepth > 1) {
            --o.windowDepth;
            errno = saved;
            return;
        }
        // An ending signal that came while the window was open is decided
        // before it closes.
        after = TakeWhatCame(o);
        o.windowDepth = 0;
        o.askAt.reset();
        o.nextPoke.reset();
        o.committed = false;
        o.askedMeanwhile = false;
        o.puttingBack = false;
        o.giveUp.store(false);
        end = o.endAtClose;
    }
    CarryOut(after);
    // Nothing is flushed first: a stopped terminal could hold that for good.
    if (end != 0)
        EndBySignal(end);
    errno = saved;
}

bool EndSignalCame() { return windowsHere > 0 && putBacksHere == 0 && TheOwner().giveUp.load(); }

bool CommitWrite() {
    if (windowsHere == 0)
        return true;
    Owner& o = TheOwner();
    Afterwards after;
    bool commits;
    {
        std::lock_guard<std::mutex> hold(o.lock);
        after = TakeWhatCame(o);
        commits = !o.giveUp.load();
        if (commits && Writing(o))
            o.committed = true;
    }
    CarryOut(after);
    if (!commits)
        errno = EINTR;
    return commits;
}

void CommitFailed() {
    if (windowsHere == 0)
        return;
    Owner& o = TheOwner();
    std::lock_guard<std::mutex> hold(o.lock);
    if (!Writing(o) || !o.committed)
        return;
    o.committed = false;
    if (o.askedMeanwhile) {
        o.askedMeanwhile = false;
        AskToGiveUp(o, GetTickCount());
    }
}

PutBack::PutBack() {
    if (putBacksHere++ > 0 || windowsHere == 0)
        return;
    Owner& o = TheOwner();
    std::lock_guard<std::mutex> hold(o.lock);
    if (Writing(o))
        o.puttingBack = true;
}

PutBack::~PutBack() {
    if (--putBacksHere > 0 || windowsHere == 0)
        return;
    Owner& o = TheOwner();
    std::lock_guard<std::mutex> hold(o.lock);
    if (!Writing(o))
        return;
    o.puttingBack = false;
    // A sync that follows is reached by the pokes again.
    if (Pokes(o)) {
        o.nextPoke = GetTickCount() + kPokeEveryMs;
        WakeOwner(o);
    }
}

bool PuttingBack() { return putBacksHere > 0; }

}  // namespace plat
