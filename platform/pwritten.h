// The one way to the file that a program writes, appends to or replaces
// (the report, the broadcast list, the trace, an unload's output): a name
// that someone else could have planted does not turn the write into another
// file, a FIFO or a device is not written, and an output is never one of
// the run's own files.
#pragma once
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace plat {

// What a written name may lead to besides a regular file.
enum WrittenKind {
    WRITTEN_FILE,   // a regular file (or, when it may be made, nothing yet)
    WRITTEN_OUTPUT  // an output that the user named: a regular file, nothing
                    // yet, /dev/null, which takes the bytes and keeps none, or
                    // what the process was given open (/dev/stdout leads to
                    // /proc/self/fd/1), which whoever started it chose
};

// The file that a written name leads to.
struct WrittenTarget {
    std::string name;       // the name that is no link (the folder part as the links give it)
    bool exists = false;    // something has that name; st tells what
    struct stat st = {};
    // name is a link that the kernel makes up for a process (/proc/self/fd/N):
    // it names what a process holds open, which only an open through it
    // reaches (st tells what that is).
    bool processLink = false;
};

// Follows the symbolic links from path to the file that is written, and
// tells whether it may be written: 0, or an errno with the reason noted
// (WrittenRefusal). A link is followed only where it belongs to the user
// who runs the program, to root, or to the owner of the folder that holds
// it (the rule that the kernel's protected symlinks apply in a sticky
// folder that everyone may write, here in every folder): otherwise EACCES.
// A link that leads to nothing is not followed to make a file there, even
// a link of one's own: ENOENT. What the name leads to must be a regular
// file, or nothing yet where a file may be made there (mayCreate), or, for
// WRITTEN_OUTPUT, /dev/null: a folder is EISDIR, a FIFO, a device or a
// socket EPERM. A link in /proc (processLink) is not read but opened
// through, as it leads to what a process holds open. None of it is opened. A name of one of the files apart
// (null-ended list; they need not exist), which is the same file by its
// device and inode, is refused as well: EPERM.
int ResolveWrittenName(const char* path, bool mayCreate, WrittenKind kind, WrittenTarget& target,
                       const char* const* apart = nullptr);

// Opens path to write with the flags of open(2) (O_WRONLY or O_RDWR,
// O_APPEND, O_CREAT, O_TRUNC; close-on-exec, never as the controlling
// terminal), the name checked first as ResolveWrittenName does (O_CREAT:
// a file may be made). The file that the links lead to is opened without
// following a link (one that took the name meanwhile refuses the open),
// without waiting for a FIFO's reader, and is looked at once open: a
// handle that is no longer a file that may be written, or that became one
// of the files apart, is closed again. The handle, or -1 (errno, the reason
// noted where the guard refused it).
int OpenWrittenFile(const char* path, int flags, mode_t mode, WrittenKind kind = WRITTEN_FILE,
                    const char* const* apart = nullptr);

// Lets the writes and reads of a handle that was opened without waiting
// (O_NONBLOCK, so that no open waits for a FIFO's other end) wait again.
void WaitingAgain(int handle);

// Whether the open handle is one of the files apart (by device and inode).
bool IsOneOf(int handle, const char* const* apart);

// Why the guard refused the name that it looked at last on this thread, in
// plain words, when it refused it with error; else empty.
std::string WrittenRefusal(int error);
// Why the guard refused the name that it looked at last on this thread, in
// plain words for a person ("RUVIZ.DAT is a symbolic link of uid 1000 ..."),
// when its error was error; otherwise the text of error (strerror).
std::string WrittenFailureText(const char* path, int error);

}  // namespace plat
