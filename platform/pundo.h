// A write into a file that must stay whole: one that failed, whatever it
// told of the bytes that went in, is undone.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include <sys/types.h>

namespace plat {

// A write into a regular file that can be undone: the file's old length is
// noted, and the old bytes of every range that the write is given are kept
// before they are written over (a write that fails may have changed any
// byte that it was given, even where it tells that none went in). They are
// read piece by piece as the write goes, and kept in memory while they are
// few, beyond that in a temporary file of their own that no folder shows:
// the memory that this takes does not grow with the file. Only a handle
// that may read the file keeps old bytes; with one that may only write,
// an undo puts back the old length alone. Bytes past the old end have
// nothing to keep: an append is undone by the old length alone.
class UndoableWrite {
public:
    // For the file open as handle, as long as it is now.
    explicit UndoableWrite(int handle);
    // The same, for a handle whose open flags (fcntl F_GETFL) the caller
    // already knows.
    UndoableWrite(int handle, int openFlags);
    // Other writers may append to the file meanwhile (the caller could not
    // have its lock): Undo cuts an append back more carefully.
    void OthersMayAppend() { alone = false; }
    ~UndoableWrite();
    UndoableWrite(const UndoableWrite&) = delete;
    UndoableWrite& operator=(const UndoableWrite&) = delete;

    // The file's length when this began, or -1 when it could not be known
    // (then nothing is written).
    off_t OldLength() const { return oldLength; }
    // The bytes that the writes told went in.
    off_t PutIn() const { return putIn; }
    // Writes the n bytes at offset at (a handle that appends writes at its
    // end, which at must then be), each piece once the old bytes that it
    // goes over are kept: 1 when all went in, else 0 (errno) and the write is
    // to be undone. The memory and spill file that keeping them takes are
    // had before the first byte is written (ENOMEM when they cannot be, the
    // file untouched). In a write window that an ending signal has asked
    // to give up, no further piece goes in, and a piece cut short fails
    // (WriteAll): EINTR.
    int Write(off_t at, const void* data, size_t n);
    // Puts back the old length, then the old bytes of every range given to
    // Write, as a put-back (PutBack: nothing but a second signal cuts it
    // short): 1, or 0 (errno) when the file system refused some of it. A
    // write that went over no old byte (an append) is cut back only while
    // its bytes end the file: alone, while the file is no longer than its
    // old length and the bytes given; else only while it is exactly its old
    // length and the bytes that the writes told went in. Where another
    // writer's came after them, or before them, the file is left as it is
    // (EBUSY). The file is not synced.
    int Undo();
    // After an Undo that failed: where the file may differ from its old
    // content first (the first byte that differs from the old bytes kept, or
    // the old length where the file is longer or shorter; with a handle that
    // may only write, where the first write that went over old bytes began),
    // or -1 when it holds its old content. What the file system lets be read
    // is read again to tell.
    off_t TornAt();
    // After an Undo that failed, where the file is not its old self
    // (TornAt): notes it (NoteFileLeft), with the file's name ("the file"
    // when null).
    void NoteLeft(const char* name);

private:
    // Where a kept range's old bytes are: in memory or in the spill file,
    // from the offset stored.
    struct Kept {
        off_t at;
        size_t n;
        bool inMemory;
        off_t stored;
    };
    bool Prepare(off_t at, size_t n);
    bool Keep(off_t at, size_t n);
    bool OpenSpill();

    int handle;
    bool alone = true;  // no other writer appends meanwhile
    off_t oldLength = -1;
    off_t putIn = 0;  // the bytes that the writes told went in
    int lengthError = 0;
    bool wentOver = false;  // some write began before the old end
    off_t firstOver = 0;    // ... the first such one, there
    off_t end = 0;          // where the furthest write given ends
    bool readable = false;
    bool appends = false;  // the handle writes at the file's end (O_APPEND)
    std::vector<Kept> kept;
    std::string memory;
    std::vector<char> piece;  // a piece on its way to or from the spill file
    int spill = -1;
    off_t spilled = 0;
};

// Notes (NoteFileLeft) that the file name could not be put back as it was
// before a write: its old content stands only before byte at.
void NoteTorn(const char* name, off_t at);

}  // namespace plat
