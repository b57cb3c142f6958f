// The one owner of the ending signals: SIGINT, SIGTERM, SIGHUP and SIGQUIT.
//
// They are blocked in every thread from the start of main (TakeEndingSignals,
// before any thread starts, so that a thread that a library starts takes
// none of them), and one thread of their own takes them with sigwaitinfo and
// decides what each one does. No handler is ever installed for them. What
// must be done before the process ends by one (a terminal put back, a new
// file removed) is an ending hook, run once, on the owner's side, before the
// process ends by the signal's default action. A signal that the process
// ignored when it started stays ignored. SIGPIPE, SIGXFSZ and the stop
// signals are left as they are.
//
// The policy, for the first ending signal and for those after it:
//
//   | when it comes                          | what it does                                        |
//   |----------------------------------------|-----------------------------------------------------|
//   | a load is armed (pinterrupt.h), first  | the load's interrupt: every wait for a scale ends;   |
//   |   interrupt                            | a file write under way is asked to give up, and so  |
//   |                                        | is a later one still open after kSlowWriteMs; a     |
//   |                                        | report line so cut is written again later, in its   |
//   |                                        | place (a trace record so cut is left out)           |
//   |   ... while scales are owed (OwedWork) | nothing else ends the load: a write or read that a  |
//   |                                        | file system holds is waited for, however long       |
//   |   ... while nothing is owed (before    | the run has kEndGraceMs to reach its end, from the  |
//   |   the first 'E', after the last 'M')   | interrupt or from the end of what was owed; then a  |
//   |                                        | write under way is asked to give up and the process |
//   |                                        | ends by the signal                                  |
//   | after the interrupt: the same signal   | the same interrupt, delivered again: nothing        |
//   |   within kSameInterruptMs, or a hang-up|                                                     |
//   | after the interrupt: any other signal, | a second interrupt: the process ends at once, in    |
//   |   the same one later, the terminal's   | the middle of a write or read too (the default      |
//   |   second Ctrl+C however soon           | action ends the waits that a handler cannot)        |
//   | a quit (SIGQUIT), or no load armed:    |                                                     |
//   |   a write window open                  | the write is asked to give up, the file is put      |
//   |                                        | back, and the process ends by the signal when the   |
//   |                                        | window closes, or by the default action after       |
//   |                                        | kEndGraceMs                                         |
//   |   anything else                        | the process ends at once (a read that a file system |
//   |                                        | holds included)                                     |
//
// Every end by a signal runs the ending hooks first (given kHookMs at most:
// a hook that a file system holds ends nothing), then the signal's default
// action, which is how the process's parent learns why it ended.
#pragma once
#include <csignal>
#include <cstdint>

namespace plat {

// The ending signals, in one list.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Adds them to the set.
void AddEndingSignals(sigset_t& set);

// How long after an interrupt the same signal counts as that interrupt
// delivered again, in milliseconds.
constexpr uint32_t kSameInterruptMs = 500;
// About a second: what a run gets to end by itself once nothing holds it
// (nothing owed, or a write asked to give up) before the owner ends it.
constexpr uint32_t kEndGraceMs = 1000;
// How long the ending hooks may take together.
constexpr uint32_t kHookMs = 500;
// How long a write window may stay open, after an interrupt taken while
// scales are owed, before it is asked to give up.
constexpr uint32_t kSlowWriteMs = 50;

// Blocks the ending signals in the calling thread (the threads that it
// starts later inherit that) and starts the thread that takes them. Call it
// first in main, before any thread starts; later calls do nothing. False
// when that thread cannot be started: the signals then keep their default
// actions.
bool TakeEndingSignals();
// Has every ending signal that has come so far taken and decided on before
// it returns (on the calling thread, when the owner has not taken it yet):
// a run that looks at its interrupt next sees one that came before.
void SettleEndingSignals();

// A cleanup that must run before the process ends by an ending signal. Run
// on a thread of the owner's, at most once, while the program's own threads
// may still run: it guards what it shares with them. Kept until the process
// ends: arg must live as long.
void AddEndingHook(void (*hook)(void*), void* arg);

// Ends the process by the signal: the ending hooks, then its default action.
[[noreturn]] void EndBySignal(int sig);

// While one lives, the process owes its peers work that an interrupt must
// not cut short (a scale that was put into the broadcast state and must be
// taken out of it): after the load's interrupt, nothing but a second one
// ends the process. Made and let go on the thread that runs the load.
class OwedWork {
public:
    OwedWork();
    ~OwedWork();
    OwedWork(const OwedWork&) = delete;
    OwedWork& operator=(const OwedWork&) = delete;
};

// A write that must never be left half done (a file written over, a record
// appended), on the thread that writes. An ending signal that comes while it
// is open asks it to give up (EndSignalCame) as the policy above says: the
// owner then pokes the writing thread with a signal of its own, again and
// again while the window stays open, so that a write that waits for a file
// system that gives up on a signal returns; the writer then puts the file
// back. Where the signal is to end the process, it ends when the outermost
// window closes. Windows nest; the windows of a thread that opens one while
// another thread's is open are not watched.
class WriteWindow {
public:
    WriteWindow();
    ~WriteWindow();
    WriteWindow(const WriteWindow&) = delete;
    WriteWindow& operator=(const WriteWindow&) = delete;

private:
    bool watched = false;
};

// Whether the write window open on this thread is asked to give up: the
// write under way gives up then (WriteAll fails with EINTR), and so does
// every later step of it.
bool EndSignalCame();

}  // namespace plat
