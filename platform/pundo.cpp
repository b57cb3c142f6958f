#include "platform/pundo.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/pfile.h"

namespace plat {

namespace {

// The most that one write is given at a time where it goes over old bytes,
// and the most old bytes kept in memory; more go to the spill file.
constexpr size_t kPiece = 1u << 20;
constexpr size_t kKeptInMemory = 4u << 20;

// Reads n bytes at offset at; false (errno) when they cannot all be read.
// A read that a signal cuts short goes on, unless the write is to give up.
bool ReadAt(int fd, char* out, size_t n, off_t at) {
    size_t got = 0;
    while (got < n) {
        const ssize_t k = pread(fd, out + got, n - got, at + static_cast<off_t>(got));
        if (k < 0 && errno == EINTR && !EndSignalCame())
            continue;
        if (k <= 0) {
            if (k == 0)
                errno = EIO;  // the file is shorter than it was
            return false;
        }
        got += static_cast<size_t>(k);
    }
    return true;
}

// Writes the n bytes at offset at of the file; false (errno).
bool WriteAt(int fd, const char* data, size_t n, off_t at) {
    return lseek(fd, at, SEEK_SET) == at && WriteAll(fd, data, n);
}

// Cuts the file to length; a cut that a signal interrupts is tried again,
// unless the write is to give up.
bool CutTo(int fd, off_t length) {
    int r;
    while ((r = ftruncate(fd, length)) != 0 && errno == EINTR && !EndSignalCame()) {
    }
    return r == 0;
}

}  // namespace

UndoableWrite::UndoableWrite(int handle) : handle(handle) {
    struct stat st;
    if (handle < 0 || fstat(handle, &st) != 0) {
        lengthError = handle < 0 ? EBADF : errno;
        return;
    }
    oldLength = st.st_size;
    const int flags = fcntl(handle, F_GETFL);
    readable = flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
}

UndoableWrite::~UndoableWrite() {
    if (spill >= 0)
        close(spill);
}

bool UndoableWrite::OpenSpill() {
    const char* folder = std::getenv("TMPDIR");
    if (!folder || !*folder)
        folder = "/tmp";
    spill = OpenUninterrupted(folder, O_TMPFILE | O_RDWR, 0600);
    if (spill < 0) {
        // A file system without unnamed files: a named one, unnamed at once.
        std::string name = std::string(folder) + "/undo.XXXXXX";
        spill = mkostemp(&name[0], O_CLOEXEC);
        if (spill >= 0)
            unlink(name.c_str());
    }
    return spill >= 0;
}

bool UndoableWrite::Keep(off_t at, size_t n) {
    if (memory.size() + n <= kKeptInMemory) {
        const size_t from = memory.size();
        memory.resize(from + n);
        if (!ReadAt(handle, &memory[from], n, at)) {
            memory.resize(from);
            return false;
        }
        kept.push_back({at, n, true, static_cast<off_t>(from)});
        return true;
    }
    if (spill < 0 && !OpenSpill())
        return false;
    piece.resize(std::max(piece.size(), n));
    if (!ReadAt(handle, piece.data(), n, at) || !WriteAt(spill, piece.data(), n, spilled))
        return false;
    kept.push_back({at, n, false, spilled});
    spilled += static_cast<off_t>(n);
    return true;
}

int UndoableWrite::Write(off_t at, const void* data, size_t n) {
    if (oldLength < 0) {
        errno = lengthError;
        return 0;
    }
    if (n > 0 && lseek(handle, at, SEEK_SET) < 0)
        return 0;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // Past the old end the rest goes at once: it has nothing to keep.
        size_t k = n;
        if (at < oldLength) {
            k = std::min(n, kPiece);
            const size_t over = static_cast<size_t>(std::min(static_cast<off_t>(k), oldLength - at));
            if (readable && !Keep(at, over))
                return 0;
        }
        if (!WriteAll(handle, p, k))
            return 0;
        p += k;
        at += static_cast<off_t>(k);
        n -= k;
    }
    return 1;
}

int UndoableWrite::Undo() {
    if (oldLength < 0) {
        errno = lengthError;
        return 0;
    }
    // The old length first: where the file system holds the writes that
    // put the old bytes back, the file has at least its old length again.
    int error = CutTo(handle, oldLength) ? 0 : errno;
    for (const Kept& k : kept) {
        const char* old;
        if (k.inMemory) {
            old = memory.data() + k.stored;
        } else {
            piece.resize(std::max(piece.size(), k.n));
            if (!ReadAt(spill, piece.data(), k.n, k.stored)) {
                error = errno;
                continue;
            }
            old = piece.data();
        }
        if (!WriteAt(handle, old, k.n, k.at))
            error = errno;
    }
    errno = error;
    return error == 0;
}

}  // namespace plat
