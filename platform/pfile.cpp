#include "platform/pfile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/pundo.h"

namespace plat {

namespace {

// As many links as the kernel follows in one name.
constexpr int kMostLinks = 40;

// The held file and the handling of each ending signal before it was held;
// read by the handler, so written only while the handler is not installed.
// (SIGXFSZ is not among them: the programs ignore it, so that a write past a
// file-size limit fails and is handled like any failed write.)
const int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kEndSignalCount = sizeof kEndSignals / sizeof kEndSignals[0];
char heldPath[4096];
struct sigaction heldBefore[kEndSignalCount];
bool heldInstalled[kEndSignalCount];

void EndSignalSet(sigset_t& set) {
    sigemptyset(&set);
    for (int sig : kEndSignals)
        sigaddset(&set, sig);
}

void RemoveHeldAndEnd(int sig) {
    int saved = errno;
    unlink(heldPath);
    for (int i = 0; i < kEndSignalCount; ++i)
        if (kEndSignals[i] == sig)
            sigaction(sig, &heldBefore[i], nullptr);
    // Delivered once this handler returns, as it would have been without it.
    raise(sig);
    errno = saved;
}

}  // namespace

int WriteAll(int handle, const void* data, size_t n, size_t* written) {
    const char* p = static_cast<const char*>(data);
    size_t count = 0;
    size_t& done = written ? *written : count;
    done = 0;
    while (done < n) {
        const ssize_t k = write(handle, p + done, n - done);
        if (k < 0 && errno == EINTR && !EndSignalCame())
            continue;
        if (k <= 0) {
            if (k == 0)
                errno = EIO;
            return 0;
        }
        done += static_cast<size_t>(k);
        // A file system that gives up part way when a signal comes.
        if (done < n && EndSignalCame()) {
            errno = EINTR;
            return 0;
        }
    }
    return 1;
}

int OpenUninterrupted(const char* path, int flags, mode_t mode) {
    int fd;
    while ((fd = open(path, flags | O_CLOEXEC | O_NOCTTY, mode)) < 0 && errno == EINTR) {
    }
    return fd;
}

int OpenExistingExclusive(const char* path) {
    if (!path)
        return -1;
    const int fd = open(path, O_RDWR | O_CLOEXEC);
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
    return OpenUninterrupted(path, O_WRONLY | O_CREAT | O_APPEND | (empty ? O_TRUNC : 0), 0666);
}

int AppendToFile(int handle, const void* data, size_t n) {
    if (handle < 0)
        return 0;
    // In a file the bytes go in whole or not at all; a pipe or a device may
    // wait for its reader, and there the signals end the process as ever.
    struct stat st;
    if (fstat(handle, &st) != 0 || !S_ISREG(st.st_mode))
        return WriteAll(handle, data, n);
    WriteWindow window;
    UndoableWrite write(handle);
    if (write.Write(write.OldLength(), data, n))
        return 1;
    const int error = errno;
    write.Undo();
    errno = error;
    return 0;
}

int AppendShared(const char* path, const void* data, size_t n) {
    const int fd = OpenOutputFile(path, 0);
    if (fd < 0)
        return errno;
    // Every appender holds the file around its one write: a record that
    // failed can then be taken out again before another comes after it.
    // Where no lock can be had, the record is appended all the same, and one
    // that failed stays, since another's may have come after it.
    int r;
    while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat st;
    const bool cuttable = r == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    int error;
    if (cuttable) {
        // A file system that stops answering holds the record's write no
        // longer than a moment after an ending signal (WriteWindow).
        WriteWindow window;
        UndoableWrite write(fd);
        error = write.Write(write.OldLength(), data, n) ? 0 : errno;
        if (error != 0)
            write.Undo();
    } else {
        error = WriteAll(fd, data, n) ? 0 : errno;
    }
    if (close(fd) != 0 && error == 0)  // also drops the lock
        error = errno;
    return error;
}

int CloseFile(int handle) {
    if (handle < 0)
        return 0;
    return close(handle) == 0 || errno == EINTR ? 0 : -1;  // also drops the lock
}

FILE* ReadFromStart(int handle) {
    const int fd = fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    lseek(fd, 0, SEEK_SET);  // shared with handle; nothing to do for a pipe
    FILE* stream = fdopen(fd, "rb");
    if (!stream) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return stream;
}

void HoldTemporaryFile(const char* path) {
    ReleaseTemporaryFile();
    if (!path || std::strlen(path) >= sizeof heldPath)
        return;
    std::strcpy(heldPath, path);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = RemoveHeldAndEnd;
    EndSignalSet(sa.sa_mask);
    for (int i = 0; i < kEndSignalCount; ++i) {
        struct sigaction before;
        if (sigaction(kEndSignals[i], nullptr, &before) != 0 ||
            (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN))
            continue;
        heldBefore[i] = before;
        heldInstalled[i] = sigaction(kEndSignals[i], &sa, nullptr) == 0;
    }
}

void ReleaseTemporaryFile() {
    for (int i = 0; i < kEndSignalCount; ++i) {
        if (heldInstalled[i])
            sigaction(kEndSignals[i], &heldBefore[i], nullptr);
        heldInstalled[i] = false;
    }
}

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

namespace {

// The write windows' guard: its thread, and the window open (on one thread
// at a time: the one that runs the program's work).
struct WindowGuard {
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    pthread_t thread;
    bool open = false;
    pthread_t owner;
    sigset_t ownerBefore;  // what the owner held back before its window
    bool waiting = false;  // the guard waits for signals, the lock let go
    siginfo_t first;       // the first ending signal taken in the window
    std::chrono::steady_clock::time_point firstAt;
};

// Never destroyed: the guard's thread waits on it until the process ends.
WindowGuard& Guard() {
    static WindowGuard* guard = new WindowGuard;
    return *guard;
}

// The first ending signal taken in the open window, else 0; set by the
// guard, taken back by the window's end.
std::atomic<int> endSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read without a lock");

// The guard pokes the window's thread with this signal, whose handler does
// nothing and restarts nothing: a write that waits for a file system that
// gives up on a signal then returns. The guard itself is woken with another.
int PokeSignal() { return SIGRTMIN; }
int WakeSignal() { return SIGRTMIN + 1; }
void OnPoke(int) {}

bool Ignored(int sig) {
    struct sigaction now;
    return sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN;
}

// Queues the signal to the calling thread as it came (who sent it, and
// how: a terminal's or a program's); while the thread holds it back it is
// then delivered ahead of those that wait for the whole process.
void DeliverHere(const siginfo_t& info) {
    siginfo_t copy = info;
    if (syscall(SYS_rt_tgsigqueueinfo, getpid(), syscall(SYS_gettid), info.si_signo, &copy) != 0)
        pthread_kill(pthread_self(), info.si_signo);
}

// The window stayed open too long after its first ending signal: the
// process ends by it here, through the handler in place (which may remove
// a file or put a terminal back, and ends the process) or, where that
// handler only takes note, by the signal's default action.
[[noreturn]] void EndByFirstSignal(const siginfo_t& info) {
    const int sig = info.si_signo;
    DeliverHere(info);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigaction(sig, &fallback, nullptr);
    pthread_kill(pthread_self(), sig);
    for (;;)
        pause();
}

void GuardWindows(WindowGuard& g) {
    std::unique_lock<std::mutex> hold(g.lock);
    for (;;) {
        g.changed.wait(hold, [&g] { return g.open; });
        const int taken = endSignal.load();
        timespec left;
        if (taken != 0) {
            const auto rest = g.firstAt + std::chrono::milliseconds(kWriteWindowGraceMs) -
                              std::chrono::steady_clock::now();
            const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(rest).count();
            if (ns <= 0)
                EndByFirstSignal(g.first);
            left.tv_sec = static_cast<time_t>(ns / 1000000000LL);
            left.tv_nsec = static_cast<long>(ns % 1000000000LL);
        }
        sigset_t waited;
        sigemptyset(&waited);
        sigaddset(&waited, WakeSignal());
        for (int sig : kEndSignals)
            if (!sigismember(&g.ownerBefore, sig) && !Ignored(sig))
                sigaddset(&waited, sig);
        g.waiting = true;
        hold.unlock();
        siginfo_t info;
        const int sig = taken != 0 ? sigtimedwait(&waited, &info, &left) : sigwaitinfo(&waited, &info);
        hold.lock();
        // The window may have closed meanwhile: its end, which waits for
        // this, still finds a signal taken here.
        if (sig > 0 && sig != WakeSignal() && endSignal.load() == 0) {
            g.first = info;
            g.firstAt = std::chrono::steady_clock::now();
            endSignal.store(sig);
            if (g.open)
                pthread_kill(g.owner, PokeSignal());
        }
        g.waiting = false;
        g.changed.notify_all();
    }
}

void* GuardThread(void*) {
    GuardWindows(Guard());
    return nullptr;
}

// Starts the guard's thread once, with every signal held back; false when
// it cannot be started.
bool StartGuard(WindowGuard& g) {
    if (g.started)
        return true;
    struct sigaction poke;
    std::memset(&poke, 0, sizeof poke);
    poke.sa_handler = OnPoke;
    sigemptyset(&poke.sa_mask);
    if (sigaction(PokeSignal(), &poke, nullptr) != 0)
        return false;
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    g.started = pthread_create(&g.thread, &attr, GuardThread, nullptr) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return g.started;
}

}  // namespace

WriteWindow::WriteWindow() {
    const int saved = errno;
    sigset_t ending;
    EndSignalSet(ending);
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    bool allHeld = true;
    for (int sig : kEndSignals)
        allHeld = allHeld && sigismember(&before, sig);
    // A link's thread, or a window inside another on this thread.
    if (allHeld) {
        errno = saved;
        return;
    }
    WindowGuard& g = Guard();
    std::lock_guard<std::mutex> hold(g.lock);
    // Without the guard (or beside another thread's window) the signals
    // wait until the window closes.
    if (StartGuard(g) && !g.open) {
        g.open = true;
        g.owner = pthread_self();
        g.ownerBefore = before;
        sigset_t poke;
        sigemptyset(&poke);
        sigaddset(&poke, PokeSignal());
        pthread_sigmask(SIG_UNBLOCK, &poke, nullptr);
        guarded = true;
        g.changed.notify_all();
    }
    errno = saved;
}

WriteWindow::~WriteWindow() {
    const int saved = errno;
    if (guarded) {
        WindowGuard& g = Guard();
        siginfo_t info;
        int sig;
        {
            std::unique_lock<std::mutex> hold(g.lock);
            g.open = false;
            if (g.waiting)
                pthread_kill(g.thread, WakeSignal());
            g.changed.wait(hold, [&g] { return !g.waiting; });
            sig = endSignal.exchange(0);
            info = g.first;
        }
        if (sig != 0)
            DeliverHere(info);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = saved;
}

bool EndSignalCame() { return endSignal.load() != 0; }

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
