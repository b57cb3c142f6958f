// Interrupts of a run that must be finished in order: while the handling is
// armed, SIGINT, SIGTERM and SIGHUP do not end the process at once. The
// first one is taken: it is kept as pending, which ends at once every wait
// that looks at it (a wait for a link's bytes, a connect), until the work
// that was under way when it came has ended and is marked served. The caller
// then finishes what must be finished and ends the process by the signal
// (EndByInterrupt). A second one ends the process at once, as the handling
// in place before the arming would have.
//
// A signal that the process ignores stays ignored. The handler in place
// before the arming (a terminal to put back, a file to remove) is put back
// when the handling is disarmed, and is what ends the process then; handlers
// planted while it is armed must be taken away before it is disarmed.
#pragma once
#include <poll.h>

namespace plat {

// Arms the handling on the calling thread's behalf (the thread that runs the
// work; the links' threads leave these signals to it). Nested arming counts:
// only the outermost disarming takes the handling away. A new arming
// forgets an interrupt taken before it.
void ArmInterrupts();
void DisarmInterrupts();

// The armed handling for the lifetime of a scope.
class InterruptScope {
public:
    InterruptScope() { ArmInterrupts(); }
    ~InterruptScope() { DisarmInterrupts(); }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

// The signal of a taken interrupt that has not been served, else 0.
int InterruptPending();
// The work that was under way when the interrupt came has ended: later
// waits run their full time.
void InterruptServed();
// The signal taken since the last arming (served or not), else 0.
int InterruptTaken();
// When an interrupt was taken and the handling is no longer armed: flushes
// the standard streams and ends the process by that signal, through the
// handler in place (which ends it by the signal's default action); else
// nothing.
void EndByInterrupt();

// While one lives (and the handling is armed), a taken interrupt calls
// wake(arg) on a thread of its own, so that a wait on a condition variable
// whose predicate looks at InterruptPending ends at once: a signal handler
// cannot wake such a wait itself. The waiter makes it before it takes the
// lock of its wait and lets it go after it has let go of that lock, so that
// wake may take it; once the destructor has returned, wake is not called.
class InterruptWake {
public:
    InterruptWake(void (*wake)(void*), void* arg);
    ~InterruptWake();

private:
    void (*wake)(void*);
    void* arg;
    bool listed = false;
    InterruptWake* next = nullptr;
    InterruptWake* prev = nullptr;
    friend struct InterruptWakes;

    InterruptWake(const InterruptWake&) = delete;
    InterruptWake& operator=(const InterruptWake&) = delete;
};

// poll() that gives up with -1 and errno EINTR when an interrupt is pending
// before it begins or is taken while it waits.
int PollUnlessInterrupted(struct pollfd* fds, nfds_t count, int timeoutMs);

}  // namespace plat
