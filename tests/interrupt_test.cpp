// Which signals a program whose run is armed against interrupts takes as the
// interrupt, and which end it at once. The signals are sent to this process
// and decided on before the call that sends them returns, and the clock is a
// test's: "at once" and "later" are what the test makes them.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "OwnedSignals.h"
#include "TestTime.h"
#include "platform/pinterrupt.h"

namespace {

class Interrupts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The dying runs start this program afresh rather than fork it with
        // its threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

}  // namespace

TEST_F(Interrupts, OneInterruptDeliveredAgainAtOnceIsStillOne) {
    // A shell or timeout passes the signal on to the program and then to
    // its process group: the second comes once the first has been handled.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        InterruptedInProcess inProcess;
        ManualTime time;
        plat::InterruptScope armed;
        SendToSelf(sig);
        time.Advance(plat::kSameInterruptMs - 1);
        SendToSelf(sig);
        EXPECT_EQ(sig, plat::InterruptTaken());
        EXPECT_EQ(sig, plat::InterruptPending());
    }
}

TEST_F(Interrupts, AHangUpNeverEndsTheRunAtOnce) {
    // The terminal is gone: nobody insists, however late or after whatever.
    for (int first : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(first));
        InterruptedInProcess inProcess;
        ManualTime time;
        plat::InterruptScope armed;
        SendToSelf(first);
        time.Advance(60000);
        SendToSelf(SIGHUP);
        EXPECT_EQ(first, plat::InterruptTaken());
    }
}

TEST_F(Interrupts, ALaterOrAnotherSignalEndsTheRunAtOnce) {
    const struct {
        const char* what;
        int first;
        uint32_t after;
        int second;
    } cases[] = {
        {"a second Ctrl+C", SIGINT, plat::kSameInterruptMs, SIGINT},
        {"a later kill", SIGTERM, 5000, SIGTERM},
        {"a kill after a Ctrl+C", SIGINT, 0, SIGTERM},
        {"a Ctrl+C after a hang-up", SIGHUP, 0, SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                {
                    ManualTime time;
                    plat::InterruptScope armed;
                    SendToSelf(c.first);
                    time.Advance(c.after);
                    SendToSelf(c.second);
                }
                std::exit(0);
            },
            ::testing::KilledBySignal(c.second), "");
    }
}

TEST_F(Interrupts, TheTerminalsSecondCtrlCEndsTheRunHoweverSoon) {
    // A key press reaches the program once: two of them are a person who
    // insists.
    EXPECT_EXIT(
        {
            {
                ManualTime time;
                plat::InterruptScope armed;
                SendFromTerminal(SIGINT);
                SendFromTerminal(SIGINT);
            }
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

TEST_F(Interrupts, ACopyThatAProgramPassesOnIsTheSameInterrupt) {
    // A wrapper in the terminal's process group takes the Ctrl+C too and
    // passes it on; timeout's own copies come the other way round.
    const struct {
        const char* what;
        bool firstFromTerminal;
        bool secondFromTerminal;
    } cases[] = {
        {"the terminal's, then a program's", true, false},
        {"a program's, then a program's", false, false},
        {"a program's, then the terminal's", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InterruptedInProcess inProcess;
        ManualTime time;
        plat::InterruptScope armed;
        c.firstFromTerminal ? SendFromTerminal(SIGINT) : SendToSelf(SIGINT);
        time.Advance(plat::kSameInterruptMs - 1);
        c.secondFromTerminal ? SendFromTerminal(SIGINT) : SendToSelf(SIGINT);
        EXPECT_EQ(SIGINT, plat::InterruptTaken());
    }
}

TEST_F(Interrupts, AnotherSignalAfterTheRunEndsItAtOnce) {
    // Once the run that took an interrupt is over, nothing is held back: a
    // program that cannot write its end line (a stopped terminal) still
    // ends by a signal that insists.
    EXPECT_EXIT(
        {
            {
                plat::InterruptScope armed;
                SendToSelf(SIGINT);
            }
            SendToSelf(SIGTERM);
            std::fputs("end line\n", stderr);
            plat::EndByInterrupt();
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "^$");
}

TEST_F(Interrupts, TheInterruptAgainAfterTheRunWaitsForTheEndLine) {
    // Delivered again once the run is over, the interrupt does not end the
    // program before it has written the end of its report: the program
    // ends by it then.
    EXPECT_EXIT(
        {
            {
                plat::InterruptScope armed;
                SendToSelf(SIGTERM);
            }
            SendToSelf(SIGTERM);
            std::fputs("end line\n", stderr);
            plat::EndByInterrupt();
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "end line");
}

TEST_F(Interrupts, WorkThatMustBeDoneWholeIsNotCutShort) {
    // Taken before or during the shield, the interrupt cuts nothing until
    // the shield is gone; it is still the one that ends the program.
    InterruptedInProcess inProcess;
    plat::InterruptScope armed;
    {
        plat::InterruptShield whole;
        SendToSelf(SIGTERM);
        EXPECT_EQ(0, plat::InterruptPending());
        {
            plat::InterruptShield nested;
        }
        EXPECT_EQ(0, plat::InterruptPending());
        EXPECT_EQ(SIGTERM, plat::InterruptTaken());
    }
    EXPECT_EQ(SIGTERM, plat::InterruptPending());
}

TEST_F(Interrupts, OutsideARunASignalEndsTheProcessAtOnce) {
    // Disarmed, without an interrupt taken, a signal ends the process at
    // once, as it would have without the run.
    EXPECT_EXIT(
        {
            { plat::InterruptScope armed; }
            SendToSelf(SIGTERM);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

TEST_F(Interrupts, AnInterruptWithNothingOwedEndsARunThatDoesNotEnd) {
    // Nothing is owed to a peer (no scale was put into the broadcast
    // state): a run that does not reach its end by itself (a file system
    // holds it) is ended by its interrupt a moment later.
    EXPECT_EXIT(
        {
            alarm(30);  // ends the test by another signal where nothing else does
            plat::InterruptScope armed;
            SendToSelf(SIGINT);
            for (;;)
                pause();
        },
        ::testing::KilledBySignal(SIGINT), "");
}

TEST_F(Interrupts, OnlyTheWatchedWriteWindowIsAskedToGiveUp) {
    // Two threads write at once: the window of the one that opened first is
    // watched, and the interrupt asks it alone to give up; the other
    // thread's write is not cut by a request that was never made of it.
    InterruptedInProcess inProcess;
    plat::InterruptScope armed;
    plat::WriteWindow watched;
    std::promise<void> opened, sent;
    std::future<void> signalSent = sent.get_future();
    std::future<bool> otherAsked = std::async(std::launch::async, [&opened, &signalSent] {
        plat::WriteWindow other;
        opened.set_value();
        signalSent.wait();
        return plat::EndSignalCame();
    });
    opened.get_future().wait();
    SendToSelf(SIGINT);
    sent.set_value();
    EXPECT_TRUE(plat::EndSignalCame());
    EXPECT_FALSE(otherAsked.get());
}
