#include "platform/pdll.h"

#include <cstdio>
#include <dlfcn.h>

namespace plat {

void* LoadLibrary(const char* name) { return name ? dlopen(name, RTLD_NOW | RTLD_LOCAL) : nullptr; }

void* GetProcAddress(void* library, const char* name) {
    return library && name ? dlsym(library, name) : nullptr;
}

void FreeLibrary(void* library) {
    if (library)
        dlclose(library);
}

void MessageBox(const char* text, const char* title) {
    std::fprintf(stderr, "%s: %s\n", title ? title : "", text ? text : "");
    std::fflush(stderr);
}

}  // namespace plat
