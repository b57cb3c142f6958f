// A fixture for whole protocol runs against the simulated scale over one of
// the three links: a TCP loopback connection, a serial link on a
// pseudo-terminal (through SCALE_COM_DIR), or the stand-in USB adapter
// bridged to the scale. The clock is a SettledTime, so time-outs and retries
// take no real time.
#pragma once
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OwnedSignals.h"
#include "PtyPair.h"
#include "SettledTime.h"
#include "SimScale.h"
#include "StandinD2xx.h"
#include "TestRequests.h"
#include "links/CConnectLine.h"
#include "platform/pinterrupt.h"
#include "platform/ptime.h"
#include "run/CRequest.h"

enum class Transport { Tcp, Pty, Usb };

inline std::string TransportName(const ::testing::TestParamInfo<Transport>& info) {
    switch (info.param) {
    case Transport::Tcp:
        return "Tcp";
    case Transport::Pty:
        return "Pty";
    case Transport::Usb:
        return "Usb";
    }
    return "?";
}

class SimRunFixture : public ::testing::TestWithParam<Transport> {
protected:
    // The scale's platform, the COM port number and the USB serial number
    // that lead to it.
    SimRunFixture(SimPlatform platform, int comNumber, const char* usbSerial)
        : sim(platform), comNumber(comNumber), usbSerial(usbSerial) {}

    void SetUp() override {
        switch (GetParam()) {
        case Transport::Tcp:
            ASSERT_TRUE(sim.ListenTcp());
            break;
        case Transport::Pty:
            ASSERT_TRUE(sim.OpenPty());
            comDir.reset(new ComDir);
            comDir->Link(comNumber, sim.PtyPath());
            break;
        case Transport::Usb:
            ASSERT_TRUE(sim.ListenTcp());
            standin.reset(new StandinD2xx(SCALE_STANDIN_DIR));
            ASSERT_TRUE(standin->Loaded());
            standin->AddDevice(usbSerial, sim.Port());
            break;
        }
        Configure();
        ASSERT_TRUE(sim.Start());
    }
    void TearDown() override {
        // The requests of the test are gone; links go before the clock that
        // their threads read.
        if (time)
            time->Watch(nullptr);
        theConnectLine.ReleaseAll();
        sim.Stop();  // its thread reads the clock too
        time.reset();
    }
    // Settings of the scale before it starts.
    virtual void Configure() {}
    // Points the request at the scale and installs the clock for its run.
    void Point(CRequest& r) {
        switch (GetParam()) {
        case Transport::Tcp:
            ASSERT_TRUE(r.SetIpAddress("127.0.0.1"));
            r.SetPort(sim.Port());
            break;
        case Transport::Pty:
            r.SetComNumber(comNumber);
            break;
        case Transport::Usb:
            ASSERT_TRUE(r.SetUsbAddress(usbSerial));
            break;
        }
        if (!time)
            time.reset(new SettledTime(sim, r));
        time->Watch(&r);
    }
    bool OnTcp() const { return GetParam() == Transport::Tcp; }
    // A request cut short by an interrupt once the scale has taken its first
    // frame with the lead byte (and letter), and (when step is given) once the
    // request waits at that step, such as a receiver's step part-way through
    // the answer: the answer to that frame, or its rest, is owed. faults are
    // the scale's meanwhile; owed tells how its wait ends.
    enum class OwedEnd {
        Whole,          // the owed answer comes whole
        QuietAfter,     // it does not, and its first bytes come after the cut
        QuietSinceCut,  // it does not, and its first bytes came before the cut
    };
    struct CutCase {
        const char* name;
        char command;
        uint8_t lead;
        char letter;
        SimFaults faults;
        OwedEnd owed;
        int32_t step = 0;
    };
    // For each case, with every answer of the scale 100 ms late: an 'E' run,
    // which keeps the link open; the run of the case's request, cut short;
    // then an 'M' run, which no interrupt cuts. The 'M' goes out once the
    // scale has sent the owed answer, and takes the link away; its run takes
    // no quiet time of the line (quietMs) after a whole owed answer, and all
    // of it after one that is not whole; where the answer's first bytes came
    // before the cut, that quiet time runs from the last of them (the cut
    // request had read them), not the whole answer time-out from the cut.
    // The times are the clock's: those of the runs, whatever the machine's
    // speed. use points each request at the scale.
    void ExpectLeavesOnceTheOwedAnswerCame(const std::vector<CutCase>& cases, uint32_t quietMs,
                                           const std::function<void(CRequest&)>& use) {
        constexpr uint32_t kLateMs = 100;
        for (const CutCase& c : cases) {
            SCOPED_TRACE(c.name);
            SimFaults faults = c.faults;
            faults.replyDelayMs = kLateMs;
            sim.SetFaults(faults);
            sim.SetReply('V', {"V1"});
            InterruptedInProcess inProcess;
            plat::InterruptScope interrupts;
            CRequest enter('E');
            use(enter);
            EXPECT_EQ(SUCCESS, enter.Execute());
            BlockRequest cut(c.command);
            cut.firstIndex = 0;
            cut.lastIndex = 0;
            cut.blocks = {"a", "b"};
            use(cut);
            bool raised = false;
            time->OnSleep([&] {
                if (!raised && sim.CountFrames(c.lead, c.letter) > 0 && (c.step == 0 || cut.stp == c.step)) {
                    raised = true;
                    SendToSelf(SIGINT);
                }
            });
            EXPECT_EQ(BAD_SEND, cut.Execute());
            time->OnSleep(nullptr);
            EXPECT_TRUE(raised);

            // The faults were the cut request's: the 'M' is answered as
            // the scale answers every frame, late.
            SimFaults late;
            late.replyDelayMs = kLateMs;
            sim.SetFaults(late);
            plat::InterruptShield whole;
            CRequest leave('M');
            use(leave);
            const uint32_t start = GetTickCount();
            EXPECT_EQ(SUCCESS, leave.Execute());
            const uint32_t spent = GetTickCount() - start;
            // The owed answer came about kLateMs after the interrupt (or
            // began before it), and the answer to the 'M' kLateMs after the
            // 'M'.
            switch (c.owed) {
            case OwedEnd::Whole:
                EXPECT_LT(spent, 2 * kLateMs + quietMs * 3 / 4);
                break;
            case OwedEnd::QuietAfter:
                EXPECT_GE(spent, kLateMs + quietMs);
                break;
            case OwedEnd::QuietSinceCut:
                EXPECT_GE(spent, kLateMs + quietMs * 3 / 4);
                EXPECT_LT(spent, kLateMs + quietMs * 5 / 4);
                break;
            }
            const std::vector<SimFrame> frames = sim.Frames();
            auto last = frames.rbegin();
            while (last != frames.rend() && last->Letter() != 'M')
                ++last;
            EXPECT_TRUE(last != frames.rend() && !last->answerDue);
            EXPECT_EQ(0, theConnectLine.List().Count());
            sim.ClearFrames();
        }
    }

    SimScale sim;
    int comNumber;
    const char* usbSerial;
    std::unique_ptr<ComDir> comDir;
    std::unique_ptr<StandinD2xx> standin;
    std::unique_ptr<SettledTime> time;
};
