#include "platform/pfile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "platform/pundo.h"
#include "platform/pwritten.h"

namespace plat {

namespace {

// As many links as the kernel follows in one name.
constexpr int kMostLinks = 40;

// The file that an ending signal removes, guarded: the hook runs on a
// thread of the owner of the ending signals.
std::mutex heldLock;
char heldPath[4096];

void RemoveHeld(void*) {
    std::lock_guard<std::mutex> hold(heldLock);
    if (heldPath[0])
        unlink(heldPath);
}

// Appends the bytes to the regular file named name (open with openFlags,
// where known), whose lock the caller holds where it could be had (locked),
// in a write window: 0, or the errno of the write, which is then taken back
// (UndoableWrite); where it cannot be, what is left is noted.
int AppendLocked(int fd, const void* data, size_t n, const char* name, bool locked, int openFlags = -1) {
    WriteWindow window;
    UndoableWrite write(fd, openFlags < 0 ? fcntl(fd, F_GETFL) : openFlags);
    if (!locked)
        write.OthersMayAppend();
    if (write.Write(write.OldLength(), data, n))
        return 0;
    const int error = errno;
    // Where another run's bytes came and none of these went in, as far as
    // the write told, the file holds nothing of this write to take back.
    if (!write.Undo() && !(errno == EBUSY && write.PutIn() == 0))
        write.NoteLeft(name);
    return error;
}

}  // namespace

bool StepTries::Again(bool progressed) {
    if (!PuttingBack())
        return !EndSignalCame();
    idle = progressed ? 0 : idle + 1;
    return idle <= kMostIdleTries;
}

int WriteAll(int handle, const void* data, size_t n, size_t* written) {
    const char* p = static_cast<const char*>(data);
    size_t count = 0;
    size_t& done = written ? *written : count;
    done = 0;
    StepTries tries;
    while (done < n) {
        if (EndSignalCame()) {
            errno = EINTR;
            return 0;
        }
        const ssize_t k = write(handle, p + done, n - done);
        if (k < 0 && errno == EINTR) {
            if (tries.Again())
                continue;
            return 0;
        }
        if (k <= 0) {
            if (k == 0)
                errno = EIO;
            return 0;
        }
        done += static_cast<size_t>(k);
        // A file system that gives up part way when a signal comes.
        if (done < n && !tries.Again(true)) {
            errno = EINTR;
            return 0;
        }
    }
    return 1;
}

int SyncFile(int handle) {
    StepTries tries;
    int r;
    while ((r = fsync(handle)) != 0 && errno == EINTR && tries.Again()) {
    }
    return r;
}

int CutFile(int handle, off_t length) {
    StepTries tries;
    int r;
    while ((r = ftruncate(handle, length)) != 0 && errno == EINTR && tries.Again()) {
    }
    return r;
}

bool LockFile(int handle, int kind) {
    StepTries tries;
    int r;
    while ((r = flock(handle, kind)) != 0 && errno == EINTR && tries.Again()) {
    }
    return r == 0;
}

int OpenUninterrupted(const char* path, int flags, mode_t mode) {
    StepTries tries;
    int fd;
    while ((fd = open(path, flags | O_CLOEXEC | O_NOCTTY, mode)) < 0 && errno == EINTR && tries.Again()) {
    }
    return fd;
}

int OpenExistingExclusive(const char* path) {
    if (!path)
        return -1;
    const int fd = OpenWrittenFile(path, O_RDWR, 0);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int OpenOutputFile(const char* path, int empty) {
    if (!path)
        return -1;
    return OpenWrittenFile(path, O_WRONLY | O_CREAT | O_APPEND | (empty ? O_TRUNC : 0), 0666);
}

void AppendingFile::Adopt(int handle, const char* fileName) {
    Close();
    if (handle < 0)
        return;
    fd = handle;
    name = fileName ? fileName : "";
    struct stat st;
    regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Every write goes at the file's end, wherever the handle stands.
    flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_APPEND) && fcntl(fd, F_SETFL, flags | O_APPEND) == 0)
        flags |= O_APPEND;
    // A lock that came with the handle is let go: each append takes it.
    if (regular)
        flock(fd, LOCK_UN);
}

int AppendingFile::Append(const void* data, size_t n, bool wait) {
    if (fd < 0) {
        errno = EBADF;
        return 0;
    }
    // A pipe or a device may wait for its reader: no window, no undo.
    if (!regular)
        return WriteAll(fd, data, n);
    // Where no lock can be had, the bytes are appended all the same; the
    // cut then takes them back only where nothing else came.
    const bool locked = LockFile(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    if (!locked && !wait && errno == EWOULDBLOCK)
        return 0;
    const int error = AppendLocked(fd, data, n, name.empty() ? nullptr : name.c_str(), locked, flags);
    if (locked)
        flock(fd, LOCK_UN);
    errno = error;
    return error == 0;
}

int AppendingFile::Close() {
    const int handle = fd;
    fd = -1;
    return CloseFile(handle);
}

int AppendShared(const char* path, const void* data, size_t n) {
    int fd;
    {
        // An open that the file system holds, or keeps giving up, is asked
        // to give up as the write is.
        WriteWindow window;
        fd = OpenOutputFile(path, 0);
    }
    if (fd < 0)
        return errno;
    // Every appender holds the file around its one write: a record that
    // failed can then be taken out again before another comes after it.
    // Where no lock can be had, the record is appended all the same, and one
    // that failed stays, since another's may have come after it.
    const bool locked = LockFile(fd, LOCK_EX);
    if (!locked && errno == EINTR) {  // the wait for another's lock was given up
        close(fd);
        return EINTR;
    }
    struct stat st;
    int error;
    if (locked && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        error = AppendLocked(fd, data, n, path, true);
    else
        error = WriteAll(fd, data, n) ? 0 : errno;
    if (close(fd) != 0 && error == 0)  // also drops the lock
        error = errno;
    return error;
}

int CloseFile(int handle) {
    if (handle < 0)
        return 0;
    return close(handle) == 0 || errno == EINTR ? 0 : -1;  // also drops the lock
}

namespace {

// A stream that reads the open handle, which it then owns; null (errno), the
// handle closed, when there is none.
FILE* ReadingStream(int fd) {
    FILE* stream = fdopen(fd, "rb");
    if (!stream) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return stream;
}

}  // namespace

FILE* OpenToRead(const char* path) {
    const int fd = path ? OpenUninterrupted(path, O_RDONLY) : -1;
    return fd < 0 ? nullptr : ReadingStream(fd);
}

FILE* ReadFromStart(int handle) {
    const int fd = fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    lseek(fd, 0, SEEK_SET);  // shared with handle; nothing to do for a pipe
    return ReadingStream(fd);
}

void HoldTemporaryFile(const char* path) {
    // Not under the file's lock: the hook takes it while the hooks' is held.
    static std::once_flag hooked;
    std::call_once(hooked, [] { AddEndingHook(RemoveHeld, nullptr); });
    std::lock_guard<std::mutex> hold(heldLock);
    heldPath[0] = 0;
    if (!path || std::strlen(path) >= sizeof heldPath)
        return;
    std::strcpy(heldPath, path);
}

void ReleaseTemporaryFile() {
    std::lock_guard<std::mutex> hold(heldLock);
    heldPath[0] = 0;
}

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

void LocalTimeOfDay(int& hours, int& minutes, int& seconds, int& milliseconds) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    const time_t t = now.tv_sec;
    localtime_r(&t, &local);
    hours = local.tm_hour;
    minutes = local.tm_min;
    seconds = local.tm_sec;
    milliseconds = static_cast<int>(now.tv_nsec / 1000000);
}

std::string FolderOf(const std::string& name) {
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

int FollowLinks(const char* path, std::string& target) {
    target = path ? path : "";
    if (!path || !path[0])
        return 0;
    std::string name = path;
    for (int links = 0; links <= kMostLinks; ++links) {
        struct stat st;
        if (lstat(name.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return 0;
            target = name;  // nothing there yet
            return 1;
        }
        if (!S_ISLNK(st.st_mode)) {
            target = name;
            return 1;
        }
        const std::string folder = FolderOf(name);
        struct statfs fs;
        if (statfs(folder.c_str(), &fs) != 0 || fs.f_type == PROC_SUPER_MAGIC)
            return 0;
        char text[4096];
        const ssize_t k = readlink(name.c_str(), text, sizeof text);
        if (k <= 0 || static_cast<size_t>(k) >= sizeof text)
            return 0;
        const std::string link(text, static_cast<size_t>(k));
        if (link[0] == '/' || name.find('/') == std::string::npos)
            name = link;
        else
            name = (folder == "/" ? "" : folder) + "/" + link;
    }
    return 0;  // a loop
}

}  // namespace plat
