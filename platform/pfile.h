// Plain file access for records appended by several programs in turn: open an
// existing file for this process alone, or open an output file, append,
// close; a lock on a file, by any of its names, that makes the edits of it by
// several programs follow one another; and a new file that is removed when
// the process is ended by a signal before it took another's place
// (preplace.h).
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <string>

namespace plat {

// Opens an existing file for reading and writing, refusing it while another
// holder has it (an exclusive advisory lock); never creates it. The handle,
// or -1.
int OpenExistingExclusive(const char* path);
// Opens a file for writing at its end, creating it when missing; empty
// nonzero empties it first. The handle, or -1 (errno tells why).
int OpenOutputFile(const char* path, int empty);
// Writes all n bytes at the handle's position; 1 when all were written, else
// 0 with errno telling why. *written, when asked, tells how many went out. A
// write cut short by a signal goes on, unless an ending signal came in a
// write window (EndSignalCame): then it fails with EINTR.
int WriteAll(int handle, const void* data, size_t n, size_t* written = nullptr);
// Appends the bytes at the end of the file; 1 when all were written. When
// they were not, the file is cut back to where it ended before, so that it
// never ends in part of them (errno tells why). In a file, the write goes in
// a write window (WriteWindow); on a pipe or a device, which may wait for its
// reader, the ending signals end the process as ever.
int AppendToFile(int handle, const void* data, size_t n);
// Appends the bytes to the file in one write of its own, creating the file
// when missing: appends of other processes come before or after them, never
// between. Each append holds an exclusive advisory lock on the file for its
// write (when the file takes one), and bytes that went in only in part are
// taken out again when nothing came after them. 0, or the errno of the open,
// write or close that failed.
int AppendShared(const char* path, const void* data, size_t n);
// Closes the handle; 0, or -1 when the close reported a failure.
int CloseFile(int handle);

// What LockNamedFile found at the name.
enum NamedFileLock {
    NAMED_FILE_LOCKED,       // the file that the name leads to: open and locked
    NAMED_FILE_UNLOCKED,     // the file is open, but the lock was refused (errno)
    NAMED_FILE_ABSENT,       // nothing has the name; the folder that would hold it
                             // is locked when that was asked and can be had
    NAMED_FILE_UNREACHABLE,  // a symbolic link that leads to no file (into nothing, or a loop)
    NAMED_FILE_UNOPENED      // the file can be opened neither to read nor to write (errno)
};

// Takes an advisory lock on the file that path leads to (through symbolic
// links), waiting while another process holds it: exclusive, or, when
// shared is nonzero, one that other shared holders may hold too. The file
// is opened to read (to write, when it cannot be read), never created, and
// locked itself, so that every name of it (a hard link in another folder, a
// symbolic link) takes the same lock. Once the lock is held the name is
// looked at again: when it no longer leads to that file (another file took
// its name, or it was removed), the lock is taken again on what it leads to
// now.
//
// When nothing has the name and lockFolder is set, the folder that would
// hold it is locked exclusively instead, for those who make the file, and
// the name looked at again: a file that came meanwhile is locked as above,
// the folder's lock let go first. A folder that cannot be opened to read is
// not locked.
//
// handle gets the file, or the locked folder, or -1: CloseFile closes it and
// so lets the lock go. Locks go with the open file, not the process: no
// other handle of the same file may be locked by the holder.
NamedFileLock LockNamedFile(const char* path, int shared, int lockFolder, int& handle);
// A stream that reads the open file from its start, on a handle of its own:
// closing it leaves the handle, and its lock, as they were. Null (errno)
// when there is none.
FILE* ReadFromStart(int handle);

// While a file is held, SIGINT, SIGTERM, SIGHUP and SIGQUIT remove it, then
// end the process as they would have (a signal that the process ignores stays
// ignored). One file at a time; the path is kept as given, so a relative path
// must not change meaning before the release.
void HoldTemporaryFile(const char* path);
// The file is no longer removed on those signals.
void ReleaseTemporaryFile();

// A write that would take a file past the process's file-size limit fails
// (EFBIG) instead of ending the process: a write is then refused as on a
// full disk, and never stops a program in the middle of a record.
void IgnoreFileSizeSignal();

// How long a write window may stay open after the first ending signal that
// came meanwhile, in milliseconds: a write that the file system holds in a
// wait that no caught signal ends (a network or user-space file system that
// stopped answering) gets this long, and then the process ends by that
// signal all the same.
constexpr uint32_t kWriteWindowGraceMs = 800;

// A write that must never be left half done (a file written over, a record
// appended), on the thread that writes. While one lives, SIGINT, SIGTERM,
// SIGHUP and SIGQUIT wait on the calling thread: the kernel would otherwise
// cut short a write of several pages when such a signal is to end the
// process. A guard thread takes them meanwhile: the first one (later ones
// are dropped) makes a write that waits for its file system give up
// (EndSignalCame); the writer puts the file back as it was, and when the
// window closes that signal is delivered to the writer ahead of any that
// came since, so that the handler in place acts on it. A window still open
// kWriteWindowGraceMs after that signal: the guard ends the process by it
// itself (through the handler in place: a temporary file to remove, a
// terminal to put back). A signal that the process ignores, or that the
// thread held back before the window, is left alone; a thread that holds
// all of them back (a link's thread) opens no window. Windows nest.
class WriteWindow {
public:
    WriteWindow();
    ~WriteWindow();
    WriteWindow(const WriteWindow&) = delete;
    WriteWindow& operator=(const WriteWindow&) = delete;

private:
    sigset_t before;
    bool guarded = false;
};

// Whether an ending signal came while the write window was open: the write
// under way gives up then (WriteAll fails with EINTR), and so does every
// later step of it.
bool EndSignalCame();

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
