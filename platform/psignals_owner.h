// What the owner of the ending signals (psignals.cpp) and the load's
// interrupt handling (pinterrupt.cpp) share: the owner's state, which the
// arming of a load changes under the owner's lock, and the interrupt taken.
// Only those two files include it.
#pragma once
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <optional>
#include <pthread.h>

namespace plat {
namespace owner {

using Clock = std::chrono::steady_clock;
using Moment = Clock::time_point;

// The first ending signal taken, when it came (the tick, which a test may
// set) and whether the terminal sent it; read without the lock.
extern std::atomic<int> takenSig;
extern std::atomic<uint32_t> takenAt;
extern std::atomic<bool> takenFromTerminal;
// The load's arming and shields, and the open window's request to give up.
extern std::atomic<int> armed;
extern std::atomic<int> shields;
extern std::atomic<bool> giveUp;
extern std::atomic<bool> ownerStarted;
// Readable once the load's interrupt is taken: ends a poll.
extern int interruptFd;

struct Owner {
    // Held while an ending signal is taken and decided on: whichever thread
    // takes it (the owner's, or one that settles them) decides alone.
    std::mutex lock;
    sigset_t taken;       // the ending signals that it takes
    int signals = -1;     // they are read here (signalfd)
    int wake = -1;        // ... and the owner woken here (eventfd)
    const char* notice = nullptr;
    int owed = 0;
    // Taken, nothing owed: when the run must have ended.
    std::optional<Moment> endBy;
    // The write window.
    int windowDepth = 0;  // 0: no window open
    pthread_t writer;
    std::optional<Moment> askAt;    // asked to give up then, when still open
    std::optional<Moment> nextPoke;  // asked: poked again then
    int endAtClose = 0;             // the signal that ends the process when it closes
    std::optional<Moment> hardEnd;  // ... or then, when it has not closed
};

// Never destroyed: its thread uses it until the process ends.
Owner& TheOwner();

// Takes and decides every ending signal that has come, with the owner's
// lock held (hold); what is to be done after is done with it let go.
void TakeWhatCame(Owner& o, std::unique_lock<std::mutex>& hold);

// Calls the wakes of the waits under way (pinterrupt.h's InterruptWake).
void CallInterruptWakes();

}  // namespace owner
}  // namespace plat
