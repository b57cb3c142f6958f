// A test that interrupts work in its own process: the process takes the
// ending signals as the programs do (their owner is started before main, so
// before any thread of the test), and a signal is sent to the process, as a
// shell or a terminal sends it, never to one thread.
#pragma once
#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/pinterrupt.h"
#include "platform/psignals.h"

inline const bool kEndingSignalsTaken = plat::TakeEndingSignals();

// Sends the signal to this process as a program does (kill), and has it
// decided on before this returns.
inline void SendToSelf(int sig) {
    kill(getpid(), sig);
    plat::SettleEndingSignals();
}

// The same as the kernel sends a terminal's Ctrl+C (a process may say so
// of a signal to itself).
inline void SendFromTerminal(int sig) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = sig;
    info.si_code = SI_KERNEL;
    syscall(SYS_rt_sigqueueinfo, getpid(), sig, &info);
    plat::SettleEndingSignals();
}

// While one lives, an interrupt that the test takes does not end the test's
// process a moment later (as it ends a program whose run owes nothing); at
// its end the interrupt is forgotten, as a new run forgets it.
class InterruptedInProcess {
public:
    InterruptedInProcess() = default;
    ~InterruptedInProcess() { plat::InterruptScope forget; }
    InterruptedInProcess(const InterruptedInProcess&) = delete;
    InterruptedInProcess& operator=(const InterruptedInProcess&) = delete;

private:
    plat::OwedWork owed;
};
