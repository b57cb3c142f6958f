// Plain file access for records appended by several programs in turn: open an
// existing file for this process alone, or open an output file, append,
// close; a lock file that makes the edits of a file by several programs
// follow one another; and a file written in place of another that is removed
// when the process is ended by a signal before it took the other's place.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// Opens an existing file for reading and writing, refusing it while another
// holder has it (an exclusive advisory lock); never creates it. The handle,
// or -1.
int OpenExistingExclusive(const char* path);
// Opens a file for writing at its end, creating it when missing; empty
// nonzero empties it first. The handle, or -1 (errno tells why).
int OpenOutputFile(const char* path, int empty);
// Appends the bytes at the end of the file; 1 when all were written. When
// they were not, the file is cut back to where it ended before, so that it
// never ends in part of them (errno tells why).
int AppendToFile(int handle, const void* data, size_t n);
// Appends the bytes to the file in one write of its own, creating the file
// when missing: appends of other processes come before or after them, never
// between. Each append holds an exclusive advisory lock on the file for its
// write (when the file takes one), and bytes that went in only in part are
// taken out again when nothing came after them. 0, or the errno of the open,
// write or close that failed.
int AppendShared(const char* path, const void* data, size_t n);
// How ReplaceFile went.
enum ReplaceOutcome {
    REPLACED,             // the file holds the bytes and nothing else
    REPLACE_NOT_MADE,     // no new file could be made beside it (errno); the file is as it was
    REPLACE_NOT_WRITTEN,  // the bytes did not go in whole, or the new file could not take the
                          // name (errno); the file is as it was
    REPLACE_IN_PLACE      // not done: the name is not a file of its own (a device, a FIFO, a
                          // symbolic link, a file with other names too, a file of another owner
                          // or one that may not be written), or its folder takes no new file;
                          // write through the name instead
};
// Makes the bytes the whole content of the file at path (created when
// missing), which keeps what it held until all of them are written: they go
// to a new file beside it (path.<pid>.tmp), with the permission bits of the
// file that path names, which then takes the name (a link at path is
// replaced, not followed). While the new file stands apart, the signals of
// HoldTemporaryFile remove it. REPLACED, REPLACE_NOT_MADE or
// REPLACE_NOT_WRITTEN.
int WriteNewFile(const char* path, const void* data, size_t n);
// WriteNewFile for a file that is a file of its own; anything else is left
// to be written through its name (REPLACE_IN_PLACE). A ReplaceOutcome.
int ReplaceFile(const char* path, const void* data, size_t n);
// Closes the handle; 0, or -1 when the close reported a failure.
int CloseFile(int handle);

// Takes an exclusive advisory lock on the file (created empty when missing),
// waiting while another process holds it. A symbolic link of that name is
// refused, never followed. The handle, which CloseFile closes and so
// unlocks, or -1.
int LockFile(const char* path);

// While a file is held, SIGINT, SIGTERM, SIGHUP and SIGQUIT remove it, then
// end the process as they would have (a signal that the process ignores stays
// ignored). One file at a time; the path is kept as given, so a relative path
// must not change meaning before the release.
void HoldTemporaryFile(const char* path);
// The file is no longer removed on those signals.
void ReleaseTemporaryFile();

// A write that would take a file past the process's file-size limit fails
// (EFBIG) instead of ending the process: a write is then refused as on a
// full disk, and never stops a program in the middle of a record.
void IgnoreFileSizeSignal();

// The local time of day.
void LocalTimeOfDay(int& hours, int& minutes, int& seconds, int& milliseconds);

}  // namespace plat
