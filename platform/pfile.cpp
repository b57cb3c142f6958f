#include "platform/pfile.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace plat {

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
