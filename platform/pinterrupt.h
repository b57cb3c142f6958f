// Interrupts of a run that must be finished in order (a load): while the
// handling is armed, the first ending signal is the load's interrupt. It
// ends at once every wait that looks at it (a wait for a link's bytes, a
// connect), unless the work under way must be done whole (InterruptShield).
// The caller then finishes what must be finished and ends the process by the
// signal (EndByInterrupt). Which later signals are the same interrupt
// delivered again and which end the process at once, and what the program
// gets to finish, is the policy of the owner of the ending signals
// (psignals.h), which implements these calls.
#pragma once
#include <poll.h>
#include <cstdint>
#include <cstdio>

#include "platform/psignals.h"

namespace plat {

// Arms the handling for the run (on the thread that runs the work). Nested arming counts:
// only the outermost disarming takes the handling away. A new outermost
// arming forgets an interrupt taken before it. notice, when given, is a line
// (with its line end) that is written to standard error when an interrupt is
// taken while this arming lives, so that the person who sent it knows what
// the program still does. It is written on a thread of its own that nothing
// waits for: a standard error that takes nothing (a pipe whose reader is
// gone, or that nobody reads, a stopped terminal) loses it, and that holds
// up nothing. It must outlive the arming. Returns the notice in effect
// before, for the disarming to put back.
const char* ArmInterrupts(const char* notice = nullptr);
void DisarmInterrupts(const char* outerNotice = nullptr);

// The armed handling for the lifetime of a scope.
class InterruptScope {
public:
    explicit InterruptScope(const char* notice = nullptr) : outerNotice(ArmInterrupts(notice)) {}
    ~InterruptScope() { DisarmInterrupts(outerNotice); }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    const char* outerNotice;
};

// The signal of a taken interrupt while the work under way may be cut
// short by it (armed, and no InterruptShield lives), else 0.
int InterruptPending();
// The signal taken since the last arming, else 0.
int InterruptTaken();

// While one lives, the work under way is done whole: an interrupt taken
// before or meanwhile cuts no wait (InterruptPending is 0), and only decides
// how the program ends. They nest; made and let go on the thread that armed.
class InterruptShield {
public:
    InterruptShield();
    ~InterruptShield();
    InterruptShield(const InterruptShield&) = delete;
    InterruptShield& operator=(const InterruptShield&) = delete;
};
// When an interrupt was taken and the handling is no longer armed: flushes
// the standard streams and ends the process by that signal (EndBySignal);
// else nothing.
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
// before it begins or is taken while it waits (at most 7 handles).
int PollUnlessInterrupted(struct pollfd* fds, nfds_t count, int timeoutMs);

// Opens a file to be read as a stream whose waits the load's interrupt
// ends: a read (a FIFO's wait for its writer and its bytes included) that is
// to wait, or that comes, while an interrupt is pending fails (EINTR), and
// the stream reads as ended there. Null (errno) when the file cannot be
// opened, or is a folder (EISDIR).
FILE* OpenReadUntilInterrupted(const char* path);

}  // namespace plat
