// Plain file access for records appended by several programs in turn: open an
// existing file for this process alone, or open an output file, append,
// close; a lock file that makes the edits of a file by several programs
// follow one another; and a new file that is removed when the process is
// ended by a signal before it took another's place (preplace.h).
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>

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
// 0 with errno telling why. *written, when asked, tells how many went out.
int WriteAll(int handle, const void* data, size_t n, size_t* written = nullptr);
// Appends the bytes at the end of the file; 1 when all were written. When
// they were not, the file is cut back to where it ended before, so that it
// never ends in part of them (errno tells why). In a file, the ending
// signals wait meanwhile (EndSignalsWait).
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

// Takes an advisory lock on the file (created empty when missing), waiting
// while another process holds it: exclusive, or, when shared is nonzero,
// one that other shared holders may hold too. A symbolic link of that name
// is refused, never followed. The handle, which CloseFile closes and so
// unlocks, or -1.
int LockFile(const char* path, int shared = 0);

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

// While one lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT wait on the calling
// thread (the other threads of the programs never take them): one that comes
// meanwhile is taken when it ends, so that a write over a file's old content
// is never left half done. The kernel would otherwise cut short a write of
// several pages when such a signal is to end the process.
class EndSignalsWait {
public:
    EndSignalsWait();
    ~EndSignalsWait();
    EndSignalsWait(const EndSignalsWait&) = delete;
    EndSignalsWait& operator=(const EndSignalsWait&) = delete;

private:
    sigset_t before;
};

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
