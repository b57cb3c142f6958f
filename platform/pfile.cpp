#include "platform/pfile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace plat {

namespace {

// The held file and the handling of each ending signal before it was held;
// read by the handler, so written only while the handler is not installed.
const int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kEndSignalCount = sizeof kEndSignals / sizeof kEndSignals[0];
char heldPath[4096];
struct sigaction heldBefore[kEndSignalCount];
bool heldInstalled[kEndSignalCount];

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

int AppendToFile(int handle, const void* data, uint32_t n) {
    if (handle < 0 || lseek(handle, 0, SEEK_END) < 0)
        return 0;
    const char* p = static_cast<const char*>(data);
    uint32_t done = 0;
    while (done < n) {
        const ssize_t k = write(handle, p + done, n - done);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return 0;
        done += static_cast<uint32_t>(k);
    }
    return 1;
}

void CloseFile(int handle) {
    if (handle >= 0)
        close(handle);  // also drops the lock
}

int LockFile(const char* path) {
    if (!path)
        return -1;
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int r;
    while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void HoldTemporaryFile(const char* path) {
    ReleaseTemporaryFile();
    if (!path || std::strlen(path) >= sizeof heldPath)
        return;
    std::strcpy(heldPath, path);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = RemoveHeldAndEnd;
    sigemptyset(&sa.sa_mask);
    for (int sig : kEndSignals)
        sigaddset(&sa.sa_mask, sig);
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

}  // namespace plat
