// The front end's kinds that the two load programs do not use, run in this
// process against simulated scales: the platform D rule of the single-scale
// loads, file-first runs, runs of a program's own, uncounted arguments and
// arguments whose parser reports for itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PtyPair.h"
#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "links/CConnectLine.h"
#include "protocol/ControlBytes.h"
#include "run/CInfo.h"
#include "run/CRequest.h"
#include "run/CRequestList.h"
#include "tools/frontend/Tool.h"

namespace {

// A program's objects as a single-scale load keeps them.
struct Objects {
    CRequestList list;
    CRequest request{'I'};
    CEnqReq enq;
};

int g_loads = 0;
int g_loadResult = 0;
int LoadFile() {
    ++g_loads;
    return g_loadResult;
}

int g_ownRuns = 0;
void OwnRun() { ++g_ownRuns; }

int AcceptsOk(const char* text) {
    if (std::string(text) == "ok")
        return 1;
    theInfo.Report(MSG_WRONG_PASSWORD);
    return 0;
}

class ToolFrontEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir.ChangeTo();
        theInfo.SetMode(REPORT_FILE);
        lastResult = 0;
        g_loads = 0;
        g_loadResult = 1;
        g_ownRuns = 0;
    }
    void TearDown() override { theConnectLine.ReleaseAll(); }
    void PointAt(CRequest& r, const SimScale& sim, uint16_t platform) {
        r.ClearAddress();
        ASSERT_TRUE(r.SetIpAddress("127.0.0.1"));
        r.SetPort(sim.Port());
        r.scaleId = 7;
        r.platform = platform;
    }
    TempDir dir;
};

TEST_F(ToolFrontEnd, PlatformDRuleLeavesTheEnqOutForGood) {
    Objects o;
    o.list.Add(&o.request, 0);
    o.list.Add(&o.enq, 0);
    ToolDef tool = {.fileName = "t.exe",
                    .request = &o.request,
                    .requestList = &o.list,
                    .enqRequest = &o.enq,
                    .title = "t",
                    .actionLine = " B. t",
                    .run = RUN_LOAD_ENQ_PLATFORM_D};
    // Platform D on a serial port.
    SimScale d(SimPlatform::D);
    ASSERT_TRUE(d.OpenPty() && d.Start());
    ComDir com;
    com.Link(2, d.PtyPath());
    o.request.ClearAddress();
    ASSERT_TRUE(o.request.SetComAddress("COM2"));
    o.request.scaleId = 7;
    o.request.platform = PLAT_D;
    RunAction(tool);
    EXPECT_EQ(0, lastResult);
    EXPECT_EQ(0, d.CountFrames(ENQ));
    EXPECT_EQ(1, o.list.Count());
    // Back on platform E, the load still runs alone.
    SimScale e;
    ASSERT_TRUE(e.ListenTcp() && e.Start());
    PointAt(o.request, e, PLAT_E);
    RunAction(tool);
    EXPECT_EQ(0, lastResult);
    EXPECT_EQ(1, e.CountFrames(SOH, 'I'));
    EXPECT_EQ(0, e.CountFrames(ENQ));
    o.list.Clear();
}

TEST_F(ToolFrontEnd, FileFirstRunFollowsOnlyASuccessfulLoad) {
    Objects o;
    SimScale sim;
    ASSERT_TRUE(sim.ListenTcp() && sim.Start());
    PointAt(o.request, sim, PLAT_E);
    ToolDef tool = {.fileName = "t.exe",
                    .request = &o.request,
                    .title = "t",
                    .actionLine = " B. t",
                    .run = RUN_SINGLE,
                    .loadFile = LoadFile};
    g_loadResult = 0;
    RunAction(tool);
    EXPECT_EQ(1, g_loads);
    EXPECT_EQ(0u, sim.FrameCount());
    // A refused file is a failure, not a success with nothing to do.
    EXPECT_EQ(EXIT_BAD_INPUT_FILE, lastResult);
    g_loadResult = 3;
    RunAction(tool);
    EXPECT_EQ(2, g_loads);
    EXPECT_EQ(1, sim.CountFrames(SOH, 'I'));
    EXPECT_EQ(0, lastResult);
}

TEST_F(ToolFrontEnd, OwnRunUncountedArgumentsAndParsersThatReport) {
    Objects o;
    static int after = 0;
    const ToolArg args[] = {{ARG_LINK}, {ARG_SCALE}, {ARG_OWN, AcceptsOk, REFUSED_BY_PARSER}};
    ToolDef tool = {.fileName = "t.exe",
                    .request = &o.request,
                    .args = args,
                    .title = "t",
                    .actionLine = " B. t",
                    .run = RUN_OWN,
                    .runTool = OwnRun,
                    .afterArguments = [](int argc, char**) { return after = argc; }};
    struct Case {
        std::vector<std::string> args;
        int ownRuns;
        std::vector<std::string> lines;
        int exitCode;
    };
    const Case cases[] = {
        {{"127.0.0.1,1", "7", "ok", "extra"}, 1, {}, 0},
        // The parser's own line names the refused argument; the validation
        // passes, so the exit code tells the refusal.
        {{"127.0.0.1,1", "7", "no"}, 0, {"[ERRO 23]*SENHA ERRADA*"}, 238},
        {{"127.0.0.1,1", "7", "no", "extra"},
         0,
         {"[ERRO 23]*SENHA ERRADA*", "[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"},
         238},
    };
    for (const Case& c : cases) {
        std::vector<std::string> text{"t"};
        text.insert(text.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& t : text)
            argv.push_back(&t[0]);
        dir.Write("RUVIZ.DAT", "");
        g_ownRuns = 0;
        o.request.ClearAddress();
        int code = ToolMain(tool, static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(c.exitCode, code);
        EXPECT_EQ(c.ownRuns, g_ownRuns);
        EXPECT_EQ(static_cast<int>(argv.size()), after);
        EXPECT_EQ(RunReport("t.exe", c.lines), dir.Read("RUVIZ.DAT"));
    }
    // A hook that returns 0 leaves the outcome out altogether.
    tool.afterArguments = [](int, char**) { return 0; };
    std::string a0 = "t", a1 = "127.0.0.1,1", a2 = "7", a3 = "ok";
    char* argv[] = {&a0[0], &a1[0], &a2[0], &a3[0]};
    g_ownRuns = 0;
    EXPECT_EQ(0, ToolMain(tool, 4, argv));
    EXPECT_EQ(0, g_ownRuns);
}

}  // namespace
