// Which signals a program whose run is armed against interrupts takes as the
// interrupt, and which end it at once. The signals are raised in this
// process, so each is handled before raise returns, and the clock is a
// test's: "at once" and "later" are what the test makes them.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TestTime.h"
#include "platform/pinterrupt.h"

namespace {

// As a user's shell starts a program: every interrupt signal ends it
// (whatever the process that runs the tests was started with, or an earlier
// test's interrupted run left held back).
void StartedPlain() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        signal(sig, SIG_DFL);
        sigaddset(&set, sig);
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Sends the signal to this thread as the kernel sends a terminal's Ctrl+C
// (a process may say so of a signal to itself).
void FromTerminal(int sig) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = sig;
    info.si_code = SI_KERNEL;
    syscall(SYS_rt_tgsigqueueinfo, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), sig, &info);
    // Handled before this returns, as a raised signal is (a sanitizer that
    // defers signals hands them over at such a call).
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
}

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
        StartedPlain();
        ManualTime time;
        plat::InterruptScope armed;
        raise(sig);
        time.Advance(plat::kSameInterruptMs - 1);
        raise(sig);
        EXPECT_EQ(sig, plat::InterruptTaken());
        EXPECT_EQ(sig, plat::InterruptPending());
    }
}

TEST_F(Interrupts, AHangUpNeverEndsTheRunAtOnce) {
    // The terminal is gone: nobody insists, however late or after whatever.
    for (int first : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(first));
        StartedPlain();
        ManualTime time;
        plat::InterruptScope armed;
        raise(first);
        time.Advance(60000);
        raise(SIGHUP);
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
                StartedPlain();
                {
                    ManualTime time;
                    plat::InterruptScope armed;
                    raise(c.first);
                    time.Advance(c.after);
                    raise(c.second);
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
            StartedPlain();
            {
                ManualTime time;
                plat::InterruptScope armed;
                FromTerminal(SIGINT);
                FromTerminal(SIGINT);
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
        StartedPlain();
        ManualTime time;
        plat::InterruptScope armed;
        c.firstFromTerminal ? FromTerminal(SIGINT) : (void)raise(SIGINT);
        time.Advance(plat::kSameInterruptMs - 1);
        c.secondFromTerminal ? FromTerminal(SIGINT) : (void)raise(SIGINT);
        EXPECT_EQ(SIGINT, plat::InterruptTaken());
    }
}

TEST_F(Interrupts, AnotherSignalAfterTheRunEndsItAtOnce) {
    // Once the run that took an interrupt is over, nothing is held back: a
    // program that cannot write its end line (a stopped terminal) still
    // ends by a signal that insists.
    EXPECT_EXIT(
        {
            StartedPlain();
            {
                plat::InterruptScope armed;
                raise(SIGINT);
            }
            raise(SIGTERM);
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
            StartedPlain();
            {
                plat::InterruptScope armed;
                raise(SIGTERM);
            }
            raise(SIGTERM);
            std::fputs("end line\n", stderr);
            plat::EndByInterrupt();
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "end line");
}

TEST_F(Interrupts, WorkThatMustBeDoneWholeIsNotCutShort) {
    // Taken before or during the shield, the interrupt cuts nothing until
    // the shield is gone; it is still the one that ends the program.
    StartedPlain();
    plat::InterruptScope armed;
    {
        plat::InterruptShield whole;
        raise(SIGTERM);
        EXPECT_EQ(0, plat::InterruptPending());
        {
            plat::InterruptShield nested;
        }
        EXPECT_EQ(0, plat::InterruptPending());
        EXPECT_EQ(SIGTERM, plat::InterruptTaken());
    }
    EXPECT_EQ(SIGTERM, plat::InterruptPending());
}

TEST_F(Interrupts, TheHandlingInPlaceBeforeIsBackAfterTheRun) {
    // Disarmed, the signal does what it did before the run: here it ends
    // the program.
    EXPECT_EXIT(
        {
            StartedPlain();
            { plat::InterruptScope armed; }
            raise(SIGTERM);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}
