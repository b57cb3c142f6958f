// A broadcast load interrupted by a signal: the request that runs fails, every
// scale still leaves the broadcast state, the report gets its end line, and
// the program then ends by the signal. Two scales, each on its own loopback
// address, answer a little late so that the load lasts while the test
// signals it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>

#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "protocol/ControlBytes.h"

namespace {

const char kExe[] = "index_fanout.exe";
const char kSent[] = "[OK     ]*COMANDO ENVIADO*";
const char kSendError[] = "[ERRO 10]*ERRO ENVIANDO O COMANDO*";
constexpr int kLines = 2000;  // the last one is "002000*ITEM 002000*00001000*1*"
// Long enough for any machine to get there; the runs end much sooner.
constexpr int kGenerousMs = 60000;

// Waits until done() holds, looking again every few milliseconds; false when
// it did not within ms.
bool WaitUntil(const std::function<bool()>& done, int ms = kGenerousMs) {
    for (int waited = 0; !done(); waited += 5) {
        if (waited >= ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// How many 'M' commands were addressed to the scale.
int Leaves(const SimScale& sim) {
    int n = 0;
    for (const std::string& f : TakenFrames(sim, false))
        n += f == "SOH M";
    return n;
}

int DataFrames(const SimScale& sim) {
    int n = 0;
    for (const std::string& f : TakenFrames(sim, false))
        n += f == "STX";
    return n;
}

// The report with its one "[ESTADO ]" line of a failed send replaced by
// "ESTADO": that line's step numbers tell where the signal came, which no
// test can choose.
std::string WithoutStepNumbers(const std::string& report) {
    static const std::regex estado(R"(\[ESTADO \]\*tip=\d+, log=2, tmo=\d+, stp=\d+, err=-17\*)");
    return std::regex_replace(report, estado, "ESTADO");
}

class QueueInterrupt : public ::testing::Test {
protected:
    void SetUp() override {
        dir.ChangeTo();
        std::string lines;
        char line[64];
        for (int i = 1; i <= kLines; ++i) {
            std::snprintf(line, sizeof line, "%06d*ITEM %06d*00001000*1*\r\n", i, i);
            lines += line;
        }
        dir.Write("plu.txt", lines);
    }
    // Two scales, 1 on 127.0.0.2 and 2 on 127.0.0.3, both in BROAD.DAT; each
    // answers every frame a little late.
    void StartScales() {
        scales.clear();
        for (int i = 0; i < 2; ++i) {
            scales.emplace_back(new SimScale);
            SimScale& s = *scales.back();
            s.SetScaleId(i + 1);
            ASSERT_TRUE(s.ListenTcp(0, i == 0 ? "127.0.0.2" : "127.0.0.3"));
            SimFaults late;
            late.replyDelayMs = 10;
            s.SetFaults(late);
            ASSERT_TRUE(s.Start());
        }
        dir.Write("BROAD.DAT", Link(0) + " 1\r\n" + Link(1) + " 2\r\n");
        dir.Write("RUVIZ.DAT", "");
    }
    std::string Link(int i) const {
        return std::string(i == 0 ? "127.0.0.2," : "127.0.0.3,") + std::to_string(scales[i]->Port());
    }
    // Both scales have taken a few data frames of the load.
    bool LoadUnderWay() const { return DataFrames(*scales[0]) >= 3 && DataFrames(*scales[1]) >= 3; }
    // Starts the load of every line into scale 1 and, through the list,
    // scale 2 (started by the given command, when there is one), and waits
    // until it is under way.
    void StartLoad(ChildProcess& run, std::vector<std::string> argv = {}) {
        for (const std::string& a : {ToolPath("index_fanout"), Link(0), std::string("1"), std::string("plu.txt"),
                                     std::string("0"), std::to_string(kLines - 1)})
            argv.push_back(a);
        ASSERT_TRUE(run.Start(argv));
        ASSERT_TRUE(WaitUntil([&] { return LoadUnderWay(); }));
    }
    // Every scale has entered the broadcast state, taken part of the data and
    // left the broadcast state once, as the last thing it was told.
    void ExpectEveryScaleLeft() {
        for (const auto& s : scales) {
            std::vector<std::string> taken = TakenFrames(*s, false);
            ASSERT_FALSE(taken.empty());
            EXPECT_EQ("SOH E", taken.front());
            EXPECT_EQ("SOH M", taken.back());
            EXPECT_EQ(1, Leaves(*s));
            EXPECT_LT(DataFrames(*s), kLines / 7);  // the load did not run to its end
        }
    }

    TempDir dir;
    std::vector<std::unique_ptr<SimScale>> scales;
};

}  // namespace

TEST_F(QueueInterrupt, SignalDuringABroadcastLoadStillTakesEveryScaleOutOfIt) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        StartScales();
        ChildProcess run;
        ASSERT_NO_FATAL_FAILURE(StartLoad(run));
        ASSERT_TRUE(run.Signal(sig));
        // Ended by the signal (the test's helpers tell 128 + the signal), in
        // time or not at all (-1).
        EXPECT_EQ(128 + sig, run.Wait(kGenerousMs));
        ExpectEveryScaleLeft();
        // The load failed as a send that used up its tries; the two 'M'
        // commands went out after it, then the end line.
        EXPECT_EQ(RunReport(kExe, {kSent, kSent, kSendError, "ESTADO", kSent, kSent}),
                  WithoutStepNumbers(dir.Read("RUVIZ.DAT")));
    }
}

TEST_F(QueueInterrupt, SecondSignalEndsTheRunAtOnce) {
    // The scales stop answering, so the 'M' commands after the first signal
    // wait through their time-outs; the second signal ends the program there,
    // without its end line.
    StartScales();
    ChildProcess run;
    ASSERT_NO_FATAL_FAILURE(StartLoad(run));
    SimFaults silent;
    silent.silentAll = true;
    for (const auto& s : scales)
        s->SetFaults(silent);
    ASSERT_TRUE(run.Signal(SIGINT));
    ASSERT_TRUE(WaitUntil([&] { return Leaves(*scales[1]) >= 1; }));
    ASSERT_TRUE(run.Signal(SIGINT));
    EXPECT_EQ(128 + SIGINT, run.Wait(kGenerousMs));
    // The report as far as the failed load: no 'M' was answered, and the end
    // line never came.
    std::string wanted = RunReport(kExe, {kSent, kSent, kSendError, "ESTADO"});
    wanted.erase(wanted.find("[FINAL  ]"));
    EXPECT_EQ(wanted, WithoutStepNumbers(dir.Read("RUVIZ.DAT")));
}

TEST_F(QueueInterrupt, QuitSignalStillEndsTheLoadAtOnce) {
    // SIGQUIT is no interrupt of the load: the program ends where it is.
    StartScales();
    ChildProcess run;
    ASSERT_NO_FATAL_FAILURE(StartLoad(run));
    ASSERT_TRUE(run.Signal(SIGQUIT));
    EXPECT_EQ(128 + SIGQUIT, run.Wait(kGenerousMs));
    EXPECT_EQ(0, Leaves(*scales[0]));
    EXPECT_EQ(std::string::npos, dir.Read("RUVIZ.DAT").find("[FINAL  ]"));
}

TEST_F(QueueInterrupt, MenuRunStillTakesEveryScaleOutOfTheBroadcastState) {
    // Started with B in the main menu: the scales leave the broadcast state,
    // the console shows the end line, and the terminal is put back before
    // the program ends by the signal.
    SKIP_WITHOUT_PTRACE_ACCESS();
    StartScales();
    PtyProcess p;
    ASSERT_TRUE(p.Start({ToolPath("index_fanout")}, {"LC_ALL=C"}, dir.Path()));
    ASSERT_TRUE(p.WaitFor("Item = "));
    TypeKeys(p, "p");
    SetLoopbackScale(p, scales[0]->Port(), 1, "127.0.0.2");
    TypeKeys(p, "i", "= ");
    TypeKeys(p, "0\r");
    TypeKeys(p, "f", "= ");
    TypeKeys(p, std::to_string(kLines - 1) + "\r");
    TypeKeys(p, "a", "arquivo:\n");
    TypeKeys(p, "plu.txt\r");
    TypeKeys(p, "e");
    ASSERT_TRUE(p.Send("b"));
    ASSERT_TRUE(WaitUntil([&] { return LoadUnderWay(); }));
    kill(p.Pid(), SIGINT);
    EXPECT_EQ(128 + SIGINT, p.Wait(kGenerousMs));
    ExpectEveryScaleLeft();
    std::string screen = p.Screen();
    EXPECT_NE(std::string::npos, screen.find(std::string(kSendError) + "\n[ESTADO ]")) << screen;
    const std::string end = "\nEncerrando index_fanout.exe\n";
    ASSERT_GE(screen.size(), end.size());
    EXPECT_EQ(end, screen.substr(screen.size() - end.size())) << screen;
    struct termios t;
    ASSERT_TRUE(p.Settings(&t));
    EXPECT_TRUE((t.c_lflag & ICANON) && (t.c_lflag & ECHO));
    EXPECT_EQ("", dir.Read("RUVIZ.DAT"));  // the report went to the console
}

TEST_F(QueueInterrupt, SignalsIgnoredByTheCallerStayIgnored) {
    // Started as under nohup or in the background by a shell: the load goes
    // on to its end, as if no signal had come.
    StartScales();
    ChildProcess run;
    ASSERT_NO_FATAL_FAILURE(StartLoad(run, {"/bin/sh", "-c", "trap '' INT TERM HUP; exec \"$0\" \"$@\""}));
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        EXPECT_TRUE(run.Signal(sig));
    EXPECT_EQ(0, run.Wait(kGenerousMs));
    for (const auto& s : scales) {
        std::vector<std::string> taken = TakenFrames(*s, false);
        ASSERT_FALSE(taken.empty());
        EXPECT_EQ("SOH M", taken.back());
        std::string last;
        for (const SimFrame& f : s->Frames())
            if (f.lead == STX && f.addressed)
                last = f.body;
        // The last line of the load went out.
        const std::string lastLine = "002000*ITEM 002000*00001000*1*";
        ASSERT_GE(last.size(), lastLine.size());
        EXPECT_EQ(lastLine, last.substr(last.size() - lastLine.size()));
    }
    const char kEnqReply[] = "[ 000000]00000000";
    EXPECT_EQ(RunReport(kExe, {kSent, kSent, "[OK     ]*CARGA TERMINADA COM SUCESSO*", kEnqReply, kSent, kSent,
                               kEnqReply, kSent, kSent}),
              dir.Read("RUVIZ.DAT"));
}
