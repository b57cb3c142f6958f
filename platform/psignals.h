// The one owner of the ending signals: SIGINT, SIGTERM, SIGHUP and SIGQUIT.
//
// They are blocked in every thread from the start of main (TakeEndingSignals,
// before any thread starts, so that a thread that a library starts takes
// none of them), and one thread of their own reads them from a signalfd
// and decides what each one does. No handler is ever installed for them.
// What must be done before the process ends by one (a terminal put back, a
// new file removed) is an ending hook, run once, on the owner's side, before
// the process ends by the signal's default action. A signal that the process
// ignored when it started stays ignored. SIGPIPE, SIGXFSZ and the stop
// signals are left as they are.
//
// One rule: after the first ending signal, what the run owes is finished,
// and then the process ends by that signal; a second signal ends it at once.
// Owed are each scale's 'M' (OwedWork), the end line, the put-back of a
// write that the signal made give up (PutBack) or the removal of a new file
// beside the old one, and a report line that the signal cut. A write that
// does not give up is waited for, however long (the kernel holds the process
// in it either way), and then put back.
//
//   | when it comes                       | what it does                              | carried out by  |
//   |-------------------------------------|-------------------------------------------|-----------------|
//   | first, a load armed (pinterrupt.h), | the load's interrupt: every wait for a    | Decide          |
//   |   not a quit                        | scale ends; an open write window is asked |                 |
//   |                                     | to give up, and so is one opened while    |                 |
//   |                                     | scales are owed, after kSlowWriteMs       |                 |
//   |   ... while scales are owed         | nothing else ends the run                 | OwedWork        |
//   |   ... nothing owed (any more)       | kEndGraceMs to end by itself; then it     | OnTime          |
//   |                                     | ends at once, or as the write under way   |                 |
//   |                                     | (an owed line) is done                    |                 |
//   | first, no load armed, or a quit     | a write window open: it gives up, its     | EndAtClose      |
//   |                                     | file is put back, and the process ends    |                 |
//   |                                     | as the window closes; else it ends at once|                 |
//   | again within kSameInterruptMs, or   | the first one delivered again: nothing    | Insists         |
//   |   a hang-up                         |                                           |                 |
//   | any other after the first (the      | the end at once: a put-back or a write    | EndBySignal     |
//   |   terminal's second Ctrl+C too)     | under way is left as it stands            |                 |
//
// A write's commit point (CommitWrite: a new file's rename, the cut of a
// file written in place) divides it: a signal decided before it leaves the
// old file; one after it lets the write go through and the window's report
// line be written before the process ends. Every end by a signal runs the
// ending hooks first (given kHookMs at most: a hook that a file system holds
// ends nothing), then the signal's default action, which is how the
// process's parent learns why it ended. No program can end a wait that the
// kernel does not let a signal end (a hard network mount, a user-space file
// system that does not answer): there even SIGKILL waits.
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
// About a second: what a load gets to end by itself once nothing is owed
// any more.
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
// a run that looks at its interrupt next sees one that came before. Where
// one of them ends the process, it does not return.
void SettleEndingSignals();

// A cleanup that must run before the process ends by an ending signal. Run
// on a thread of the owner's, at most once, while the program's own threads
// may still run: it guards what it shares with them. Kept until the process
// ends: arg must live as long.
void AddEndingHook(void (*hook)(void*), void* arg);

// Ends the process by the signal: the ending hooks, then its default action.
// The hooks run each on a thread of its own, and are waited for kHookMs at
// most; an ending signal that comes meanwhile and asks for the end at once
// ends the process by EndNow.
[[noreturn]] void EndBySignal(int sig);
// Ends the process by the signal's default action now, whatever else runs.
[[noreturn]] void EndNow(int sig);

// For an ending hook, while it runs: whether the process ends in order, by
// the load's interrupt once the run had nothing owed left that it could
// finish itself (the end of its grace, a last write done), rather than by a
// second signal, a quit or a signal outside a load.
bool EndsInOrder();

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
// owner then pokes the writing thread with a signal of its own (which it
// unblocks, whatever mask the parent passed down), again and again while the
// write goes on, so that a write that waits for a file system that gives up
// on a signal returns; the writer then puts the file back (PutBack). Where
// the signal is to end the process, it ends when the outermost window
// closes. Windows nest; a window that a thread opens while another thread's
// is open is not watched, and never asked to give up.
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
// every later step of it but its put-back.
bool EndSignalCame();

// The commit point of the write in this thread's window: false (errno
// EINTR) when an ending signal has asked it to give up, and the old file is
// to stay; else true, and from then on nothing asks the window to give up:
// the write goes through, and a signal that is to end the process ends it
// when the outermost window closes. True outside a window.
bool CommitWrite();

// The write committed to (CommitWrite) did not go through after all (its
// rename was refused, its cut failed): the old file stays, and a signal
// that came since asks the window to give up after all.
void CommitFailed();

// While one lives, the writer puts its file back: the owner does not poke
// it, and EndSignalCame is false on its thread, so that nothing cuts the
// put-back short but a second signal, which ends the process.
class PutBack {
public:
    PutBack();
    ~PutBack();
    PutBack(const PutBack&) = delete;
    PutBack& operator=(const PutBack&) = delete;
};
// Whether a PutBack lives on this thread.
bool PuttingBack();

// A write that is owed whole once an ending signal has come (the end line of
// a load and the lines cut before it, a report line that tells what became
// of an edit): it is made as a put-back is, so that nothing but a second
// signal cuts it short, and it is tried again while its tries make progress.
using OwedWrite = PutBack;

}  // namespace plat
