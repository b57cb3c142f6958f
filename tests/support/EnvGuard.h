// Keeps an environment variable of the test's own process as it was: what a
// test sets in one scope is put back (or taken away again) when it ends.
#pragma once
#include <cstdlib>
#include <string>

class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name(name) {
        const char* v = std::getenv(name);
        had = v != nullptr;
        if (had)
            value = v;
    }
    // Keeps the variable as it was, and sets it to value meanwhile.
    EnvGuard(const char* name, const std::string& value) : EnvGuard(name) { ::setenv(name, value.c_str(), 1); }
    ~EnvGuard() {
        if (had)
            ::setenv(name, value.c_str(), 1);
        else
            ::unsetenv(name);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* name;
    std::string value;
    bool had = false;
};
