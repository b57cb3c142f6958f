// Typing into a program's menus on a pseudo-terminal.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "PtyProcess.h"

// Types keys once the program waits for them, and returns everything shown
// from there up to and including the next until text (empty, with a test
// failure, when it does not come).
inline std::string TypeKeys(PtyProcess& p, const std::string& keys, const std::string& until = "Item = ") {
    size_t from = p.Screen().size() - p.Rest().size();
    if (!p.Send(keys)) {
        ADD_FAILURE() << "the program did not come to wait for " << keys << ":\n" << p.Screen().substr(from);
        return std::string();
    }
    bool ok = p.WaitFor(until);
    EXPECT_TRUE(ok) << "no " << until << " after " << keys << ":\n" << p.Screen().substr(from);
    size_t to = p.Screen().size() - p.Rest().size();
    return ok ? p.Screen().substr(from, to - from) : std::string();
}
