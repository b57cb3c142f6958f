#include "platform/plock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/pfile.h"
#include "platform/pnote.h"
#include "platform/pwritten.h"

namespace plat {

namespace {

// Opens the file at path to lock it, never creating it: for an exclusive
// lock to read and write where that is allowed (a network file system locks
// a file alone only for a handle that may write it), else to read, else to
// write. The handle, or -1 (errno).
int OpenToLock(const char* path, LockKind kind) {
    // No open waits for a FIFO's other end.
    int fd = kind == EXCLUSIVE_LOCK ? OpenUninterrupted(path, O_RDWR | O_NONBLOCK) : -1;
    // Whatever keeps the file from being written (its permissions, an
    // immutable or append-only file, a read-only file system, a folder), it
    // may still be read; nothing at the name is the caller's to look into.
    if (fd < 0 && (kind == SHARED_LOCK || (errno != ENOENT && errno != ELOOP)))
        fd = OpenUninterrupted(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0 && errno == EACCES)
        fd = OpenUninterrupted(path, O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        WaitingAgain(fd);
    return fd;
}

// A FIFO, a device or a socket: no list, and not to be opened at all (a
// device may act on its open).
bool NoListKind(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode); }

// Tells why a name that leads to such a thing is refused.
void NoteNotAList(const char* path, mode_t mode) {
    NoteFailure("cannot use %s: it leads to %s, not a file", path,
                S_ISFIFO(mode) ? "a FIFO" : S_ISSOCK(mode) ? "a socket" : "a device");
}

// Opens the folder that holds the name path and locks it: the handle, or -1
// (errno) when it cannot be opened to read or locked.
int LockFolderOf(const std::string& path, int kind) {
    int fd = OpenUninterrupted(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0 && !LockFile(fd, kind)) {
        const int error = errno;
        close(fd);
        errno = error;
        fd = -1;
    }
    return fd;
}

// Waits until nobody makes the file that path leads to: until the folder
// that holds it is not locked exclusively (LockNamedFile).
void WaitForMaker(const char* path) {
    std::string target;
    FollowLinks(path, target);  // where links cannot be followed, the folder of the name
    const int saved = errno;
    const int folder = LockFolderOf(target, LOCK_SH);
    if (folder >= 0)
        close(folder);
    errno = saved;
}

}  // namespace

NamedLock::NamedLock(NamedLock&& other) noexcept
    : found(other.found), handle(other.handle), held(other.held), error(other.error) {
    other.handle = -1;
    other.held = false;
}

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
    if (this != &other) {
        Release();
        found = other.found;
        handle = other.handle;
        held = other.held;
        error = other.error;
        other.handle = -1;
        other.held = false;
    }
    return *this;
}

NamedLock::~NamedLock() { Release(); }

void NamedLock::Release() {
    CloseFile(handle);  // also lets the lock go
    handle = -1;
    held = false;
}

NamedLock LockNamedFile(const char* path, LockKind kind, AbsentName absent) {
    if (!path)
        return NamedLock(NAMED_FILE_UNOPENED, -1, false, EINVAL);
    for (;;) {
        struct stat named;
        if (stat(path, &named) == 0 && NoListKind(named.st_mode)) {
            NoteNotAList(path, named.st_mode);
            return NamedLock(NAMED_FILE_UNOPENED, -1, false, EPERM);
        }
        const int fd = OpenToLock(path, kind);
        if (fd < 0) {
            if (errno != ENOENT && errno != ELOOP)
                return NamedLock(NAMED_FILE_UNOPENED, -1, false, errno);
            // Only a name that is not there at all means no file: a link
            // there leads nowhere (a file that came meanwhile is opened).
            if (lstat(path, &named) == 0) {
                if (S_ISLNK(named.st_mode))
                    return NamedLock(NAMED_FILE_UNREACHABLE, -1, false, ENOENT);
                continue;
            }
            if (errno != ENOENT)
                return NamedLock(NAMED_FILE_UNOPENED, -1, false, errno);
            if (absent == ABSENT_LOCKS_NOTHING)
                return NamedLock(NAMED_FILE_ABSENT, -1, false, 0);
            // Looked at again under the folder's lock: those who make the
            // file take their turns, and whatever came meanwhile is locked
            // as a file (or found a link to nothing).
            const int folder = LockFolderOf(path, LOCK_EX);
            const int error = errno;
            if (lstat(path, &named) != 0 && errno == ENOENT)
                return NamedLock(NAMED_FILE_ABSENT, folder, folder >= 0, folder >= 0 ? 0 : error);
            CloseFile(folder);
            continue;
        }
        struct stat opened;
        if (fstat(fd, &opened) == 0 && NoListKind(opened.st_mode)) {
            close(fd);
            NoteNotAList(path, opened.st_mode);
            return NamedLock(NAMED_FILE_UNOPENED, -1, false, EPERM);
        }
        // One who makes the file holds its folder until it is whole.
        WaitForMaker(path);
        if (!LockFile(fd, kind == SHARED_LOCK ? LOCK_SH : LOCK_EX))
            return NamedLock(NAMED_FILE_UNLOCKED, fd, false, errno);
        // While the lock was waited for, another file may have taken the
        // name (an edit that replaced the file) or the name been removed.
        struct stat held;
        if (fstat(fd, &held) != 0 ||
            (stat(path, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino))
            return NamedLock(NAMED_FILE_LOCKED, fd, true, 0);
        close(fd);
    }
}

}  // namespace plat
