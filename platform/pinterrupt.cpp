// The load's interrupt handling (pinterrupt.h): its arming and shields, the
// wakes of the waits under way, and the polls that an interrupt ends. The
// owner of the ending signals (psignals.cpp) decides which signal is the
// interrupt.
#include "platform/pinterrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/psignals_owner.h"

namespace plat {

// The wakes of the waits under way.
struct InterruptWakes {
    static std::mutex lock;
    static InterruptWake* head;
    static void CallAll() {
        std::lock_guard<std::mutex> hold(lock);
        for (InterruptWake* w = head; w; w = w->next)
            w->wake(w->arg);
    }
};

std::mutex InterruptWakes::lock;
InterruptWake* InterruptWakes::head = nullptr;

void owner::CallInterruptWakes() { InterruptWakes::CallAll(); }

using namespace owner;


const char* ArmInterrupts(const char* line) {
    Owner& o = TheOwner();
    std::lock_guard<std::mutex> hold(o.lock);
    const char* outer = o.notice;
    if (line || armed.load() == 0)
        o.notice = line;
    if (armed.fetch_add(1) > 0)
        return outer;
    // A new run forgets an interrupt taken before it.
    takenSig.store(0);
    takenFromTerminal.store(false);
    shields.store(0);
    o.endBy.reset();
    if (interruptFd >= 0) {
        uint64_t count;
        ssize_t ignored = read(interruptFd, &count, sizeof count);
        (void)ignored;
    }
    return nullptr;
}

void DisarmInterrupts(const char* outerNotice) {
    Owner& o = TheOwner();
    std::unique_lock<std::mutex> hold(o.lock);
    if (armed.load() == 0)
        return;
    // A signal that came while the run was armed is its interrupt, however
    // little time the owner had to take it; its wakes are called while it
    // is armed, with the owner's lock let go.
    if (armed.load() == 1 && ownerStarted.load()) {
        const Afterwards after = TakeWhatCame(o);
        hold.unlock();
        CarryOut(after);
        hold.lock();
    }
    o.notice = outerNotice;
    armed.fetch_sub(1);
}

int InterruptPending() { return armed.load() > 0 && shields.load() == 0 ? takenSig.load() : 0; }

int InterruptTaken() { return takenSig.load(); }

InterruptShield::InterruptShield() { shields.fetch_add(1); }

InterruptShield::~InterruptShield() { shields.fetch_sub(1); }

void EndByInterrupt() {
    const int sig = takenSig.load();
    if (sig == 0 || armed.load() > 0)
        return;
    std::fflush(nullptr);
    EndBySignal(sig);
}

InterruptWake::InterruptWake(void (*wake)(void*), void* arg) : wake(wake), arg(arg) {
    if (armed.load() == 0)
        return;
    std::lock_guard<std::mutex> hold(InterruptWakes::lock);
    next = InterruptWakes::head;
    if (next)
        next->prev = this;
    InterruptWakes::head = this;
    listed = true;
}

InterruptWake::~InterruptWake() {
    if (!listed)
        return;
    std::lock_guard<std::mutex> hold(InterruptWakes::lock);
    if (prev)
        prev->next = next;
    else
        InterruptWakes::head = next;
    if (next)
        next->prev = prev;
}

int PollUnlessInterrupted(struct pollfd* fds, nfds_t count, int timeoutMs) {
    if (InterruptPending() != 0) {
        errno = EINTR;
        return -1;
    }
    // The interrupt's handle ends the wait too, while one may cut it.
    constexpr nfds_t kMost = 8;
    if (interruptFd < 0 || armed.load() == 0 || shields.load() != 0 || count >= kMost)
        return poll(fds, count, timeoutMs);
    struct pollfd all[kMost];
    for (nfds_t i = 0; i < count; ++i)
        all[i] = fds[i];
    all[count].fd = interruptFd;
    all[count].events = POLLIN;
    all[count].revents = 0;
    int r = poll(all, count + 1, timeoutMs);
    for (nfds_t i = 0; i < count; ++i)
        fds[i].revents = all[i].revents;
    if (r > 0 && all[count].revents != 0) {
        if (InterruptPending() != 0) {
            errno = EINTR;
            return -1;
        }
        --r;
    }
    return r;
}

namespace {

// The stream's reads: each waits for bytes in a poll that the interrupt
// ends, so that neither a FIFO that nobody writes nor a file that never
// ends (a device) holds the load after it.
ssize_t ReadUnlessInterrupted(void* cookie, char* buffer, size_t size) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
    for (;;) {
        struct pollfd ready = {fd, POLLIN, 0};
        if (PollUnlessInterrupted(&ready, 1, -1) < 0) {
            if (errno == EINTR && InterruptPending() == 0)
                continue;  // another signal
            return -1;
        }
        const ssize_t k = read(fd, buffer, size);
        if (k < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        return k;
    }
}

int CloseUnderlying(void* cookie) { return close(static_cast<int>(reinterpret_cast<intptr_t>(cookie))); }

}  // namespace

FILE* OpenReadUntilInterrupted(const char* path) {
    // Not blocking: the open of a FIFO does not wait for its writer here,
    // but in the first read, which the interrupt ends.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    const int why = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (why != 0) {
        close(fd);
        errno = why;
        return nullptr;
    }
    const cookie_io_functions_t io = {ReadUnlessInterrupted, nullptr, nullptr, CloseUnderlying};
    FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "rb", io);
    if (!stream) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return stream;
}

}  // namespace plat
