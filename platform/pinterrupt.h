// Interrupts of a run that must be finished in order: while the handling is
// armed, SIGINT, SIGTERM and SIGHUP do not end the process at once. The
// first one is taken: it ends at once every wait that looks at it (a wait
// for a link's bytes, a connect), unless the work under way must be done
// whole (InterruptShield). The caller then finishes what must be finished
// and ends the process by the signal (EndByInterrupt).
//
// One interrupt may reach the process more than once: a shell or a program
// such as timeout passes a signal on to the program and then to its whole
// process group, a wrapper passes on a Ctrl+C that the terminal also sent to
// the program, and a terminal that closes sends its hang-up to the shell,
// which passes it on, and to the group in the foreground. So the same signal
// again within a moment of the first (kSameInterruptMs) is the same
// interrupt, and a hang-up never ends the process at once: the terminal is
// gone, and nobody insists. But a key press reaches each process once: a
// Ctrl+C that the terminal sends after an earlier one from the terminal is a
// person's second, however soon it comes. (A copy sent by a program within
// the moment after the terminal's first is the same interrupt.) Any other
// signal, later or of another kind (a later kill), ends the process at once,
// as the handling in place before the arming would have.
//
// A signal that the process ignores stays ignored. The handler in place
// before the arming (a terminal to put back, a file to remove) is put back
// when the handling is disarmed, and is what ends the process then; handlers
// planted while it is armed must be taken away before it is disarmed. After
// a run that took an interrupt, the handling stays until EndByInterrupt, so
// that the interrupt delivered again does not end the process before its
// report is written, while another one still ends it at once: no signal is
// ever held back, so nothing that the program writes meanwhile (to a
// terminal whose output is stopped, a full pipe) can keep it from ending.
#pragma once
#include <poll.h>
#include <cstdint>

namespace plat {

// How long after an interrupt the same signal counts as that interrupt
// delivered again, in milliseconds.
constexpr uint32_t kSameInterruptMs = 500;

// Arms the handling on the calling thread's behalf (the thread that runs the
// work; the links' threads leave these signals to it). Nested arming counts:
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
// the standard streams and ends the process by that signal, through the
// handler in place before the arming (which ends it by the signal's default
// action); else nothing.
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
