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

// Every deadline of the owner is a tick of the program's clock
// (GetTickCount, which a test may set), compared so that a wrap of the
// count does no harm.
using Tick = uint32_t;
inline bool Due(Tick now, Tick at) { return static_cast<int32_t>(now - at) >= 0; }

// The first ending signal taken, when it came and whether the terminal
// sent it; read without the lock.
extern std::atomic<int> takenSig;
extern std::atomic<Tick> takenAt;
extern std::atomic<bool> takenFromTerminal;
// The load's arming and shields.
extern std::atomic<int> armed;
extern std::atomic<int> shields;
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
    std::optional<Tick> endBy;
    // The write window: one at a time, on the writer's thread.
    int windowDepth = 0;  // 0: no window open
    pthread_t writer;
    // The window's request to give up (EndSignalCame), read by the writer
    // without the lock.
    std::atomic<bool> giveUp{false};
    bool committed = false;    // past its commit point: nothing asks it to give up
    bool askedMeanwhile = false;  // ... but a signal would have, since
    bool puttingBack = false;  // its file is being put back: nothing pokes it
    std::optional<Tick> askAt;     // asked to give up then, when still open
    std::optional<Tick> nextPoke;  // asked: poked again then
    int endAtClose = 0;            // the signal that ends the process when it closes
};

// Never destroyed: its thread uses it until the process ends.
Owner& TheOwner();

// What is to be done once the owner's lock is let go: the wakes of the
// waits under way called, the notice written.
struct Afterwards {
    bool wake = false;
    const char* notice = nullptr;
    // The process ends by this signal (EndBySignal); at once, without waiting
    // for the ending hooks already under way, where atOnce says so.
    int end = 0;
    bool atOnce = false;
};

// Takes and decides every ending signal that has come, with the owner's
// lock held all along; what it leaves to be done (the end of the process
// too) is carried out by CarryOut once the caller has let go of the lock.
Afterwards TakeWhatCame(Owner& o);
void CarryOut(const Afterwards& after);

// Calls the wakes of the waits under way (pinterrupt.h's InterruptWake).
void CallInterruptWakes();

}  // namespace owner
}  // namespace plat
