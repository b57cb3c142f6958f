#include "platform/preplace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "platform/pfile.h"
#include "platform/plock.h"
#include "platform/pnote.h"
#include "platform/pundo.h"
#include "platform/pwritten.h"

namespace plat {

namespace {

// How writing the new file beside the old one went. In every case but the
// first the new file is gone again and the old file is as it was.
enum NewFileOutcome {
    NEW_FILE_TOOK_NAME,      // the file took the bytes and its name
    NEW_FILE_FAILED,         // the bytes could not be written or kept (errno)
    NEW_FILE_WITHOUT_ROOM,   // the file system had no room for the bytes (errno)
    WRITE_IN_PLACE_INSTEAD   // this way is closed (no new file, its attributes, its name)
};

// A full disk or a used-up quota.
bool NoRoomLeft(int error) { return error == ENOSPC || error == EDQUOT; }

// The names of the extended attributes of the file at path, or (path null)
// of the open file fd; a file system that keeps none gives none. False when
// they cannot be read.
bool AttributeNames(const char* path, int fd, std::vector<std::string>& names) {
    names.clear();
    for (int tries = 0; tries < 8; ++tries) {
        ssize_t size = path ? listxattr(path, nullptr, 0) : flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP || errno == ENOSYS;
        if (size == 0)
            return true;
        std::vector<char> list(static_cast<size_t>(size));
        ssize_t n = path ? listxattr(path, list.data(), list.size()) : flistxattr(fd, list.data(), list.size());
        if (n < 0 && errno == ERANGE)
            continue;  // grew meanwhile
        if (n < 0)
            return false;
        for (size_t at = 0; at < static_cast<size_t>(n); at += std::strlen(&list[at]) + 1)
            names.emplace_back(&list[at]);
        return true;
    }
    return false;
}

// The value of one extended attribute of the file at path: 1, 0 when it is
// gone, -1 when it cannot be read.
int AttributeValue(const char* path, const std::string& name, std::vector<char>& value) {
    for (int tries = 0; tries < 8; ++tries) {
        ssize_t size = getxattr(path, name.c_str(), nullptr, 0);
        if (size < 0)
            return errno == ENODATA ? 0 : -1;
        value.resize(static_cast<size_t>(size));
        ssize_t n = getxattr(path, name.c_str(), value.data(), value.size());
        if (n < 0 && errno == ERANGE)
            continue;
        if (n < 0)
            return errno == ENODATA ? 0 : -1;
        value.resize(static_cast<size_t>(n));
        return 1;
    }
    return -1;
}

// Gives the new file fd all that the old file (path, st) has but its
// content: owner and group, its extended attributes alone (its ACL among
// them; none that the new file took from its folder), its permission bits.
// In this order, since a change of owner takes the set-id bits and
// capabilities off a file. False (errno) when any of it cannot be given.
bool CarryOver(const char* path, const struct stat& old, int fd) {
    struct stat now;
    if (fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    std::vector<std::string> oldNames, newNames;
    if (!AttributeNames(path, -1, oldNames) || !AttributeNames(nullptr, fd, newNames))
        return false;
    // What the new file took from its folder (a default ACL) and the old one
    // lacks would give it more than the old one had.
    for (const std::string& name : newNames) {
        bool oldHasIt = false;
        for (const std::string& o : oldNames)
            oldHasIt = oldHasIt || o == name;
        if (!oldHasIt && fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA)
            return false;
    }
    std::vector<char> value;
    for (const std::string& name : oldNames) {
        const int found = AttributeValue(path, name, value);
        if (found < 0)
            return false;
        if (found > 0 && fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    }
    return fchmod(fd, old.st_mode & 07777) == 0;
}

// Syncs the folder that holds the name, so that the name leads to the new
// file on the disk too. A folder that cannot be opened, or whose file system
// syncs no folders, is left to that file system. False (errno) when the
// sync failed.
bool SyncFolderOf(const std::string& name) {
    const int fd = OpenUninterrupted(FolderOf(name).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return true;
    const int r = SyncFile(fd);
    const int error = errno;
    close(fd);
    if (r == 0 || error == EINVAL || error == EROFS || error == ENOTSUP)
        return true;
    errno = error;
    return false;
}

// The outcome of a step of the new file that failed with error: for want of
// room, or else the one given.
NewFileOutcome FailedWith(int error, NewFileOutcome otherwise) {
    return NoRoomLeft(error) ? NEW_FILE_WITHOUT_ROOM : otherwise;
}

// Makes the new file temp, writes the bytes to it, gives it what the old
// file (old, null when there is none) has and syncs it; made tells whether
// it was made, error gets the errno of the step that failed. A step after
// an ending signal fails (EINTR).
NewFileOutcome FillNewFile(const std::string& target, const char* temp, const struct stat* old, const void* data,
                           size_t n, bool& made, int& error) {
    // Until it has the old file's permissions the new file is its owner's
    // alone; a file of a new name gets what a new file gets.
    const mode_t mode = old ? 0600 : 0666;
    int fd = OpenUninterrupted(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0 && errno == EEXIST) {  // left by an earlier process of this number
        unlink(temp);
        fd = OpenUninterrupted(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
    }
    made = fd >= 0;
    if (fd < 0) {
        error = errno;
        return EndSignalCame() ? NEW_FILE_FAILED : FailedWith(error, WRITE_IN_PLACE_INSTEAD);
    }
    // The content first: writing it takes the set-id bits off a file.
    NewFileOutcome outcome = NEW_FILE_TOOK_NAME;
    if (!WriteAll(fd, data, n)) {
        error = errno;
        outcome = FailedWith(error, NEW_FILE_FAILED);
    } else if (old && !CarryOver(target.c_str(), *old, fd)) {
        error = errno;
        outcome = FailedWith(error, WRITE_IN_PLACE_INSTEAD);
    } else if (!EndSignalCame() && SyncFile(fd) != 0) {
        error = errno;
        outcome = FailedWith(error, NEW_FILE_FAILED);
    }
    if (CloseFile(fd) != 0 && outcome == NEW_FILE_TOOK_NAME) {
        error = errno;
        outcome = FailedWith(error, NEW_FILE_FAILED);
    }
    // Cut short by an ending signal, which then ends the run: the new file
    // does not take the name, and nothing is tried in place.
    if (EndSignalCame()) {
        error = outcome == NEW_FILE_TOOK_NAME ? EINTR : error;
        outcome = NEW_FILE_FAILED;
    }
    return outcome;
}

// Writes the bytes to a new file beside target, gives it what the old file
// (old, null when there is none) has, syncs it and lets it take the name.
// The rename is the commit point (CommitWrite): an ending signal decided
// before it leaves the old file, with the new one gone; left gets the new
// file's name where it could not be removed.
NewFileOutcome WriteNewFile(const std::string& target, const struct stat* old, const void* data, size_t n,
                            std::string& left) {
    char temp[4096];
    if (std::snprintf(temp, sizeof temp, "%s.%ld.tmp", target.c_str(), static_cast<long>(getpid())) >=
        static_cast<int>(sizeof temp))
        return WRITE_IN_PLACE_INSTEAD;
    // A run ended by a second signal meanwhile leaves no new file behind.
    HoldTemporaryFile(temp);
    bool made = false;
    int error = 0;
    NewFileOutcome outcome;
    {
        WriteWindow window;
        outcome = FillNewFile(target, temp, old, data, n, made, error);
        if (outcome == NEW_FILE_TOOK_NAME && !CommitWrite()) {
            error = errno;
            outcome = NEW_FILE_FAILED;
        }
        // A file system that lets no file take another's name (a file that
        // is a mount of its own, a name on another file system, some
        // network and user-space file systems) refuses the rename for this
        // way alone.
        if (outcome == NEW_FILE_TOOK_NAME && rename(temp, target.c_str()) != 0) {
            error = errno;
            outcome = error == EIO ? NEW_FILE_FAILED : FailedWith(error, WRITE_IN_PLACE_INSTEAD);
            CommitFailed();
        }
        if (outcome != NEW_FILE_TOOK_NAME && made && unlink(temp) != 0 && errno != ENOENT)
            left = temp;
        ReleaseTemporaryFile();
        if (outcome == NEW_FILE_TOOK_NAME && !SyncFolderOf(target)) {
            error = errno;
            outcome = NEW_FILE_FAILED;
        }
    }
    errno = error;
    return outcome;
}

// Reserves the room for n bytes in the open file name, which holds size
// bytes: 0, or the error that refuses them. A file system that cannot
// reserve room lets the write find out.
int ReserveRoom(int fd, off_t size, size_t n, const char* name) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && n > limit.rlim_cur)
        return EFBIG;
    if (n == 0)
        return 0;
    StepTries tries;
    int r;
    while ((r = fallocate(fd, 0, 0, static_cast<off_t>(n))) != 0 && errno == EINTR && tries.Again()) {
    }
    if (r == 0 || errno == EOPNOTSUPP || errno == ENOSYS)
        return 0;
    const int error = errno;
    // The file may have grown by what was reserved before the refusal.
    PutBack back;
    struct stat now;
    if (fstat(fd, &now) == 0 && now.st_size > size && CutFile(fd, size) != 0)
        NoteTorn(name, size);
    return error;
}

// Opens the file at name to write it, made when missing (made tells whether
// this open made it). A file it opens to read too, where the process may,
// so that the bytes that the write goes over can be kept (UndoableWrite); a
// device or a FIFO (which a handle that reads would feed itself), or a file
// that may only be written, it opens to write alone. A file that it makes
// it locks (exclusively, where nobody else has done so already) before
// anything is written into it, and the lock goes with the handle: whoever
// finds the name before the file is whole waits for that lock
// (plat::LockNamedFile). The handle, or -1.
int OpenToWrite(const char* name, bool through, bool& made) {
    made = false;
    // The name is the one that the links led to: a link that took it since
    // refuses the open (unless it is to be opened through), and no open
    // waits for a FIFO's reader.
    const int guard = (through ? 0 : O_NOFOLLOW) | O_NONBLOCK;
    int fd = -1;
    for (int tries = 0; tries < 8 && fd < 0; ++tries) {
        struct stat st;
        const bool file = (through ? stat(name, &st) : lstat(name, &st)) == 0 && S_ISREG(st.st_mode);
        fd = file ? OpenUninterrupted(name, O_RDWR | guard) : -1;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd);  // no longer a file
            fd = -1;
            errno = EACCES;
        }
        if (fd < 0 && (!file || errno == EACCES))
            fd = OpenUninterrupted(name, O_WRONLY | guard);
        if (fd >= 0 || errno != ENOENT)
            break;
        fd = OpenUninterrupted(name, O_RDWR | O_CREAT | O_EXCL | guard, 0666);
        if (fd >= 0) {
            made = true;
            flock(fd, LOCK_EX | LOCK_NB);
            break;
        }
        if (errno != EEXIST)
            return -1;
    }
    if (fd < 0)
        return -1;
    WaitingAgain(fd);
    return fd;
}

// Whether the open file holds the n bytes and nothing else.
bool HoldsExactly(int fd, const void* data, size_t n) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(n))
        return false;
    char piece[65536];
    for (size_t at = 0; at < n;) {
        const size_t want = std::min(sizeof piece, n - at);
        const ssize_t k = pread(fd, piece, want, static_cast<off_t>(at));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0 || std::memcmp(piece, static_cast<const char*>(data) + at, static_cast<size_t>(k)) != 0)
            return false;
        at += static_cast<size_t>(k);
    }
    return true;
}

// Writes the bytes over the regular file fd (named name), which holds size
// bytes, once its room for them is reserved; then, the new bytes synced,
// cuts it to their length and syncs it: 0, or the error that failed it. The
// cut is the commit point (CommitWrite): until it, a failure of any step, or
// an ending signal (looked at before each piece, the sync and the cut),
// puts the old bytes and the old length back (UndoableWrite); from the cut
// on the file holds the new content whole, and only its last sync may still
// fail. A put-back that fails is noted (NoteFileLeft).
int WriteOverFile(const char* name, int fd, off_t size, const void* data, size_t n) {
    // From the reservation, which may grow the file, until it is cut to
    // its new length and synced, the file is never left half written.
    WriteWindow window;
    UndoableWrite write(fd);
    int error = EndSignalCame() ? EINTR : ReserveRoom(fd, size, n, name);
    if (error != 0)
        return error;
    bool committed = false;
    const bool written = write.Write(0, data, n) && !EndSignalCame() && SyncFile(fd) == 0 &&
                         (committed = CommitWrite()) && CutFile(fd, static_cast<off_t>(n)) == 0;
    if (!written) {
        error = EndSignalCame() ? EINTR : errno;
        if (committed)
            CommitFailed();
        PutBack back;
        if (!write.Undo()) {
            // A cut that failed may have been made all the same, and the
            // put-back refused: the file then holds the new content whole
            // (synced before the cut), which is what the write was for.
            if (committed && HoldsExactly(fd, data, n) && SyncFile(fd) == 0)
                return 0;
            write.NoteLeft(name);
        }
        SyncFile(fd);
        return error;
    }
    if (SyncFile(fd) != 0)
        return errno;
    return 0;
}

// Writes the bytes over the file at name (created when missing), as it
// stands: a file as WriteOverFile does; a device or a FIFO takes them as
// they come.
ReplaceOutcome WriteInPlace(const char* name, bool through, const void* data, size_t n, const char* const* apart) {
    bool made = false;
    const int fd = OpenToWrite(name, through, made);
    if (fd < 0)
        return REPLACE_NOT_MADE;
    // What took the name since it was looked at is written only where it
    // may be: a file (or /dev/null, or what the process was given), not one
    // of the files apart.
    int error = 0;
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (!known || (!through && !S_ISREG(st.st_mode) && !(S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3))) ||
        IsOneOf(fd, apart)) {
        CloseFile(fd);
        errno = EPERM;
        return REPLACE_NOT_MADE;
    }
    if (S_ISREG(st.st_mode))
        error = WriteOverFile(name, fd, st.st_size, data, n);
    else if (!WriteAll(fd, data, n))
        error = errno;
    if (CloseFile(fd) != 0 && error == 0)
        error = errno;
    // A file made here for bytes that it did not take is not left behind,
    // unless another has taken its name meanwhile.
    struct stat now;
    if (error != 0 && made && known && lstat(name, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
        unlink(name) != 0 && errno != ENOENT)
        NoteFileLeft("cannot remove %s, which the failed write made: it is left there", name);
    errno = error;
    return error == 0 ? REPLACED : REPLACE_NOT_WRITTEN;
}

}  // namespace

ReplaceOutcome ReplaceFile(const char* path, const void* data, size_t n, NoRoomForNewFile noRoom,
                           WrittenKind kind, const char* const* apart) {
    if (!path || !path[0]) {
        errno = ENOENT;
        return REPLACE_NOT_MADE;
    }
    // Only where the links may be followed, to a file that may be written.
    WrittenTarget resolved;
    if (ResolveWrittenName(path, true, kind, resolved, apart) != 0)
        return REPLACE_NOT_MADE;
    const std::string& target = resolved.name;
    const struct stat& old = resolved.st;
    const bool exists = resolved.exists;
    // A name that is not a file of its own (/dev/null as an output, what a
    // process holds open), or a file that this process may not write (which
    // a new file would replace all the same), is written through as it
    // stands.
    if (resolved.processLink)
        return WriteInPlace(target.c_str(), true, data, n, apart);
    if (exists && (!S_ISREG(old.st_mode) || old.st_nlink > 1 ||
                   faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0))
        return WriteInPlace(target.c_str(), false, data, n, apart);
    std::string left;
    ReplaceOutcome outcome = REPLACE_NOT_WRITTEN;
    switch (WriteNewFile(target, exists ? &old : nullptr, data, n, left)) {
    case NEW_FILE_TOOK_NAME:
        outcome = REPLACED;
        break;
    case NEW_FILE_FAILED:
        break;
    case NEW_FILE_WITHOUT_ROOM:
        // The old file's own room may take the bytes; but a content that
        // goes on after these bytes would find no room for the rest, with
        // the old content gone.
        if (noRoom == NO_ROOM_FAILS)
            break;
        [[fallthrough]];
    case WRITE_IN_PLACE_INSTEAD:
        // What the new file left is told where this fails too.
        outcome = WriteInPlace(target.c_str(), false, data, n, apart);
        break;
    }
    if (!left.empty() && outcome != REPLACED) {
        const int error = errno;
        NoteFileLeft("cannot remove the new file %s: it is left beside %s, which %s", left.c_str(), target.c_str(),
                     exists ? "holds its old content" : "was not made");
        errno = error;
    }
    return outcome;
}

}  // namespace plat
