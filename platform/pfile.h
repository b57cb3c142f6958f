// Plain file access for records appended by several programs in turn: open an
// existing file for this process alone, or open an output file, append,
// close; and a new file that is removed when the process is ended by a
// signal before it took another's place (preplace.h). The list's lock is in
// plock.h.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <string>
#include <sys/types.h>

#include "platform/psignals.h"

namespace plat {

// Opens an existing file for reading and writing, refusing it while another
// holder has it (an exclusive advisory lock); never creates it. Only a
// regular file that the name may lead to (OpenWrittenFile). The handle, or
// -1.
int OpenExistingExclusive(const char* path);
// Opens a file for writing at its end, creating it when missing; empty
// nonzero empties it first. Only a regular file that the name may lead to,
// or a new one (OpenWrittenFile). The handle, or -1 (errno tells why).
int OpenOutputFile(const char* path, int empty);
// The one rule for a step of a file's write (a write, a read of the old
// bytes, a reservation, a cut, a sync) that a signal cut short (EINTR) or
// that took only part of its bytes: whether it is tried again. A write goes
// on unless an ending signal has asked its window to give up
// (EndSignalCame); a put-back (PutBack) goes on while its tries make
// progress, and gives up after kMostIdleTries in a row that make none.
class StepTries {
public:
    static constexpr int kMostIdleTries = 16;
    // progressed: the last try moved some bytes.
    bool Again(bool progressed = false);

private:
    int idle = 0;
};

// Writes all n bytes at the handle's position; 1 when all were written, else
// 0 with errno telling why. *written, when asked, tells how many went out. A
// write cut short by a signal goes on as StepTries says; in a write window
// that an ending signal has asked to give up (EndSignalCame) nothing more is
// written: it fails with EINTR.
int WriteAll(int handle, const void* data, size_t n, size_t* written = nullptr);
// fsync, tried again as StepTries says; 0, or -1 (errno).
int SyncFile(int handle);
// ftruncate to the length, tried again as StepTries says; 0, or -1 (errno).
int CutFile(int handle, off_t length);
// Waits for the lock (LOCK_SH or LOCK_EX) on the open file; false (errno)
// when it is refused, or when the wait, cut short by a signal, is not tried
// again as StepTries says (EINTR: a window asked to give up).
bool LockFile(int handle, int kind);
// A file that a run keeps open for its appends, each a record or a block
// written in one write: each append takes the file's exclusive lock (where
// the file takes one) for that write alone and lets it go after, so that the
// appends of other programs come before or after it, never between. An
// append that failed, whatever it told, is cut back to where the file ended
// before (UndoableWrite), so that it never ends in part of it: the cut takes
// back these bytes alone, only while they are the file's end; one that
// cannot be made is noted (NoteFileLeft) with the file's name. In a file the
// write goes in a write window (WriteWindow); on a pipe or a device, which
// may wait for its reader, the bytes are written as they come and the ending
// signals end the process as ever.
class AppendingFile {
public:
    AppendingFile() {}
    ~AppendingFile() { Close(); }
    AppendingFile(const AppendingFile&) = delete;
    AppendingFile& operator=(const AppendingFile&) = delete;

    // Takes over the open handle (of OpenOutputFile, OpenExistingExclusive),
    // closing the one held before; a lock that the handle holds is let go.
    // name, where given, names the file where a cut back cannot be made.
    void Adopt(int handle, const char* name = nullptr);
    bool IsOpen() const { return fd >= 0; }
    // Appends the bytes at the file's end: 1, or 0 (errno). With wait
    // false, while another holds the file's lock nothing is written: 0 with
    // errno EWOULDBLOCK.
    int Append(const void* data, size_t n, bool wait = true);
    // Closes the file; 0, or -1 when the close reported a failure (also
    // when none was open: 0).
    int Close();

private:
    int fd = -1;
    int flags = -1;  // the handle's open flags
    bool regular = false;
    std::string name;
};

// Appends the bytes to the file in one write of its own, creating the file
// when missing: appends of other processes come before or after them, never
// between. Each append holds an exclusive advisory lock on the file for its
// write (when the file takes one), and under it an append that failed,
// whatever it told, is cut back to where the file ended before. In a file
// the write is made in a write window (WriteWindow): a file system that
// stops answering holds the program no longer than a moment after an
// ending signal. 0, or the errno of the open, write or close that failed.
int AppendShared(const char* path, const void* data, size_t n);
// Closes the handle; 0, or -1 when the close reported a failure.
int CloseFile(int handle);

// Opens path with the flags of open(2) (mode for a file that it makes),
// close-on-exec and never as the process's controlling terminal, and again
// when a signal cuts the open short, as StepTries says: in a write window
// asked to give up, it gives up (EINTR). The handle, or -1 (errno).
int OpenUninterrupted(const char* path, int flags, mode_t mode = 0);

// fopen(path, "rb") through OpenUninterrupted: a name that leads to a
// terminal never makes it the process's controlling terminal. Null (errno).
FILE* OpenToRead(const char* path);

// A stream that reads the open file from its start, on a handle of its own:
// closing it leaves the handle, and its lock, as they were. Null (errno)
// when there is none.
FILE* ReadFromStart(int handle);

// While a file is held, an ending signal that ends the process removes it
// first (an ending hook, psignals.h). One file at a time; the path is kept as
// given, so a relative path must not change meaning before the release.
void HoldTemporaryFile(const char* path);
// The file is no longer removed on those signals.
void ReleaseTemporaryFile();

// A write that would take a file past the process's file-size limit fails
// (EFBIG) instead of ending the process: a write is then refused as on a
// full disk, and never stops a program in the middle of a record.
void IgnoreFileSizeSignal();

// The local time of day.
void LocalTimeOfDay(int& hours, int& minutes, int& seconds, int& milliseconds);

// Names of files.

// The folder part of a name ("." for a name without one, "/" for a name in
// the root folder).
std::string FolderOf(const std::string& name);

// Follows the symbolic links from path to the first name that is no link
// (it need not exist) and sets target to it: 1. A relative link is read from
// the folder that holds it. A link that the kernel makes up for a process
// (/proc/self/fd/...) is not followed, since it names what a process holds
// open rather than a file in a folder; for it, and for links that loop or
// cannot be read, the result is 0 and target is path.
int FollowLinks(const char* path, std::string& target);

}  // namespace plat
