#include "platform/pwritten.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/pfile.h"
#include "platform/textfile.h"

namespace plat {

namespace {

// As many links as the kernel follows in one name.
constexpr int kMostLinks = 40;

// Why the guard refused the name that it looked at last on this thread.
thread_local std::string refusal;
thread_local int refusalError = 0;

int Refuse(int error, const char* format, ...) __attribute__((format(printf, 2, 3)));
int Refuse(int error, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    FormatText(refusal, format, ap);
    va_end(ap);
    refusalError = error;
    errno = error;
    return error;
}

// A user by name and number, or by number where the name is not known.
std::string UserText(uid_t uid) {
    char buffer[1024];
    struct passwd entry;
    struct passwd* found = nullptr;
    const std::string number = "uid " + std::to_string(static_cast<unsigned long>(uid));
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return std::string(found->pw_name) + " (" + number + ")";
    return number;
}

const char* KindText(mode_t mode) {
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISDIR(mode))
        return "a folder";
    return "no regular file";
}

// Whether the name in /proc leads to what this process holds open (its
// standard output, say), which whoever started it gave it.
bool OwnOpenFile(const std::string& name) {
    const std::string own[] = {"/proc/self/fd/", "/proc/thread-self/fd/",
                               "/proc/" + std::to_string(static_cast<long>(getpid())) + "/fd/"};
    for (const std::string& start : own)
        if (name.compare(0, start.size(), start) == 0)
            return true;
    return false;
}

bool IsNullDevice(const struct stat& st) { return S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3); }

// Whether what the name leads to may be written as kind allows.
bool MayWrite(const struct stat& st, WrittenKind kind) {
    return S_ISREG(st.st_mode) || (kind == WRITTEN_OUTPUT && IsNullDevice(st));
}

// The last part of a name ("." for a name that ends in '/').
std::string LastPart(const std::string& name) {
    const size_t slash = name.rfind('/');
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    return last.empty() ? "." : last;
}

// The name among apart that is the file st, or null.
const char* SameAs(const struct stat& st, const char* const* apart) {
    for (; apart && *apart; ++apart) {
        struct stat other;
        if (stat(*apart, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino)
            return *apart;
    }
    return nullptr;
}

// Refuses what the name path leads to (name, st) where it is not to be
// written; 0 where it is.
int CheckTarget(const char* path, const std::string& name, const struct stat& st, WrittenKind kind,
                const char* const* apart, bool givenToProcess = false) {
    const std::string leads = name == path ? std::string("it is") : "it leads to " + name + ", which is";
    if (S_ISDIR(st.st_mode))
        return Refuse(EISDIR, "cannot write %s: %s a folder", path, leads.c_str());
    if (!MayWrite(st, kind) && !(kind == WRITTEN_OUTPUT && givenToProcess))
        return Refuse(EPERM, "cannot write %s: %s %s, not a file", path, leads.c_str(), KindText(st.st_mode));
    if (const char* same = S_ISREG(st.st_mode) ? SameAs(st, apart) : nullptr)
        return Refuse(EPERM, "cannot write %s: it is %s, which this run keeps", path, same);
    return 0;
}

}  // namespace

int ResolveWrittenName(const char* path, bool mayCreate, WrittenKind kind, WrittenTarget& target,
                       const char* const* apart) {
    refusal.clear();
    refusalError = 0;
    target = WrittenTarget();
    if (!path || !path[0]) {
        errno = ENOENT;
        return ENOENT;
    }
    std::string name = path;
    for (int links = 0; links <= kMostLinks; ++links) {
        const std::string folder = FolderOf(name);
        const std::string last = LastPart(name);
        // The folder is held open while the link in it is looked at: its
        // owner, the link's owner and what the link says are of one moment.
        const int dir = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        if (dir < 0 || fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (dir >= 0)
                close(dir);
            if (error == ENOENT && links > 0)
                return Refuse(ENOENT, "cannot write %s: it is a symbolic link to %s, which does not exist, "
                              "and no file is made through a link", path, name.c_str());
            // Nothing of that name yet (or no such folder, which the open
            // that follows tells as ever).
            target.name = name;
            if (error == ENOENT && mayCreate)
                return 0;
            errno = error;
            return error;
        }
        if (!S_ISLNK(st.st_mode)) {
            close(dir);
            target.name = name;
            target.exists = true;
            target.st = st;
            return CheckTarget(path, name, st, kind, apart);
        }
        struct statfs fs;
        if (fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
            close(dir);
            target.name = name;
            target.processLink = true;
            if (stat(name.c_str(), &target.st) != 0)
                return errno;
            target.exists = true;
            return CheckTarget(path, name, target.st, kind, apart, OwnOpenFile(name));
        }
        struct stat folderStat;
        const int at = openat(dir, last.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        const bool looked = at >= 0 && fstat(dir, &folderStat) == 0 && fstat(at, &st) == 0 && S_ISLNK(st.st_mode);
        char text[4096];
        const ssize_t k = looked ? readlinkat(at, "", text, sizeof text) : -1;
        const int error = errno;
        if (at >= 0)
            close(at);
        close(dir);
        if (!looked || k <= 0 || static_cast<size_t>(k) >= sizeof text) {
            errno = looked ? (k < 0 ? error : ENAMETOOLONG) : (error ? error : EAGAIN);
            return errno;
        }
        if (st.st_uid != geteuid() && st.st_uid != 0 && st.st_uid != folderStat.st_uid)
            return Refuse(EACCES,
                          "cannot write %s: %s is a symbolic link of %s, who is neither the user running this "
                          "program, root nor the owner of its folder, so it is not followed",
                          path, name.c_str(), UserText(st.st_uid).c_str());
        const std::string link(text, static_cast<size_t>(k));
        if (link[0] == '/' || name.find('/') == std::string::npos)
            name = link;
        else
            name = (folder == "/" ? "" : folder) + "/" + link;
    }
    return Refuse(ELOOP, "cannot write %s: its symbolic links lead round in a loop", path);
}

int OpenWrittenFile(const char* path, int flags, mode_t mode, WrittenKind kind, const char* const* apart) {
    // A link that takes the name between the look and the open refuses the
    // open; the name is then looked at again.
    for (int tries = 0; tries < 4; ++tries) {
        WrittenTarget target;
        if (ResolveWrittenName(path, (flags & O_CREAT) != 0, kind, target, apart) != 0)
            return -1;
        const int fd =
            OpenUninterrupted(target.name.c_str(), flags | (target.processLink ? 0 : O_NOFOLLOW) | O_NONBLOCK, mode);
        if (fd < 0 && errno == ELOOP)
            continue;
        if (fd < 0 && errno == ENXIO)  // a FIFO that took the name, without a reader
            return Refuse(EPERM, "cannot write %s: it is a FIFO, not a file", path), -1;
        if (fd < 0)
            return -1;
        struct stat st;
        if (fstat(fd, &st) != 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        if (CheckTarget(path, target.name, st, kind, apart, target.processLink && OwnOpenFile(target.name)) != 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        WaitingAgain(fd);
        return fd;
    }
    return Refuse(ELOOP, "cannot write %s: a symbolic link keeps taking its name", path), -1;
}

void WaitingAgain(int handle) {
    const int status = fcntl(handle, F_GETFL);
    if (status >= 0 && (status & O_NONBLOCK))
        fcntl(handle, F_SETFL, status & ~O_NONBLOCK);
}

bool IsOneOf(int handle, const char* const* apart) {
    struct stat st;
    return apart && fstat(handle, &st) == 0 && SameAs(st, apart) != nullptr;
}

std::string WrittenRefusal(int error) { return refusalError != 0 && refusalError == error ? refusal : ""; }

std::string WrittenFailureText(const char* path, int error) {
    const std::string refused = WrittenRefusal(error);
    if (!refused.empty())
        return refused;
    return std::string("cannot write ") + (path ? path : "") + ": " + std::strerror(error);
}

}  // namespace plat
