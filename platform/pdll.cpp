/*
 * Wraps dlopen, dlsym and dlclose, turning a null argument into failure, and shows a message box
 * as one flushed line on standard error.
 */
#include "platform/pdll.h"

#include <cstdio>
#include <dlfcn.h>
#include <string>

#include "platform/console.h"

namespace plat {

// RTLD_NOW resolves every symbol now, so a library with an unresolved one fails here instead of at
// a later call.
void* LoadLibrary(const char* name) { return name ? dlopen(name, RTLD_NOW | RTLD_LOCAL) : nullptr; }

void* GetProcAddress(void* library, const char* name) {
    return library && name ? dlsym(library, name) : nullptr;
}

void FreeLibrary(void* library) {
    if (library)
        dlclose(library);
}

void MessageBox(const char* text, const char* title) {
    // Windows-1252 text: a terminal gets it in its own character set.
    const std::string line = std::string(title ? title : "") + ": " + (text ? text : "") + "\n";
    WriteMessage(stderr, line.data(), line.size(), CODEPAGE_1252);
    std::fflush(stderr);
}

}  // namespace plat
