#include "platform/pundo.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/pfile.h"
#include "platform/pnote.h"

namespace plat {

namespace {

// The most that one write is given at a time where it goes over old bytes,
// and the most old bytes kept in memory; more go to the spill file.
constexpr size_t kPiece = 1u << 20;
constexpr size_t kKeptInMemory = 4u << 20;

// Reads n bytes at offset at; false (errno) when they cannot all be read.
// A read that a signal cuts short goes on as StepTries says.
bool ReadAt(int fd, char* out, size_t n, off_t at) {
    size_t got = 0;
    StepTries tries;
    while (got < n) {
        const ssize_t k = pread(fd, out + got, n - got, at + static_cast<off_t>(got));
        if (k < 0 && errno == EINTR && tries.Again())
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

// Cuts the file to length; a cut that a signal interrupts is tried again as
// StepTries says.
bool CutTo(int fd, off_t length) { return CutFile(fd, length) == 0; }

}  // namespace

UndoableWrite::UndoableWrite(int handle) : UndoableWrite(handle, handle < 0 ? -1 : fcntl(handle, F_GETFL)) {}

UndoableWrite::UndoableWrite(int handle, int flags) : handle(handle) {
    struct stat st;
    if (handle < 0 || fstat(handle, &st) != 0) {
        lengthError = handle < 0 ? EBADF : errno;
        return;
    }
    oldLength = st.st_size;
    end = oldLength;
    readable = flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
    appends = flags >= 0 && (flags & O_APPEND) != 0;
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

bool UndoableWrite::Prepare(off_t at, size_t n) {
    // The old bytes that the write goes over, piece by piece as Keep takes
    // them: in memory up to kKeptInMemory, the rest through the spill file.
    const off_t end = at + static_cast<off_t>(n);
    const size_t over = readable && at < oldLength ? static_cast<size_t>(std::min(end, oldLength) - at) : 0;
    if (over == 0)
        return true;
    try {
        const size_t room = kKeptInMemory - std::min(memory.size(), kKeptInMemory);
        memory.reserve(memory.size() + std::min(over, room));
        kept.reserve(kept.size() + over / kPiece + 1);
        if (over > room) {
            piece.resize(std::max(piece.size(), kPiece));
            if (spill < 0 && !OpenSpill())
                return false;
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

bool UndoableWrite::Keep(off_t at, size_t n) {
    // Within what Prepare took: nothing here asks for memory.
    if (memory.size() + n <= memory.capacity() && memory.size() + n <= kKeptInMemory) {
        const size_t from = memory.size();
        memory.resize(from + n);
        if (!ReadAt(handle, &memory[from], n, at)) {
            memory.resize(from);
            return false;
        }
        kept.push_back({at, n, true, static_cast<off_t>(from)});
        return true;
    }
    if ((spill < 0 && !OpenSpill()) || piece.size() < n) {
        errno = ENOMEM;
        return false;
    }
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
    // All that keeping the old bytes takes is had before the first byte
    // goes over them.
    if (!Prepare(at, n))
        return 0;
    // A handle that appends writes at the end wherever it stands.
    if (n > 0 && !appends && lseek(handle, at, SEEK_SET) < 0)
        return 0;
    if (at < oldLength && !wentOver) {
        wentOver = true;
        firstOver = at;
    }
    end = std::max(end, at + static_cast<off_t>(n));
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // Nothing more goes in once an ending signal has asked the write
        // to give up.
        if (EndSignalCame()) {
            errno = EINTR;
            return 0;
        }
        // Past the old end the rest goes at once: it has nothing to keep.
        size_t k = n;
        if (at < oldLength) {
            k = std::min(n, kPiece);
            const size_t over = static_cast<size_t>(std::min(static_cast<off_t>(k), oldLength - at));
            if (readable && !Keep(at, over))
                return 0;
        }
        size_t written = 0;
        const int all = WriteAll(handle, p, k, &written);
        putIn += static_cast<off_t>(written);
        if (!all)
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
    // Nothing cuts the put-back short but the end of the process.
    PutBack back;
    // Bytes appended past the old end are taken back only while they end
    // the file: those of another writer that came after them stay, and so
    // do these then. Without the file's lock, another writer's bytes may
    // also have come before them: only a file that holds the old length and
    // what went in, exactly, is cut.
    struct stat st;
    if (!wentOver && fstat(handle, &st) == 0 &&
        (alone ? st.st_size > end : st.st_size != oldLength + putIn)) {
        errno = EBUSY;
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

off_t UndoableWrite::TornAt() {
    if (oldLength < 0)
        return -1;
    // Read as a put-back is: nothing cuts it short but a second signal.
    PutBack back;
    // The first byte where the file may differ: bytes that cannot be looked
    // at may, from where the write went over them.
    off_t torn = -1;
    auto differsFrom = [&torn](off_t at) { torn = torn < 0 ? at : std::min(torn, at); };
    struct stat st;
    if (fstat(handle, &st) != 0) {
        differsFrom(wentOver ? firstOver : oldLength);
        return torn;
    }
    if (st.st_size != oldLength)
        differsFrom(std::min(st.st_size, oldLength));
    if (wentOver && !readable)
        differsFrom(firstOver);
    // The ranges kept come in the order of the write: the first one that
    // differs tells.
    std::vector<char> now;
    for (const Kept& k : kept) {
        if (torn >= 0 && k.at >= torn)
            break;
        const size_t there =
            st.st_size > k.at ? std::min(k.n, static_cast<size_t>(st.st_size - k.at)) : 0;  // a shorter file
        bool read;
        try {
            now.resize(there);
            read = (there == 0 || ReadAt(handle, now.data(), there, k.at)) &&
                   (k.inMemory || ReadAt(spill, piece.data(), k.n, k.stored));
        } catch (const std::bad_alloc&) {
            read = false;
        }
        if (!read) {
            differsFrom(k.at);
            break;
        }
        const char* old = k.inMemory ? memory.data() + k.stored : piece.data();
        const auto differs = std::mismatch(now.begin(), now.end(), old).first - now.begin();
        if (static_cast<size_t>(differs) < k.n) {
            differsFrom(k.at + static_cast<off_t>(differs));
            break;
        }
    }
    return torn;
}

void NoteTorn(const char* name, off_t at) {
    NoteFileLeft("cannot put %s back as it was: it is torn at byte %lld (its old content before that byte)",
                 name ? name : "the file", static_cast<long long>(at));
}

void UndoableWrite::NoteLeft(const char* name) {
    const int saved = errno;
    const off_t at = TornAt();
    if (at >= 0)
        NoteTorn(name, at);
    errno = saved;
}

}  // namespace plat
