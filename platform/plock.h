// A lock on a file, by any of its names, that makes the edits of it by
// several programs follow one another, and the folder lock that holds a new
// file until its maker has written it whole.
#pragma once
#include <string>

namespace plat {

// What LockNamedFile found at the name.
enum NamedFileLock {
    NAMED_FILE_LOCKED,       // the file that the name leads to: open and locked
    NAMED_FILE_UNLOCKED,     // the file is open, but the lock was refused (errno)
    NAMED_FILE_ABSENT,       // nothing has the name; the folder that would hold it
                             // is locked when that was asked and could be had
    NAMED_FILE_UNREACHABLE,  // a symbolic link that leads to no file (into nothing, or a loop)
    NAMED_FILE_UNOPENED      // something has the name, but it could not be opened in any
                             // way that lets it be locked (errno)
};

// The kind of lock that LockNamedFile takes.
enum LockKind {
    EXCLUSIVE_LOCK,  // one holder alone
    SHARED_LOCK      // held by any number of shared holders at once
};

// What LockNamedFile does where nothing has the name.
enum AbsentName {
    ABSENT_LOCKS_NOTHING,
    ABSENT_LOCKS_FOLDER  // the folder that would hold the name is locked, for those who make it
};

// A lock that LockNamedFile took, with the handle that holds it: moving it
// moves the lock, and it is let go when the object ends (or at Release).
class NamedLock {
public:
    NamedLock(NamedLock&& other) noexcept;
    NamedLock& operator=(NamedLock&& other) noexcept;
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // What was found at the name.
    NamedFileLock Found() const { return found; }
    // True only while a lock is held: on the file (NAMED_FILE_LOCKED), or on
    // the folder where nothing has the name (NAMED_FILE_ABSENT).
    bool Held() const { return held; }
    // The open file (NAMED_FILE_LOCKED, NAMED_FILE_UNLOCKED), the locked
    // folder, or -1. Only this object closes it.
    int Handle() const { return handle; }
    // Why no lock is held (0 while one is, or none was asked for).
    int Error() const { return error; }
    // Lets the lock go, closing the handle.
    void Release();

private:
    friend NamedLock LockNamedFile(const char* path, LockKind kind, AbsentName absent);
    NamedLock(NamedFileLock found, int handle, bool held, int error)
        : found(found), handle(handle), held(held), error(error) {}

    NamedFileLock found;
    int handle;
    bool held;
    int error;
};

// Takes an advisory lock on the file that path leads to (through symbolic
// links), waiting while another process holds it: EXCLUSIVE_LOCK or
// SHARED_LOCK. The file is never created. It is locked itself, so that
// every name of it (a hard link in another folder, a symbolic link) takes
// the same lock, and it is opened to lock it in whatever way it may be: for
// an exclusive lock to read and write (a network file system locks a file
// alone only for a handle that may write it), else, where the file may not
// be written (permissions, an immutable or append-only file, a read-only
// file system, a folder), to read, else to write. Once the lock is held the
// name is looked at again: when it no longer leads to that file (another
// file took its name, or it was removed), the lock is taken again on what
// it leads to now.
//
// When nothing has the name and absent is ABSENT_LOCKS_FOLDER, the folder
// that would hold it is locked exclusively instead, and the name looked at
// again: a file that came meanwhile is locked as above, the folder's lock
// let go first. A folder that cannot be opened to read or locked is not
// locked: nothing is held then (Error tells why).
//
// Whoever holds that folder's lock and makes the file holds it until the
// file is whole: before it waits for the lock of a file, every caller waits
// until nobody holds the folder that the file lies in (it takes the
// folder's lock shared and lets it go at once; a folder that cannot be
// opened to read is passed by). So a file that is made and written in
// place is never locked, nor read under a lock, half-written. Deadlocks
// cannot come of it: a folder's lock is only waited for by those who hold
// no lock, and the one lock that its holder takes, on the file that it
// makes, nobody else can hold or wait for meanwhile.
//
// Locks go with the open file, not the process: a holder may not lock any
// name of the same file, nor its folder, again.
NamedLock LockNamedFile(const char* path, LockKind kind, AbsentName absent);

}  // namespace plat
