// Runs of single requests, lists and broadcast queues against simulated
// scales over TCP loopback: the report lines and the exit code that each run
// leaves.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LoopbackPort.h"
#include "PtyPair.h"
#include "ResultFile.h"
#include "SimScale.h"
#include "StandinD2xx.h"
#include "TempDir.h"
#include "TestRequests.h"
#include "links/CConnectLine.h"
#include "protocol/CMachine.h"
#include "protocol/ControlBytes.h"
#include "run/CInfo.h"
#include "run/CRequest.h"
#include "run/CRequestList.h"

namespace {

std::string Line(int code) { return std::string(MessageText(code)) + "\r\n"; }

class ScaleRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.ChangeTo();
        theInfo.SetMode(REPORT_FILE);
        lastResult = 0;
    }
    void TearDown() override {
        theInfo.FreeQueue();
        theConnectLine.ReleaseAll();
        for (auto& s : scales)
            s->Stop();
    }
    // A scale on a loopback port; id -1 answers every scale id.
    SimScale& Scale(int32_t id, SimPlatform platform = SimPlatform::E) {
        scales.emplace_back(new SimScale(platform));
        SimScale& s = *scales.back();
        s.SetScaleId(id);
        EXPECT_TRUE(s.ListenTcp());
        EXPECT_TRUE(s.Start());
        return s;
    }
    static std::string Link(uint16_t port) { return "127.0.0.1," + std::to_string(port); }
    void Parse(CRequest& r, const std::string& link, const char* scale) {
        ASSERT_GT(theInfo.ParseLink(&r, link.c_str()), 0);
        ASSERT_GT(theInfo.ParseScale(&r, scale), 0);
    }
    // Scale ids and letters of the SOH frames a scale took, in order.
    static std::string Commands(const SimScale& sim) {
        std::string out;
        for (const SimFrame& f : sim.Frames()) {
            if (!f.addressed || (f.lead != SOH && f.lead != ENQ))
                continue;
            if (!out.empty())
                out += ' ';
            out += f.lead == ENQ ? "?" : f.body.substr(0, 1);
            out += std::to_string(std::stol(f.id));
        }
        return out;
    }

    // A scale on a pseudo-terminal reached as COMn.
    SimScale& ComScale(int32_t id, int number, SimPlatform platform = SimPlatform::E) {
        scales.emplace_back(new SimScale(platform));
        SimScale& s = *scales.back();
        s.SetScaleId(id);
        EXPECT_TRUE(s.OpenPty());
        com.Link(number, s.PtyPath());
        EXPECT_TRUE(s.Start());
        return s;
    }
    // A scale behind the stand-in USB adapter with this serial number.
    SimScale& UsbScale(int32_t id, const std::string& serial) {
        if (!standin) {
            standin.reset(new StandinD2xx(SCALE_STANDIN_DIR));
            EXPECT_TRUE(standin->Loaded());
        }
        SimScale& s = Scale(id);
        standin->AddDevice(serial, s.Port());
        return s;
    }
    // Data blocks a scale took, and the letters of the frames addressed to
    // it ('?' for the status poll).
    static std::vector<std::string> Data(const SimScale& sim) {
        std::vector<std::string> out;
        for (const SimFrame& f : sim.Frames())
            if (f.lead == STX && f.addressed)
                out.push_back(f.body);
        return out;
    }

    TempDir dir;
    ResultFile report{dir};
    ComDir com;
    std::unique_ptr<StandinD2xx> standin;
    std::vector<std::unique_ptr<SimScale>> scales;
};

}  // namespace

TEST_F(ScaleRunTest, SingleRequest) {
    SimScale& sim = Scale(5);
    CRequest clear('A');
    Parse(clear, Link(sim.Port()), "5");
    EXPECT_EQ(theInfo.RunRequest(&clear), SUCCESS);
    EXPECT_EQ(report.Fresh(), Line(MSG_RECIPES_CLEARED));
    EXPECT_EQ(lastResult, 0);
    EXPECT_EQ(clear.machine, nullptr);
    EXPECT_EQ(Commands(sim), "A5");
}

TEST_F(ScaleRunTest, NoScaleListening) {
    CRequest clear('A');
    Parse(clear, Link(UnusedLoopbackPort()), "5");
    EXPECT_EQ(theInfo.RunRequest(&clear), BAD_CON);
    std::string lines = report.Fresh();
    EXPECT_EQ(lines.substr(0, Line(MSG_NO_CONNECTION).size()), Line(MSG_NO_CONNECTION));
    EXPECT_NE(lines.find("[ESTADO ]*tip=-1, log=-1, "), std::string::npos) << lines;
    EXPECT_NE(lines.find(", err=-2*\r\n"), std::string::npos) << lines;
    EXPECT_EQ(lastResult, 254);
}

TEST_F(ScaleRunTest, ValidationSendsNothing) {
    SimScale& sim = Scale(5);
    CRequest clear('A');
    Parse(clear, Link(sim.Port()), "1000000");
    EXPECT_EQ(theInfo.RunSingle(&clear), BAD_SCALE);
    EXPECT_EQ(lastResult, 248);
    clear.scaleId = 5;
    EXPECT_EQ(theInfo.RunSingle(&clear), SUCCESS);
    EXPECT_EQ(lastResult, 0);
    EXPECT_EQ(report.Fresh(), Line(MSG_BAD_SCALE) + Line(MSG_RECIPES_CLEARED));
    EXPECT_EQ(sim.FrameCount(), 0u);
    EXPECT_EQ(sim.Connections(), 0);
}

TEST_F(ScaleRunTest, EnquiryReplyIsLogged) {
    SimScale& sim = Scale(5);
    sim.SetStatus("01020304");
    CEnqReq enq;
    Parse(enq, Link(sim.Port()), "5");
    EXPECT_EQ(theInfo.RunRequest(&enq), SUCCESS);
    EXPECT_EQ(report.Fresh(), "[ 000000]01020304\r\n" + Line(MSG_COMMAND_SENT));
}

// On the console: a run whose link its own release closed shows zero counts;
// an 'E' run keeps its link and shows what went over it.
TEST_F(ScaleRunTest, ConsoleStatistics) {
    SimScale& sim = Scale(5);
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    theInfo.SetMode(REPORT_CONSOLE);
    theInfo.SetConsole(out, 0);
    CRequest clear('A');
    Parse(clear, Link(sim.Port()), "5");
    theInfo.RunRequest(&clear);
    CRequest enter('E');
    enter.CopyLinkFrom(clear);
    theInfo.RunRequest(&enter);
    CRequest leave('M');
    leave.CopyLinkFrom(clear);
    theInfo.RunRequest(&leave);
    theInfo.SetConsole(nullptr);
    std::fclose(out);
    std::string shown(buffer, size);
    std::free(buffer);
    const std::string zeros = "[TX     ]*max=0, min=0, tot=0 (bytes)*\r\n[RX     ]*max=0, min=0, tot=0 (bytes)*\r\n";
    ASSERT_NE(shown.find(zeros), std::string::npos) << shown;
    size_t enterAt = shown.find("Executando o comando 69");
    ASSERT_NE(enterAt, std::string::npos);
    size_t tx = shown.find("[TX     ]*max=", enterAt);
    EXPECT_NE(shown.substr(tx, zeros.size()), zeros) << shown;
    size_t leaveAt = shown.find("Executando o comando 77");
    EXPECT_NE(shown.find(zeros, leaveAt), std::string::npos) << shown;
    EXPECT_EQ(Commands(sim), "A5 E5 M5");
}

// The broadcast queue from BROAD.DAT: every scale enters the broadcast
// state, takes the load once, is asked for its status and leaves again.
TEST_F(ScaleRunTest, BroadcastQueueThroughOneGateway) {
    SimScale& gateway = Scale(-1);
    dir.Write("BROAD.DAT", Link(gateway.Port()) + " 1\r\n" + Link(gateway.Port()) + " 2\r\n");
    BlockRequest load('U');
    load.blocks = {"0001*abc", "0002*def"};
    load.firstIndex = 1;
    load.lastIndex = 2;
    Parse(load, Link(gateway.Port()), "3");
    theInfo.BuildQueue(&load);
    EXPECT_EQ(theInfo.RunQueue(), SUCCESS);
    EXPECT_EQ(lastResult, 0);
    EXPECT_EQ(Commands(gateway), "E1 E2 E3 U3 ?3 M3 ?2 M2 ?1 M1");
    EXPECT_EQ(gateway.Connections(), 1);  // one link for one address
    const std::string ok = Line(MSG_COMMAND_SENT);
    const std::string status = "[ 000000]00000000\r\n";
    EXPECT_EQ(report.Fresh(), ok + ok + ok + Line(MSG_LOAD_DONE) + status + ok + ok + status + ok + ok + status +
                                  ok + ok);
    EXPECT_EQ(theInfo.queue, nullptr);
}

// Three scales at once, each on a link of its own kind: one listed on TCP,
// one listed behind a USB adapter, and the command line's on a serial port.
// The load is sent once and every scale takes its blocks.
TEST_F(ScaleRunTest, BroadcastQueueToSeveralScales) {
    SimScale& tcp = Scale(1);
    SimScale& usb = UsbScale(2, "SCALE2");
    SimScale& serial = ComScale(3, 3);
    dir.Write("BROAD.DAT", Link(tcp.Port()) + " 1\r\nSCALE2:19200,n,8,1 2\r\n");
    BlockRequest load('U');
    load.blocks = {"0001*abc", "0002*def"};
    load.firstIndex = 1;
    load.lastIndex = 2;
    Parse(load, "COM3:19200,n,8,1", "3");
    theInfo.BuildQueue(&load);
    EXPECT_EQ(theInfo.RunQueue(), SUCCESS);
    EXPECT_EQ(lastResult, 0);
    EXPECT_EQ(Commands(tcp), "E1 ?1 M1");
    EXPECT_EQ(Commands(usb), "E2 ?2 M2");
    EXPECT_EQ(Commands(serial), "E3 U3 ?3 M3");
    const std::vector<std::string> blocks = Data(serial);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(Data(tcp), blocks);
    EXPECT_EQ(Data(usb), blocks);
    const std::string ok = Line(MSG_COMMAND_SENT);
    const std::string status = "[ 000000]00000000\r\n";
    EXPECT_EQ(report.Fresh(), ok + ok + ok + Line(MSG_LOAD_DONE) + status + ok + ok + status + ok + ok + status +
                                  ok + ok);
}

// A platform D reply block that first comes with a wrong check byte and
// then good: the run succeeds, and its status line tells of the bad block.
TEST_F(ScaleRunTest, PlatformDRepeatedBlock) {
    SimScale& sim = ComScale(5, 2, SimPlatform::D);
    sim.SetReply('V', {"V1.23"});
    SimFaults faults;
    faults.badBccFirst = 1;
    sim.SetFaults(faults);
    ReplyRequest version('V');
    Parse(version, "COM2", "5,D");
    EXPECT_EQ(theInfo.RunRequest(&version), SUCCESS);
    std::string lines = report.Fresh();
    EXPECT_EQ(lines.substr(0, Line(MSG_COMMAND_SENT).size()), Line(MSG_COMMAND_SENT));
    EXPECT_NE(lines.find("[ESTADO ]*"), std::string::npos) << lines;
    EXPECT_NE(lines.find(", err=-20*\r\n"), std::string::npos) << lines;
    EXPECT_EQ(lastResult, 0);
    ASSERT_FALSE(version.replies.empty());
    EXPECT_EQ(version.replies.back().second, "V1.23");
}

// A load that the scale refuses: the scale still leaves the broadcast
// state, and the exit code stays the load's failure.
TEST_F(ScaleRunTest, LeavingAfterAFailureDoesNotHideIt) {
    SimScale& sim = Scale(5);
    SimFaults faults;
    faults.faultFrom = 2;  // every try of the load command is refused
    faults.nakFirst = 20;
    sim.SetFaults(faults);
    BlockRequest load('U');
    load.blocks = {"0001*abc"};
    load.firstIndex = 1;
    load.lastIndex = 1;
    Parse(load, Link(sim.Port()), "5");
    theInfo.BuildQueue(&load);
    ResultCode result = theInfo.RunQueue();
    EXPECT_EQ(result, BAD_SEND);
    EXPECT_EQ(lastResult, 239);
    EXPECT_EQ(sim.CountFrames(SOH, 'M'), 1);
    EXPECT_EQ(sim.CountFrames(ENQ), 0);
    std::string lines = report.Fresh();
    EXPECT_EQ(lines.substr(lines.size() - Line(MSG_COMMAND_SENT).size()), Line(MSG_COMMAND_SENT));
}

// A leave request that fails is run once more; the failure stays the result.
TEST_F(ScaleRunTest, FailedLeaveRunsTwice) {
    SimScale& probe = Scale(5);
    CRequest clear('A');
    Parse(clear, Link(probe.Port()), "5");
    theInfo.BuildQueue(&clear);
    ASSERT_EQ(theInfo.RunQueue(), SUCCESS);
    std::vector<SimFrame> frames = probe.Frames();
    int leaveFrame = 0;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].Letter() == 'M')
            leaveFrame = static_cast<int>(i) + 1;
    ASSERT_GT(leaveFrame, 0);
    report.Fresh();

    SimScale& sim = Scale(5);
    SimFaults faults;
    faults.faultFrom = leaveFrame;
    faults.nakFirst = 40;
    sim.SetFaults(faults);
    CRequest again('A');
    Parse(again, Link(sim.Port()), "5");
    theInfo.BuildQueue(&again);
    EXPECT_EQ(theInfo.RunQueue(), BAD_SEND);
    EXPECT_EQ(lastResult, 239);
    EXPECT_EQ(Commands(sim).substr(0, 11), "E5 A5 ?5 M5");
    int tries = sim.CountFrames(SOH, 'M');
    EXPECT_TRUE(tries >= 2 && tries % 2 == 0) << tries;
    // Two runs of the leave request, each with its result and status line.
    std::string lines = report.Fresh();
    size_t first = lines.find(Line(MSG_SEND_COMMAND) + "[ESTADO ]");
    ASSERT_NE(first, std::string::npos) << lines;
    EXPECT_NE(lines.find(Line(MSG_SEND_COMMAND) + "[ESTADO ]", first + 1), std::string::npos) << lines;
}
