// Preloaded into a program by a test that must catch it at one point of its
// run: a rename onto the file named by PAUSE_RENAME_TO stops the process
// (SIGSTOP) just before it is made, so that the test finds the program with
// its new file written but not yet in place, and can signal it there.
#include <dlfcn.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

extern "C" int rename(const char* from, const char* to) {
    using RenameFn = int (*)(const char*, const char*);
    static RenameFn real = reinterpret_cast<RenameFn>(dlsym(RTLD_NEXT, "rename"));
    const char* target = std::getenv("PAUSE_RENAME_TO");
    if (target && to && std::strcmp(to, target) == 0)
        std::raise(SIGSTOP);
    return real ? real(from, to) : -1;
}
