// index_fanout interrupted during a broadcast load: which scales are sent an
// 'M', and that each is sent its 'M' as soon as the answer owed to the
// request that the interrupt cut short has come whole. Two scales, each
// answering within 10 ms, on platform E over TCP loopback (each on its own
// loopback address), on platform E over pseudo-terminals, or on platform D
// over pseudo-terminals.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Preload.h"
#include "ReportLines.h"
#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "protocol/ControlBytes.h"

namespace {

const char kExe[] = "index_fanout.exe";
constexpr int kLines = 2000;
// Long enough for a busy machine; a run that does what it should ends well
// within a second.
constexpr int kWaitMs = 20000;
// A program that waits this long with nothing on its way (every thread of it
// asleep, every scale quiet) waits for nothing but time. Its own waits
// between two port operations of a serial link are far shorter; the wait for
// a quiet line after an owed answer was far longer.
constexpr double kIdleMs = 100;
// A person's second Ctrl+C comes this long after the first, or later.
constexpr double kSecondCtrlCMs = 150;

enum class Kind { TcpE, PtyE, PtyD };

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
    switch (info.param) {
    case Kind::TcpE:
        return "PlatformEOnTcp";
    case Kind::PtyE:
        return "PlatformEOnPty";
    case Kind::PtyD:
        return "PlatformDOnPty";
    }
    return "?";
}

// The report with every "[ESTADO ]" line replaced by "ESTADO": the step
// numbers of a request cut short tell where the signal came.
std::string WithoutStatus(const std::string& report) {
    static const std::regex estado(R"(\[ESTADO \]\*[^\r\n]*\*)");
    return std::regex_replace(report, estado, "ESTADO");
}

int Count(const std::string& whole, const std::string& text) {
    int n = 0;
    for (size_t at = whole.find(text); at != std::string::npos; at = whole.find(text, at + text.size()))
        ++n;
    return n;
}

// The 'M' commands that the scale took, by the identifier they carried.
std::vector<std::string> Leaves(const SimScale& sim) {
    std::vector<std::string> ids;
    for (const SimFrame& f : sim.Frames())
        if (f.addressed && f.Letter() == 'M')
            ids.push_back(f.id);
    return ids;
}

int DataFrames(const SimScale& sim) {
    int n = 0;
    for (const SimFrame& f : sim.Frames())
        n += f.addressed && f.lead == STX;
    return n;
}

// True while every thread of the process sleeps: none runs or waits to run,
// none waits on a device. The process then waits for a time or for a peer.
bool Asleep(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return false;
    bool any = false, all = true;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const char state = ProcState(tasks + "/" + e->d_name + "/stat");
        if (state == 0)
            continue;  // the thread ended meanwhile
        any = true;
        all = all && state == 'S';
    }
    closedir(dir);
    return any && all;
}

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Watches a program after its interrupt, look by look: when each scale took
// its first 'M', and how long the program has waited with nothing on its way
// while a scale had none yet. Only looks that follow each other closely
// count as one wait: the test's own thread may be held up between two.
class LeaveWatch {
public:
    LeaveWatch(pid_t pid, const std::vector<SimScale*>& scales)
        : pid(pid), scales(scales), leftAt(scales.size(), -1), start(std::chrono::steady_clock::now()) {}
    void Look() {
        const double now = MsSince(start);
        bool owed = false;
        for (size_t i = 0; i < scales.size(); ++i) {
            if (leftAt[i] < 0 && !Leaves(*scales[i]).empty())
                leftAt[i] = now;
            owed = owed || leftAt[i] < 0;
        }
        bool quiet = owed;
        for (SimScale* s : scales)
            quiet = quiet && s->Quiet();
        if (quiet && Asleep(pid) && lastLook >= 0 && now - lastLook < 5) {
            if (idleSince < 0)
                idleSince = lastLook;
            longestIdle = std::max(longestIdle, now - idleSince);
        } else {
            idleSince = -1;
        }
        lastLook = now;
    }
    // The wait with nothing on its way that goes on now, in ms (0: none).
    double Idle() const { return idleSince < 0 ? 0 : lastLook - idleSince; }
    double LongestIdle() const { return longestIdle; }
    double LeftAt(size_t i) const { return leftAt[i]; }
    double Now() const { return MsSince(start); }

private:
    pid_t pid;
    std::vector<SimScale*> scales;
    std::vector<double> leftAt;
    std::chrono::steady_clock::time_point start;
    double lastLook = -1;
    double idleSince = -1;
    double longestIdle = 0;
};

class LeaveAfterInterrupt : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        dir.ChangeTo();
        dir.Write("plu.txt", IndexLines(kLines));
        dir.Write("RUVIZ.DAT", "");
    }
    bool OnD() const { return GetParam() == Kind::PtyD; }
    bool OnPty() const { return GetParam() != Kind::TcpE; }
    // Starts a scale at address n (1 or 2: its own loopback address or COM
    // port) with the identifier (-1: it answers every one), answering within
    // 10 ms; returns its link text.
    std::string AddScale(int n, int32_t id, const SimFaults& faults = SimFaults()) {
        SimScale& s = scales->Add(id, OnPty(), OnD() ? SimPlatform::D : SimPlatform::E,
                                 n == 1 ? "127.0.0.2" : "127.0.0.3");
        SimFaults soon = faults;
        soon.replyDelayMs = 10;
        s.SetFaults(soon);
        sims.push_back(&s);
        return OnPty() ? scales->Com(s, 2 + n) : std::string(n == 1 ? "127.0.0.2," : "127.0.0.3,") +
                                                    std::to_string(s.Port());
    }
    // Scales 1 and 2, each at its own address, both listed; the scale
    // silentToLeave (1 or 2) never answers an 'M'.
    void AddTwoScales(int silentToLeave = 0) {
        SimFaults silent;
        silent.silentLeaves = 1000;
        links.push_back(AddScale(1, 1, silentToLeave == 1 ? silent : SimFaults()));
        links.push_back(AddScale(2, 2, silentToLeave == 2 ? silent : SimFaults()));
        dir.Write("BROAD.DAT", links[0] + " 1\r\n" + links[1] + " 2\r\n");
    }
    // index_fanout loading every line into scale 1 on the first link and,
    // through the list, the scales listed there.
    std::vector<std::string> LoadArgs(int lastLine = kLines - 1) const {
        return {ToolPath("index_fanout"), links[0], OnD() ? "1,D" : "1", "plu.txt", "0", std::to_string(lastLine)};
    }
    std::vector<std::string> Env(std::vector<std::string> more = {}) const {
        for (const std::string& e : scales->Env())
            more.push_back(e);
        return more;
    }
    bool LoadUnderWay() const { return DataFrames(*sims[0]) >= 3 && DataFrames(*sims[1]) >= 3; }
    // Starts the load and sends it SIGINT while it is under way.
    void InterruptTheLoad(ChildProcess& run) {
        ASSERT_TRUE(run.Start(LoadArgs(), Env()));
        ASSERT_TRUE(WaitUntil([&] { return LoadUnderWay() || run.Ended(); }, kWaitMs));
        ASSERT_FALSE(run.Ended());
        ASSERT_TRUE(run.Signal(SIGINT));
    }
    // Every scale took one 'M', as the last thing it was told, well before
    // the load's end; the report tells of the load cut short and of both
    // 'M' commands.
    void ExpectEveryScaleLeftOnce() {
        for (SimScale* s : sims) {
            std::vector<std::string> taken = TakenFrames(*s, false);
            ASSERT_FALSE(taken.empty());
            EXPECT_EQ("SOH E", taken.front());
            EXPECT_EQ("SOH M", taken.back());
            EXPECT_EQ(1u, Leaves(*s).size());
            EXPECT_LT(DataFrames(*s), kLines / 7);
        }
        EXPECT_EQ(RunReport(kExe, {kSent, kSent, kSendError, "ESTADO", kSent, kSent}),
                  WithoutStatus(dir.Read("RUVIZ.DAT")));
    }

    TempDir dir;
    // The scales of a run (made anew for each), and the same in the order
    // they were added.
    std::unique_ptr<ToolScales> scales{new ToolScales};
    std::vector<SimScale*> sims;
    std::vector<std::string> links;
};

}  // namespace

TEST_P(LeaveAfterInterrupt, EveryScaleLeavesOnceItsOwedAnswerHasComeWhole) {
    // SIGINT while the load is under way cuts the load while it waits for
    // scale 1's answer to a data block. That answer comes whole within 10 ms;
    // from then on nothing that the 'M' commands wait for takes more than
    // the scales' 10 ms: the program is never found waiting with nothing on
    // its way (every thread of it asleep, both scales quiet) while a scale
    // has not been sent its 'M' (it used to wait, after the owed answer, for
    // the line to stay quiet for a reply's byte time-out). How long each 'M'
    // took is printed, as a measurement.
    AddTwoScales();
    ChildProcess run;
    ASSERT_NO_FATAL_FAILURE(InterruptTheLoad(run));
    LeaveWatch watch(run.Pid(), sims);
    while (!run.Ended() && watch.Now() < kWaitMs) {
        watch.Look();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double end = watch.Now();
    ASSERT_EQ(128 + SIGINT, run.Wait(kWaitMs));
    EXPECT_LT(watch.LongestIdle(), kIdleMs) << "ms waited with nothing on its way before every scale left";
    std::printf("after SIGINT: 'M' to scale 1 %.0f ms, to scale 2 %.0f ms, end %.0f ms\n", watch.LeftAt(0),
                watch.LeftAt(1), end);
    ExpectEveryScaleLeftOnce();
}

TEST_P(LeaveAfterInterrupt, ASecondCtrlCAMomentLaterFindsEveryScaleOut) {
    // Started from a shell on a terminal: a person presses Ctrl+C, and again
    // 150 ms later or after. The second press ends the program at once; by
    // then every scale that answers at once has been taken out of the
    // broadcast state. It is pressed at the first moment from 150 ms on at
    // which the program waits with nothing on its way (it used to wait there
    // for a quiet line before scale 1's 'M'); a program that never waits so
    // ends first, and the press finds nothing left to end.
    AddTwoScales();
    PtyProcess p;
    ASSERT_TRUE(p.Start(LoadArgs(), Env({"LC_ALL=C"}), dir.Path()));
    ASSERT_TRUE(WaitUntil([&] { return LoadUnderWay() || ChildEnded(p.Pid()); }, kWaitMs));
    ASSERT_FALSE(ChildEnded(p.Pid()));
    ASSERT_TRUE(p.TypeNow("\x03"));
    ASSERT_TRUE(p.WaitFor(kLeavingNotice, kWaitMs));
    LeaveWatch watch(p.Pid(), sims);
    bool pressed = false;
    while (!ChildEnded(p.Pid()) && watch.Now() < kWaitMs) {
        watch.Look();
        if (watch.Now() >= kSecondCtrlCMs && watch.Idle() >= kIdleMs) {
            ASSERT_TRUE(p.TypeNow("\x03"));
            pressed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(128 + SIGINT, p.Wait(kWaitMs));
    for (size_t i = 0; i < sims.size(); ++i)
        EXPECT_EQ(1u, Leaves(*sims[i]).size()) << "scale " << i + 1 << (pressed ? ", second Ctrl+C pressed" : "");
    EXPECT_EQ(1, Count(p.Screen(), kLeavingNotice));
}

TEST_P(LeaveAfterInterrupt, OnlyAScaleThatWasSentItsEnterIsSentALeave) {
    // The program is held just before it reports the first scale's 'E' and
    // the interrupt sent meanwhile: the second scale's 'E' is cut short
    // before anything goes out, so only the first scale is sent an 'M'.
    // Which scale an 'E' went to is told by its identifier and its address
    // together, and whether anything went out by the run itself, not by the
    // count of bytes that its link has carried.
    const struct {
        const char* name;
        bool twoAddresses;
        int32_t secondId;
    } cases[] = {
        {"one identifier at two addresses", true, 1},
        {"two identifiers at one address", false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("RUVIZ.DAT", "");
        scales.reset(new ToolScales);
        sims.clear();
        links.clear();
        links.push_back(AddScale(1, c.twoAddresses ? 1 : -1));
        links.push_back(c.twoAddresses ? AddScale(2, c.secondId) : links[0]);
        dir.Write("BROAD.DAT", links[0] + " 1\r\n" + links[1] + " " + std::to_string(c.secondId) + "\r\n");
        ChildProcess run;
        ASSERT_TRUE(run.Start(LoadArgs(9), Env(PreloadEnv(SCALE_FILE_FAULTS,
                                                            {std::string("PAUSE_BEFORE_WRITE_OF=") + kSent}))));
        ASSERT_TRUE(run.WaitStopped(kWaitMs));
        ASSERT_TRUE(run.Signal(SIGINT));
        ASSERT_TRUE(run.Signal(SIGCONT));
        ASSERT_EQ(128 + SIGINT, run.Wait(kWaitMs));

        // Scale 1 entered and left; the second 'E' failed, and only one 'M'
        // was reported after it.
        EXPECT_EQ((std::vector<std::string>{"SOH E", "SOH M"}), TakenFrames(*sims[0], false));
        EXPECT_EQ((std::vector<std::string>{"000001"}), Leaves(*sims[0]));
        const std::string report = dir.Read("RUVIZ.DAT");
        const size_t failed = report.find("[ERRO ");
        ASSERT_NE(std::string::npos, failed) << report;
        EXPECT_EQ(1, Count(report.substr(0, failed), kSent)) << report;
        EXPECT_EQ(1, Count(report.substr(failed), kSent)) << report;
        EXPECT_NE(std::string::npos, report.find("[FINAL  ]")) << report;
    }
}

TEST_P(LeaveAfterInterrupt, AScaleSilentToItsLeaveHoldsNoOtherInTheBroadcastState) {
    // One scale never answers an 'M' (whichever of the two the queue takes
    // out first). SIGINT comes while the load is under way, or once the load
    // went through and the silent scale has taken its first 'M'. The other
    // scale, answering within 10 ms, is sent its 'M' without waiting for the
    // silent scale's time-outs and tries: the program is never found waiting
    // with nothing on its way while that scale has no 'M' yet (it used to
    // wait for all of the silent scale's tries first: 3.6 s over TCP, 40 s
    // on platform D). A second signal then ends the run at once, and the
    // healthy scale has left. How soon is printed, as a measurement.
    for (bool duringLoad : {true, false})
    for (int silentOne : {1, 2}) {
        SCOPED_TRACE(std::string(duringLoad ? "during the load" : "during the silent scale's 'M'") + ", scale " +
                     std::to_string(silentOne) + " silent to 'M'");
        dir.Write("RUVIZ.DAT", "");
        scales.reset(new ToolScales);
        sims.clear();
        links.clear();
        AddTwoScales(silentOne);
        SimScale& silent = *sims[silentOne - 1];
        SimScale& healthy = *sims[silentOne == 1 ? 1 : 0];
        ChildProcess run;
        if (duringLoad) {
            ASSERT_NO_FATAL_FAILURE(InterruptTheLoad(run));
        } else {
            ASSERT_TRUE(run.Start(LoadArgs(9), Env()));
            ASSERT_TRUE(WaitUntil([&] { return !Leaves(silent).empty() || run.Ended(); }, kWaitMs));
            ASSERT_FALSE(run.Ended());
            ASSERT_TRUE(run.Signal(SIGINT));
        }
        LeaveWatch watch(run.Pid(), sims);
        while (!run.Ended() && watch.Now() < kWaitMs && Leaves(healthy).empty() && watch.Idle() < kIdleMs) {
            watch.Look();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double healthyLeft = watch.Now();
        EXPECT_FALSE(Leaves(healthy).empty())
            << "waited " << watch.Idle() << " ms with nothing on its way before the healthy scale's 'M'";
        std::printf("after SIGINT: 'M' to the healthy scale within %.0f ms\n", healthyLeft);
        if (!run.Ended()) {
            ASSERT_TRUE(run.Signal(SIGTERM));
        }
        const int code = run.Wait(kWaitMs);
        EXPECT_TRUE(code == 128 + SIGINT || code == 128 + SIGTERM) << code;
        EXPECT_EQ(1u, Leaves(healthy).size());
    }
}

INSTANTIATE_TEST_SUITE_P(Links, LeaveAfterInterrupt, ::testing::Values(Kind::TcpE, Kind::PtyE, Kind::PtyD),
                         KindName);
