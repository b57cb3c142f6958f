// Loading a shared library at run time, and the one-line stand-in for a
// message box.
#pragma once

namespace plat {

// Loads the library by name (the usual search, LD_LIBRARY_PATH included) or
// by path; null when it cannot be loaded.
void* LoadLibrary(const char* name);
// The address of an exported symbol, or null.
void* GetProcAddress(void* library, const char* name);
void FreeLibrary(void* library);
// Shows a message as one line on standard error: the title, ": ", the text
// (Windows-1252; a terminal gets it in its own character set).
void MessageBox(const char* text, const char* title);

}  // namespace plat
