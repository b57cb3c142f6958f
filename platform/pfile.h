// Plain file access for records appended by several programs in turn: open an
// existing file for this process alone, append, close.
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

// The local time of day.
void LocalTimeOfDay(int& hours, int& minutes, int& seconds, int& milliseconds);

}  // namespace plat
