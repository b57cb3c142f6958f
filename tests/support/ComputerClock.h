// The computer's clock as a test reads it, in the layout of the date and
// time bodies: DDMMYYHHMMSS in local time.
#pragma once
#include <ctime>
#include <string>

inline std::string ClockText(std::time_t t) {
    std::tm local{};
    char text[32] = "";
    if (localtime_r(&t, &local))
        std::strftime(text, sizeof text, "%d%m%y%H%M%S", &local);
    return text;
}

// True when text is the clock's reading at one of the seconds from one
// reading of the test (before the code read the clock) to another (after).
inline bool ClockReadBetween(const std::string& text, std::time_t from, std::time_t to) {
    for (std::time_t t = from; t <= to; ++t)
        if (ClockText(t) == text)
            return true;
    return false;
}
