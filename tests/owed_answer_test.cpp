// index_fanout interrupted while a scale's answer is on its way: that answer
// is still owed, and is never taken for the answer to the next request on
// the same link. Two scales, on platform E over TCP loopback (each on its own
// loopback address) or on platform D over pseudo-terminals; scale 2 answers
// late, and the interrupt comes while its answer is awaited.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ReportLines.h"
#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "protocol/ControlBytes.h"

namespace {

const char kExe[] = "index_fanout.exe";
const char kLoaded[] = "[OK     ]*CARGA TERMINADA COM SUCESSO*";
const char kEnqReply[] = "[ 000000]00000000";
// How late scale 2 answers: well within the answer time-out of a try (1.8 s
// on platform E over TCP, 2 s on platform D), and long enough for the
// interrupt to come while its answer is awaited.
constexpr uint32_t kLateMs = 500;
// A run that does what it should ends within about 12 s (platform D: 20
// refused tries of the 'M', each answered late); one that does not fails the
// test on this wait.
constexpr int kWaitMs = 60000;

// The report with every "[ESTADO ]" line replaced by "ESTADO": the step
// numbers of a request cut short tell where the signal came, which no test
// can choose.
std::string WithoutStatus(const std::string& report) {
    static const std::regex estado(R"(\[ESTADO \]\*[^\r\n]*\*)");
    return std::regex_replace(report, estado, "ESTADO");
}

class OwedAnswer : public ::testing::TestWithParam<SimPlatform> {
protected:
    void SetUp() override {
        dir.ChangeTo();
        dir.Write("plu.txt", "0001*abc\r\n0002*def\r\n");
        dir.Write("RUVIZ.DAT", "");
    }
    bool OnD() const { return GetParam() == SimPlatform::D; }
    // Starts scale n (1 or 2) with its faults; returns its link text.
    std::string AddScale(int n, const SimFaults& faults) {
        SimScale& s = scales->Add(n, OnD(), GetParam(), n == 1 ? "127.0.0.2" : "127.0.0.3");
        s.SetFaults(faults);
        sims.push_back(&s);
        return OnD() ? scales->Com(s, 2 + n) : std::string(n == 1 ? "127.0.0.2," : "127.0.0.3,") +
                                                  std::to_string(s.Port());
    }
    // Loads lines 0 and 1 into scale 1 on the link and, through the list
    // when there is one, the scales listed there.
    void StartLoad(ChildProcess& run, const std::string& link) {
        ASSERT_TRUE(run.Start({ToolPath("index_fanout"), link, OnD() ? "1,D" : "1", "plu.txt", "0", "1"},
                              scales->Env()));
    }
    // Sends SIGINT once the scale has taken its first frame with the letter
    // (the program then waits for its answer).
    void InterruptAt(ChildProcess& run, const SimScale& scale, char letter) {
        ASSERT_TRUE(WaitUntil([&] { return scale.CountFrames(SOH, letter) > 0 || run.Ended(); }, kWaitMs));
        ASSERT_FALSE(run.Ended());
        ASSERT_TRUE(run.Signal(SIGINT));
    }
    // The 'M' commands that the scale took.
    std::vector<SimFrame> Leaves(const SimScale& scale) const {
        std::vector<SimFrame> out;
        for (const SimFrame& f : scale.Frames())
            if (f.addressed && f.Letter() == 'M')
                out.push_back(f);
        return out;
    }

    TempDir dir;
    // The scales of a run (made anew for each), and the same in the order
    // they were added.
    std::unique_ptr<ToolScales> scales{new ToolScales};
    std::vector<SimScale*> sims;
};

}  // namespace

TEST_P(OwedAnswer, AnAnswerOwedToACutRequestIsNeverTakenForTheNext) {
    // Both scales are listed; scale 2 answers late, and the interrupt comes
    // when it has read its 'E'. Its late answer to the 'E' is waited out
    // before its 'M' goes out, so the 'M' is told only by its own answer:
    // OK when the scale acknowledges it, [ERRO 10] when it never does
    // (platform E: it leaves the 'M' unanswered, as a lost frame; platform D,
    // whose 'M' has 20 tries: it refuses every one).
    struct Case {
        const char* name;
        bool leaveRefused;
        std::vector<std::string> leaveLines;  // of the 'M' to scale 2
    } cases[] = {
        {"the scale never acknowledges its 'M'", true, {kSendError, "ESTADO"}},
        {"the scale acknowledges its 'M'", false, {kSent}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("RUVIZ.DAT", "");
        scales.reset(new ToolScales);
        sims.clear();
        SimFaults late;
        late.replyDelayMs = kLateMs;
        if (c.leaveRefused)
            (OnD() ? late.nakLeaves : late.silentLeaves) = 1000;
        const std::string link1 = AddScale(1, SimFaults());
        const std::string link2 = AddScale(2, late);
        SimScale& second = *sims.back();
        dir.Write("BROAD.DAT", link1 + " 1\r\n" + link2 + " 2\r\n");
        ChildProcess run;
        ASSERT_NO_FATAL_FAILURE(StartLoad(run, link1));
        ASSERT_NO_FATAL_FAILURE(InterruptAt(run, second, 'E'));
        ASSERT_EQ(128 + SIGINT, run.Wait(kWaitMs));

        // Scale 1's 'E', scale 2's 'E' cut short, the 'M' to scale 2, then
        // the 'M' to scale 1, and the end line.
        std::vector<std::string> lines = {kSent, kSendError, "ESTADO"};
        lines.insert(lines.end(), c.leaveLines.begin(), c.leaveLines.end());
        lines.push_back(kSent);
        EXPECT_EQ(RunReport(kExe, lines), WithoutStatus(dir.Read("RUVIZ.DAT")));
        // Every 'M' reached scale 2 once its answer to the 'E' had gone out.
        const std::vector<SimFrame> leaves = Leaves(second);
        ASSERT_FALSE(leaves.empty());
        for (const SimFrame& f : leaves)
            EXPECT_FALSE(f.answerDue);
        if (!c.leaveRefused) {
            EXPECT_EQ(1u, leaves.size());
        }
        EXPECT_EQ(1u, Leaves(*sims.front()).size());
    }
}

TEST_P(OwedAnswer, AnInterruptDuringALeaveOfTheNormalOrderCutsNoTry) {
    // One scale, no list: 'E', the load, ENQ and 'M'. The scale leaves the
    // first 'M' unanswered, and the interrupt comes while its answer is
    // awaited: the 'M' goes out again and is answered, with no [ERRO 10];
    // the program then ends by the signal, after its end line.
    SimFaults firstLeaveLost;
    firstLeaveLost.silentLeaves = 1;
    const std::string link = AddScale(1, firstLeaveLost);
    ChildProcess run;
    ASSERT_NO_FATAL_FAILURE(StartLoad(run, link));
    ASSERT_NO_FATAL_FAILURE(InterruptAt(run, *sims.front(), 'M'));
    ASSERT_EQ(128 + SIGINT, run.Wait(kWaitMs));
    EXPECT_EQ(RunReport(kExe, {kSent, kLoaded, kEnqReply, kSent, kSent}), dir.Read("RUVIZ.DAT"));
    EXPECT_EQ(2u, Leaves(*sims.front()).size());
}

INSTANTIATE_TEST_SUITE_P(Platforms, OwedAnswer, ::testing::Values(SimPlatform::E, SimPlatform::D),
                         [](const ::testing::TestParamInfo<SimPlatform>& info) {
                             return std::string(info.param == SimPlatform::D ? "PlatformDOnPty" : "PlatformEOnTcp");
                         });
