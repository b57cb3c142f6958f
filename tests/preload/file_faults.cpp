// Preloaded into a program by a test that makes the file system refuse
// what the program asks of it, as some file systems and mounts do, or that
// must catch the program at one point of its run:
//
//   REFUSE_RENAME=EBUSY     every rename fails with that error (a file that is
//                           a mount point of its own, another file system...)
//   REFUSE_FSYNC=EIO        fsync and fdatasync of a file fail with that error
//   REFUSE_FSYNC_DIR=EIO    the same for a folder
//   SLOW_FSYNC_DIR_MS=N     an fsync of a folder first waits N milliseconds;
//                           where SLOW_GIVES_UP says so, a signal that cuts
//                           the wait fails it with EINTR
//   REFUSE_FALLOCATE=ENOSPC fallocate and posix_fallocate fail with that error
//   GROW_FALLOCATE=ENOSPC   fallocate and posix_fallocate first make the file
//                           as long as asked for (as a file system may leave
//                           it), then fail with that error
//   REFUSE_WRITE_TMP=ENOSPC write, pwrite and writev fail with that error on a
//                           file whose name ends in ".tmp"
//   FULL_DISK_FOR=NAME      write, pwrite and writev fail with ENOSPC on a
//                           file of that name (its last part) and on a new
//                           file beside it (NAME.<pid>.tmp), as on a full disk
//   REFUSE_FSETXATTR=EPERM  setting an extended attribute on a file fails
//   REFUSE_FCHOWN=EPERM     giving a file another owner or group fails
//   PAUSE_RENAME_TO=NAME    the process stops (SIGSTOP) just before a rename
//                           onto NAME: its new file is written, not yet in place
//   PAUSE_AFTER_RENAME_TO=NAME
//                           the process stops just after a rename onto NAME
//                           went through: the new file has taken the name
//   PAUSE_FTRUNCATE=1       the process stops before every ftruncate
//   PAUSE_FSYNC_OF=END      the process stops before an fsync or fdatasync of a
//                           file whose name ends in END (".tmp": a new file
//                           written whole, not yet in place)
//   PAUSE_WRITE_TO=NAME     a write of more than one byte to a file of that
//                           name (its last part) goes in two halves, and the
//                           process stops between them: where a signal that
//                           ends it comes then, the kernel cuts a write short
//   PAUSE_BEFORE_WRITE_TO=NAME
//                           the process stops just before the first write to a
//                           file whose name ends in NAME
//   PAUSE_BEFORE_WRITE_OF=TEXT
//                           the process stops just before the first write whose
//                           bytes hold TEXT: a signal sent meanwhile comes
//                           just before that write
//   IMMUTABLE=NAME          a file of that name (its last part) acts as an
//                           immutable file (chattr +i) does: opening it to
//                           write, asking whether it may be written, and a
//                           rename onto it or of it fail with EPERM
//   STALL_WRITE_TO=NAME     a write to a file whose name ends in NAME waits
//                           in sigsuspend, as on a file system that stopped
//                           answering, until a signal is delivered to the
//                           thread (a handler ran), and then fails with EINTR
//                           having written nothing
//   STALL_HOW=half          ... writes the first half of the bytes before the
//                           wait, and after it tells only those written
//   STALL_HOW=killable      ... waits until a signal ends the process, as a
//                           kernel's killable wait: one that a handler
//                           catches waits unseen
//   STALL_ONCE=1            only the first of those writes waits; the file
//                           system answers again after it
//   STALL_UNTOLD=1          with STALL_HOW=half: after the wait the write
//                           fails with EINTR, telling nothing of the half
//                           that went in
//   STALL_WRITE_OF=TEXT     a write to any file whose bytes hold TEXT waits
//                           as one of STALL_WRITE_TO does (STALL_HOW,
//                           STALL_UNTOLD and STALL_ONCE hold for it too)
//   SLOW_WRITE_OF=TEXT      a write whose bytes hold TEXT takes SLOW_WRITE_MS
//   SLOW_WRITE_MS=N         milliseconds (a slow file system: the write neither
//                           waits for ever nor gives up on a signal)
//   SLOW_WRITE_MARK=PATH    a file made there when such a write begins
//   SLOW_WRITE_TO=NAME      every write to a file whose name ends in NAME is
//                           slow in the same way (SLOW_WRITE_MS)
//   SLOW_CHUNK=N            ... and goes in pieces of N bytes, each after a
//                           wait of SLOW_WRITE_MS
//   SLOW_GIVES_UP=1         ... and a wait that a signal cuts (a handler ran)
//                           gives the write up, as a mount that gives up a
//                           write on a signal does: it tells the bytes that
//                           went in, or fails with EINTR when none did
//   SLOW_MARK_PIECE=K       the mark (SLOW_WRITE_MARK) is made when the Kth
//                           piece of such writes (counted over all of them)
//                           begins its wait (1 by default): K-1 pieces are in
//                           (SLOW_CHUNK with SLOW_WRITE_OF: a write whose
//                           bytes hold that text goes so too)
//   SLOW_SHORT=1            ... and each write call takes one piece at most,
//                           and tells so (a file system that takes part of
//                           the bytes of each call)
//   SLOW_FTRUNCATE_OF=NAME  an ftruncate of a file whose name ends in NAME
//   SLOW_FTRUNCATE_MS=N     first waits N milliseconds; where SLOW_GIVES_UP
//                           says so, a signal that cuts the wait fails it
//                           with EINTR, the file as it was
//   STALL_READ_OF=NAME      a read of a file whose name ends in NAME, or of a
//                           character of its stream, waits as a kernel's killable wait
//                           (STALL_HOW=killable), as on a file system that
//                           stopped answering
//   SLOW_STREAM_OF=TEXT     a stream write (fwrite) whose bytes hold TEXT takes
//                           SLOW_WRITE_MS (a slow terminal)
//   PAUSE_BEFORE_STREAM_OF=TEXT
//                           the process stops just before the first stream
//                           write (fwrite) whose bytes hold TEXT
//   STALL_UNLINK_OF=END     removing a file whose name ends in END waits as a
//                           kernel's killable wait, on every thread, as on a
//                           file system that stopped answering
//   SLOW_OPEN_OF=TEXT       an open of a file whose path holds TEXT first takes
//   SLOW_OPEN_MS=N          N milliseconds, and a signal that cuts the wait (a
//                           handler ran) fails it with EINTR, as a user-space
//                           file system that gives up on a signal; the mark of
//                           SLOW_WRITE_MARK is made as the wait begins
//   EINTR_OPEN_OF=TEXT      every open of a file whose path holds TEXT fails
//                           with EINTR at once, as a mount that keeps giving up
//   EINTR_OPEN_WHEN=PATH    ... only while a file PATH exists
//   BREAK_OF=NAME           a file whose name ends in NAME breaks, as a file
//                           system that stops taking writes does: from then on
//                           every write, pwrite, writev, ftruncate and
//                           fallocate of it, and every removal of a name that
//                           ends in NAME, fails with BREAK_WITH (EIO by
//                           default; EINTR: a call that a signal cut, again
//                           and again). It breaks
//   BREAK_AT_WRITE=K        ... at its Kth write, which fails,
//   BREAK_AT_FTRUNCATE=K    ... at its Kth ftruncate, which cuts the file and
//                           then fails,
//   BREAK_ON_SIGNAL=1       ... or when a signal cuts a slow write of it
//                           (SLOW_GIVES_UP) or a held one (STALL_WRITE_TO)
//   EINTR_FTRUNCATE_OF=NAME the first ftruncate of a file whose name ends in
//                           NAME fails with EINTR, having cut nothing
//   FAIL_FLOCK=ENOLCK       flock fails with that error, as on a network
//                           file system without a lock service
//   PAUSE_FLOCK_OF=NAME[:N] the process stops (SIGSTOP) just before its Nth
//                           (by default its first) flock of a file of that
//                           name (its last part)
//
// An error is given by its name (one of those the table below knows) or its
// number.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The error that the setting asks for, or 0 when it is not set.
int Refusal(const char* setting) {
    const char* text = std::getenv(setting);
    if (!text || !*text)
        return 0;
    static const struct {
        const char* name;
        int error;
    } kErrors[] = {{"EBUSY", EBUSY},   {"EXDEV", EXDEV},   {"EPERM", EPERM},           {"EACCES", EACCES},
                   {"EINVAL", EINVAL}, {"EIO", EIO},       {"ENOSPC", ENOSPC},         {"EDQUOT", EDQUOT},
                   {"EFBIG", EFBIG},   {"EROFS", EROFS},   {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOSYS", ENOSYS},
                   {"ENOLCK", ENOLCK}};
    for (const auto& e : kErrors)
        if (std::strcmp(text, e.name) == 0)
            return e.error;
    return std::atoi(text);
}

template <class Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool IsFolder(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// A call refused with error, as the C library tells it.
int Refused(int error) {
    errno = error;
    return -1;
}

int SyncRefusal(int fd) { return Refusal(IsFolder(fd) ? "REFUSE_FSYNC_DIR" : "REFUSE_FSYNC"); }

// The name of the file open as fd, as the kernel shows it.
std::string NameOf(int fd) {
    char link[64], name[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, name, sizeof name);
    return n > 0 ? std::string(name, static_cast<size_t>(n)) : std::string();
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The error that a write to fd must fail with, else 0.
int WriteRefusal(int fd) {
    const std::string name = NameOf(fd);
    const char* full = std::getenv("FULL_DISK_FOR");
    if (full && *full) {
        const std::string last = name.substr(name.rfind('/') + 1);
        const std::string end = full;
        if (last == end || (last.compare(0, end.size() + 1, end + ".") == 0 && EndsWith(last, ".tmp")))
            return ENOSPC;
    }
    const int error = Refusal("REFUSE_WRITE_TMP");
    return error && EndsWith(name, ".tmp") ? error : 0;
}

// Whether a write to fd goes in two halves with a stop between them.
bool WriteStopsHalfWay(int fd) {
    const char* name = std::getenv("PAUSE_WRITE_TO");
    return name && *name && EndsWith(NameOf(fd), std::string("/") + name);
}

// Whether the process stops before this write of n bytes (see
// PAUSE_BEFORE_WRITE_OF).
bool StopsBeforeWrite(int fd, const void* data, size_t n) {
    static std::atomic<bool> stopped{false};
    const char* text = std::getenv("PAUSE_BEFORE_WRITE_OF");
    const char* name = std::getenv("PAUSE_BEFORE_WRITE_TO");
    const bool named = name && *name && EndsWith(NameOf(fd), name);
    return (named || (text && *text && memmem(data, n, text, std::strlen(text)))) && !stopped.exchange(true);
}

// Whether the name (its last part) is the one that IMMUTABLE gives.
bool IsImmutable(const char* path) {
    const char* name = std::getenv("IMMUTABLE");
    if (!name || !*name || !path)
        return false;
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash ? slash + 1 : path, name) == 0;
}

// The mode argument of an open that makes a file, else 0.
mode_t ModeOf(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// The error that an open with the flags must fail with, else 0.
int OpenRefusal(const char* path, int flags) {
    return (flags & O_ACCMODE) != O_RDONLY && IsImmutable(path) ? EPERM : 0;
}

// Whether the setting names text that the path holds.
bool OpenMeets(const char* setting, const char* path) {
    const char* text = std::getenv(setting);
    return text && *text && path && std::strstr(path, text);
}

// Whether the setting names text that the n bytes hold.
bool Holds(const char* setting, const void* data, size_t n) {
    const char* text = std::getenv(setting);
    return text && *text && memmem(data, n, text, std::strlen(text));
}

// Whether a write to fd of the n bytes waits for a signal (STALL_WRITE_TO,
// STALL_WRITE_OF).
bool WriteStalls(int fd, const void* data, size_t n) {
    static std::atomic<bool> stalledOnce{false};
    const char* name = std::getenv("STALL_WRITE_TO");
    if (!Holds("STALL_WRITE_OF", data, n) && (!name || !*name || !EndsWith(NameOf(fd), name)))
        return false;
    const char* once = std::getenv("STALL_ONCE");
    return !(once && *once) || !stalledOnce.exchange(true);
}

bool StallIs(const char* how) {
    const char* text = std::getenv("STALL_HOW");
    return text && std::strcmp(text, how) == 0;
}

// Waits until a signal is delivered to the thread, with the signals that it
// holds back still held. When killable, as a kernel's killable wait: a
// signal that a handler catches waits too, and only one that ends the
// process ends the wait.
void AwaitSignal(bool killable) {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    if (killable) {
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction now;
            if (sigaction(sig, nullptr, &now) == 0 &&
                ((now.sa_flags & SA_SIGINFO) || (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN)))
                sigaddset(&mask, sig);
        }
    }
    do
        sigsuspend(&mask);
    while (killable);
}

// Makes the mark of SLOW_WRITE_MARK.
void MakeMark() {
    if (const char* mark = std::getenv("SLOW_WRITE_MARK")) {
        static auto realOpen = Next<int (*)(const char*, int, ...)>("open");
        const int made = realOpen ? realOpen(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1;
        if (made >= 0)
            close(made);
    }
}

// A write of bytes that the setting (SLOW_WRITE_OF) names first takes
// SLOW_WRITE_MS, however many signals come meanwhile.
void TakeTimeIfSlow(const void* data, size_t n, const char* setting = "SLOW_WRITE_OF") {
    const char* ms = std::getenv("SLOW_WRITE_MS");
    if (!ms || !Holds(setting, data, n))
        return;
    MakeMark();
    const long total = std::atol(ms);
    timespec left{total / 1000, (total % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

// Whether a write to fd goes in slow pieces: by the file's name
// (SLOW_WRITE_TO), or by its bytes (SLOW_WRITE_OF with SLOW_CHUNK).
bool WritesSlowly(int fd, const void* data, size_t n) {
    if (!std::getenv("SLOW_WRITE_MS"))
        return false;
    const char* name = std::getenv("SLOW_WRITE_TO");
    const char* chunk = std::getenv("SLOW_CHUNK");
    return (name && *name && EndsWith(NameOf(fd), name)) || (chunk && *chunk && Holds("SLOW_WRITE_OF", data, n));
}

long SettingOr(const char* setting, long otherwise) {
    const char* text = std::getenv(setting);
    return text && *text ? std::atol(text) : otherwise;
}

// The file of BREAK_OF, once broken.
std::atomic<bool> broken{false};

// Whether the name is the one of BREAK_OF.
bool BreaksName(const std::string& name) {
    const char* end = std::getenv("BREAK_OF");
    return end && *end && EndsWith(name, end);
}

// The error that a call on fd fails with, once its file is broken; else 0.
int BrokenError(int fd) {
    if (!broken.load() || !BreaksName(NameOf(fd)))
        return 0;
    const int error = Refusal("BREAK_WITH");
    return error ? error : EIO;
}

// The file of fd breaks now, when it is the one of BREAK_OF.
void BreakIfNamed(int fd) {
    if (BreaksName(NameOf(fd)))
        broken.store(true);
}

// Counts a call (write or ftruncate, by setting) on fd; true when it is the
// one that breaks the file.
bool BreaksAt(int fd, const char* setting, std::atomic<long>& calls) {
    const long at = SettingOr(setting, 0);
    if (at <= 0 || broken.load() || !BreaksName(NameOf(fd)))
        return false;
    if (calls.fetch_add(1) + 1 != at)
        return false;
    broken.store(true);
    return true;
}

// Waits ms milliseconds; false when a signal cut the wait and SLOW_GIVES_UP
// says that it gives up then.
bool WaitUnlessGivenUp(long ms) {
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
        if (SettingOr("SLOW_GIVES_UP", 0) != 0)
            return false;
    }
    return true;
}

// Waits ms milliseconds; false when a signal cut the wait.
bool WaitCutBySignal(long ms) {
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    return clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) != EINTR;
}

// A write that WritesSlowly names: in pieces of SLOW_CHUNK bytes, each
// after a wait of SLOW_WRITE_MS, which a signal cuts where SLOW_GIVES_UP
// says so.
ssize_t WriteSlowly(ssize_t (*real)(int, const void*, size_t), int fd, const void* data, size_t n) {
    const long ms = SettingOr("SLOW_WRITE_MS", 0);
    const size_t chunk = static_cast<size_t>(SettingOr("SLOW_CHUNK", static_cast<long>(n > 0 ? n : 1)));
    const long markAt = SettingOr("SLOW_MARK_PIECE", 1);
    static std::atomic<long> pieces{0};
    const bool shortWrites = SettingOr("SLOW_SHORT", 0) != 0;
    size_t done = 0;
    do {
        if (pieces.fetch_add(1) + 1 == markAt)
            MakeMark();
        if (!WaitUnlessGivenUp(ms)) {
            if (SettingOr("BREAK_ON_SIGNAL", 0) != 0)
                BreakIfNamed(fd);
            return done > 0 ? static_cast<ssize_t>(done) : Refused(EINTR);
        }
        const size_t k = n - done < chunk ? n - done : chunk;
        const ssize_t r = real(fd, static_cast<const char*>(data) + done, k);
        if (r <= 0)
            return done > 0 ? static_cast<ssize_t>(done) : r;
        done += static_cast<size_t>(r);
    } while (done < n && !shortWrites);
    return static_cast<ssize_t>(done);
}

// Makes the file as long as a reservation asked for, where it is shorter.
void GrowAsReserved(int fd, off_t offset, off_t len) {
    static auto realTruncate = Next<int (*)(int, off_t)>("ftruncate");
    struct stat st;
    if (realTruncate && fstat(fd, &st) == 0 && st.st_size < offset + len)
        realTruncate(fd, offset + len);
}

// Whether a write that waits after taking half of its bytes then tells
// none of them (STALL_UNTOLD).
bool HalfUntold() {
    const char* text = std::getenv("STALL_UNTOLD");
    return text && *text;
}

// Whether the process stops before this flock of fd (PAUSE_FLOCK_OF).
bool StopsBeforeFlock(int fd) {
    static std::atomic<int> seen{0};
    const char* setting = std::getenv("PAUSE_FLOCK_OF");
    if (!setting || !*setting)
        return false;
    const char* colon = std::strchr(setting, ':');
    const std::string name(setting, colon ? static_cast<size_t>(colon - setting) : std::strlen(setting));
    const int nth = colon ? std::atoi(colon + 1) : 1;
    return EndsWith(NameOf(fd), "/" + name) && seen.fetch_add(1) + 1 == nth;
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
    const char* pauseAt = std::getenv("PAUSE_RENAME_TO");
    if (pauseAt && to && std::strcmp(to, pauseAt) == 0)
        raise(SIGSTOP);
    if (int error = Refusal("REFUSE_RENAME"))
        return Refused(error);
    if (IsImmutable(from) || IsImmutable(to))
        return Refused(EPERM);
    static auto real = Next<int (*)(const char*, const char*)>("rename");
    const int r = real ? real(from, to) : -1;
    const char* pauseAfter = std::getenv("PAUSE_AFTER_RENAME_TO");
    if (r == 0 && pauseAfter && to && std::strcmp(to, pauseAfter) == 0) {
        const int error = errno;
        raise(SIGSTOP);
        errno = error;
    }
    return r;
}

// Stops the process before a sync of a file whose name ends as asked.
void PauseBeforeSync(int fd) {
    const char* end = std::getenv("PAUSE_FSYNC_OF");
    if (end && *end && EndsWith(NameOf(fd), end))
        raise(SIGSTOP);
}

int fsync(int fd) {
    PauseBeforeSync(fd);
    if (int error = SyncRefusal(fd))
        return Refused(error);
    if (IsFolder(fd) && !WaitUnlessGivenUp(SettingOr("SLOW_FSYNC_DIR_MS", 0)))
        return Refused(EINTR);
    static auto real = Next<int (*)(int)>("fsync");
    return real ? real(fd) : -1;
}

int fdatasync(int fd) {
    PauseBeforeSync(fd);
    if (int error = SyncRefusal(fd))
        return Refused(error);
    static auto real = Next<int (*)(int)>("fdatasync");
    return real ? real(fd) : -1;
}

int fallocate(int fd, int mode, off_t offset, off_t len) {
    if (int error = Refusal("REFUSE_FALLOCATE"))
        return Refused(error);
    if (int error = BrokenError(fd))
        return Refused(error);
    if (int error = Refusal("GROW_FALLOCATE")) {
        GrowAsReserved(fd, offset, len);
        return Refused(error);
    }
    static auto real = Next<int (*)(int, int, off_t, off_t)>("fallocate");
    return real ? real(fd, mode, offset, len) : -1;
}

int posix_fallocate(int fd, off_t offset, off_t len) {
    if (int error = Refusal("REFUSE_FALLOCATE"))
        return error;
    if (int error = BrokenError(fd))
        return error;
    if (int error = Refusal("GROW_FALLOCATE")) {
        GrowAsReserved(fd, offset, len);
        return error;
    }
    static auto real = Next<int (*)(int, off_t, off_t)>("posix_fallocate");
    return real ? real(fd, offset, len) : EINVAL;
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    if (int error = Refusal("REFUSE_FSETXATTR"))
        return Refused(error);
    static auto real = Next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
    return real ? real(fd, name, value, size, flags) : -1;
}

int fchown(int fd, uid_t owner, gid_t group) {
    if (int error = Refusal("REFUSE_FCHOWN"))
        return Refused(error);
    static auto real = Next<int (*)(int, uid_t, gid_t)>("fchown");
    return real ? real(fd, owner, group) : -1;
}

int ftruncate(int fd, off_t length) {
    const char* pause = std::getenv("PAUSE_FTRUNCATE");
    if (pause && *pause)
        raise(SIGSTOP);
    if (int error = BrokenError(fd))
        return Refused(error);
    static auto realCut = Next<int (*)(int, off_t)>("ftruncate");
    static std::atomic<long> cuts{0};
    if (BreaksAt(fd, "BREAK_AT_FTRUNCATE", cuts)) {
        if (realCut)
            realCut(fd, length);
        return Refused(BrokenError(fd));
    }
    static std::atomic<bool> cutOnce{false};
    const char* once = std::getenv("EINTR_FTRUNCATE_OF");
    if (once && *once && EndsWith(NameOf(fd), once) && !cutOnce.exchange(true))
        return Refused(EINTR);
    const char* slow = std::getenv("SLOW_FTRUNCATE_OF");
    if (slow && *slow && EndsWith(NameOf(fd), slow) && !WaitUnlessGivenUp(SettingOr("SLOW_FTRUNCATE_MS", 0)))
        return Refused(EINTR);
    static auto real = Next<int (*)(int, off_t)>("ftruncate");
    return real ? real(fd, length) : -1;
}

ssize_t write(int fd, const void* data, size_t n) {
    static auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
    if (!real)
        return -1;
    if (int error = WriteRefusal(fd))
        return Refused(error);
    if (int error = BrokenError(fd))
        return Refused(error);
    static std::atomic<long> writes{0};
    if (BreaksAt(fd, "BREAK_AT_WRITE", writes))
        return Refused(BrokenError(fd));
    if (StopsBeforeWrite(fd, data, n))
        raise(SIGSTOP);
    if (WritesSlowly(fd, data, n))
        return WriteSlowly(real, fd, data, n);
    TakeTimeIfSlow(data, n);
    if (WriteStalls(fd, data, n)) {
        const ssize_t first = StallIs("half") && n > 1 ? real(fd, data, n / 2) : 0;
        AwaitSignal(StallIs("killable"));
        if (SettingOr("BREAK_ON_SIGNAL", 0) != 0)
            BreakIfNamed(fd);
        return first > 0 && !HalfUntold() ? first : Refused(EINTR);
    }
    if (n < 2 || !WriteStopsHalfWay(fd))
        return real(fd, data, n);
    const ssize_t first = real(fd, data, n / 2);
    if (first <= 0)
        return first;
    raise(SIGSTOP);
    const ssize_t rest = real(fd, static_cast<const char*>(data) + first, n - static_cast<size_t>(first));
    return rest < 0 ? first : first + rest;
}

ssize_t pwrite(int fd, const void* data, size_t n, off_t offset) {
    if (int error = WriteRefusal(fd))
        return Refused(error);
    if (int error = BrokenError(fd))
        return Refused(error);
    static auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return real ? real(fd, data, n, offset) : -1;
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
    if (int error = WriteRefusal(fd))
        return Refused(error);
    if (int error = BrokenError(fd))
        return Refused(error);
    static auto real = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    return real ? real(fd, parts, count) : -1;
}

int openat(int folder, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    if (int error = OpenRefusal(path, flags))
        return Refused(error);
    if (OpenMeets("EINTR_OPEN_OF", path)) {
        const char* when = std::getenv("EINTR_OPEN_WHEN");
        static auto realAccess = Next<int (*)(const char*, int)>("access");
        if (!when || !*when || (realAccess && realAccess(when, F_OK) == 0))
            return Refused(EINTR);
    }
    if (OpenMeets("SLOW_OPEN_OF", path)) {
        MakeMark();
        if (!WaitCutBySignal(SettingOr("SLOW_OPEN_MS", 0)))
            return Refused(EINTR);
    }
    static auto real = Next<int (*)(int, const char*, int, ...)>("openat");
    return real ? real(folder, path, flags, mode) : -1;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return openat(AT_FDCWD, path, flags, mode);
}

int faccessat(int folder, const char* path, int mode, int flags) {
    if ((mode & W_OK) && IsImmutable(path))
        return Refused(EPERM);
    static auto real = Next<int (*)(int, const char*, int, int)>("faccessat");
    return real ? real(folder, path, mode, flags) : -1;
}

int access(const char* path, int mode) {
    if ((mode & W_OK) && IsImmutable(path))
        return Refused(EPERM);
    static auto real = Next<int (*)(const char*, int)>("access");
    return real ? real(path, mode) : -1;
}

// The names that a build with 64-bit file offsets calls.
ssize_t pwrite64(int fd, const void* data, size_t n, off_t offset) { return pwrite(fd, data, n, offset); }
int fallocate64(int fd, int mode, off_t offset, off_t len) { return fallocate(fd, mode, offset, len); }
int posix_fallocate64(int fd, off_t offset, off_t len) { return posix_fallocate(fd, offset, len); }
int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }
int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return openat(AT_FDCWD, path, flags, mode);
}


// A file that a file system holds (STALL_READ_OF): its reads wait.
static void StallIfFileHeld(int fd) {
    const char* name = std::getenv("STALL_READ_OF");
    if (name && *name && fd >= 0 && EndsWith(NameOf(fd), std::string("/") + name))
        AwaitSignal(true);
}

static void StallIfHeld(FILE* stream) {
    if (stream)
        StallIfFileHeld(fileno(stream));
}

ssize_t read(int fd, void* data, size_t n) {
    StallIfFileHeld(fd);
    static auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
    return real ? real(fd, data, n) : -1;
}

int fgetc(FILE* stream) {
    StallIfHeld(stream);
    static auto real = Next<int (*)(FILE*)>("fgetc");
    return real ? real(stream) : EOF;
}

int getc(FILE* stream) {
    StallIfHeld(stream);
    static auto real = Next<int (*)(FILE*)>("getc");
    return real ? real(stream) : EOF;
}


int flock(int fd, int operation) {
    if (StopsBeforeFlock(fd))
        raise(SIGSTOP);
    if (int error = Refusal("FAIL_FLOCK"))
        return Refused(error);
    static auto real = Next<int (*)(int, int)>("flock");
    return real ? real(fd, operation) : -1;
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    static std::atomic<bool> paused{false};
    if (Holds("PAUSE_BEFORE_STREAM_OF", data, size * count) && !paused.exchange(true))
        raise(SIGSTOP);
    TakeTimeIfSlow(data, size * count, "SLOW_STREAM_OF");
    static auto real = Next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
    return real ? real(data, size, count, stream) : 0;
}

// A removal that a file system holds (STALL_UNLINK_OF).
static void StallIfRemovalHeld(const char* path) {
    const char* end = std::getenv("STALL_UNLINK_OF");
    if (end && *end && path && EndsWith(path, end))
        AwaitSignal(true);
}

// The error that removing path fails with, once the file of BREAK_OF broke.
static int RemovalBroken(const char* path) {
    if (!broken.load() || !path || !BreaksName(path))
        return 0;
    const int error = Refusal("BREAK_WITH");
    return error ? error : EIO;
}

int unlink(const char* path) {
    StallIfRemovalHeld(path);
    if (int error = RemovalBroken(path))
        return Refused(error);
    static auto real = Next<int (*)(const char*)>("unlink");
    return real ? real(path) : -1;
}

int unlinkat(int folder, const char* path, int flags) {
    StallIfRemovalHeld(path);
    if (int error = RemovalBroken(path))
        return Refused(error);
    static auto real = Next<int (*)(int, const char*, int)>("unlinkat");
    return real ? real(folder, path, flags) : -1;
}

}  // extern "C"
