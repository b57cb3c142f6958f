// Plain file access for records appended by several programs in turn: open an
// existing file for this process alone, append, close; a lock file that makes
// the edits of a file by several programs follow one another; and a file
// written in place of another that is removed when the process is ended by a
// signal before it took the other's place.
#pragma once
#include <cstdint>

namespace plat {

// Opens an existing file for reading and writing, refusing it while another
// holder has it (an exclusive advisory lock); never creates it. The handle,
// or -1.
int OpenExistingExclusive(const char* path);
// Appends the bytes at the end of the file; 1 when all were written.
int AppendToFile(int handle, const void* data, uint32_t n);
void CloseFile(int handle);

// Takes an exclusive advisory lock on the file (created empty when missing),
// waiting while another process holds it. The handle, which CloseFile closes
// and so unlocks, or -1.
int LockFile(const char* path);

// While a file is held, SIGINT, SIGTERM and SIGHUP remove it, then end the
// process as they would have (a signal that the process ignores stays
// ignored). One file at a time; the path is kept as given, so a relative
// path must not change meaning before the release.
void HoldTemporaryFile(const char* path);
// The file is no longer removed on those signals.
void ReleaseTemporaryFile();

// The local time of day.
void LocalTimeOfDay(int& hours, int& minutes, int& seconds, int& milliseconds);

}  // namespace plat
