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
        ADD_FAILURE() << "the program did not come to wait for " << keys
                      << (p.Unseen().empty() ? "" : " (" + p.Unseen() + ")") << ":\n"
                      << p.Screen().substr(from);
        return std::string();
    }
    bool ok = p.WaitFor(until);
    EXPECT_TRUE(ok) << "no " << until << " after " << keys << ":\n" << p.Screen().substr(from);
    size_t to = p.Screen().size() - p.Rest().size();
    return ok ? p.Screen().substr(from, to - from) : std::string();
}

#ifdef SCALE_DRIVER_DIR
// Null where a test may watch its programs through /proc as it must to see
// what they wait for (a key in a menu, a lock); else why not (the ptrace
// access that the machine refuses). Found out once per process, with a
// program that waits for a key.
inline const char* PtraceAccessRefused() {
    static const std::string why = KeyWaitUnseen({std::string(SCALE_DRIVER_DIR) + "/menu_driver", "keys", "1"});
    return why.empty() ? nullptr : why.c_str();
}

// At the start of a test that types keys into a menu or otherwise watches
// what a program waits for (or in its fixture's SetUp): skips the test at
// once where the machine refuses that.
#define SKIP_WITHOUT_PTRACE_ACCESS()                     \
    do {                                                 \
        if (const char* whyNot = PtraceAccessRefused())  \
            GTEST_SKIP() << whyNot;                      \
    } while (0)
#endif
