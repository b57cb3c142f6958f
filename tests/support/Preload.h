// The environment that preloads one of the tests' libraries (tests/preload)
// into a program, with the library's own settings ("NAME=value").
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

inline std::vector<std::string> PreloadEnv(const std::string& library, std::vector<std::string> settings) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    settings.push_back("LD_PRELOAD=" + library);
    // The preloaded library comes before the sanitizer's runtime.
    settings.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
    return settings;
}
