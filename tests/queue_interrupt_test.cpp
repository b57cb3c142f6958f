// A broadcast load interrupted by a signal: the request that runs fails, every
// scale still leaves the broadcast state, the report gets its end line, and
// the program then ends by the signal. Two scales, each on its own loopback
// address, answer a little late so that the load lasts while the test
// signals it.
#include <climits>
#include <cstdlib>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <termios.h>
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
// What the program tells on standard error when it takes an interrupt.
const std::string kNotice = std::string(kLeavingNotice) + "\n";
constexpr int kLines = 2000;  // the last one is "002000*ITEM 002000*00001000*1*"
// Long enough for a busy machine to get there; a run that does what it
// should gets there in well under a second, or a few seconds where a scale
// is made to let its time-outs pass. A run that does not fails the test on
// this wait, within seconds.
constexpr int kWaitMs = 20000;

// How many 'M' commands were addressed to the scale.
int Leaves(const SimScale& sim) {
    int n = 0;
    for (const std::string& f : TakenFrames(sim, false))
        n += f == "SOH M";
    return n;
}

// How many times the text stands in the whole.
int Count(const std::string& whole, const std::string& text) {
    int n = 0;
    for (size_t at = whole.find(text); at != std::string::npos; at = whole.find(text, at + text.size()))
        ++n;
    return n;
}

// The process that runs the program in the folder, or -1.
pid_t ProgramIn(const std::string& program, const std::string& folder) {
    DIR* proc = opendir("/proc");
    pid_t found = -1;
    while (dirent* e = proc ? readdir(proc) : nullptr) {
        char link[4096];
        const std::string base = std::string("/proc/") + e->d_name;
        ssize_t n = readlink((base + "/exe").c_str(), link, sizeof link);
        if (n <= 0 || std::string(link, static_cast<size_t>(n)) != program)
            continue;
        n = readlink((base + "/cwd").c_str(), link, sizeof link);
        if (n > 0 && std::string(link, static_cast<size_t>(n)) == folder)
            found = static_cast<pid_t>(std::atoi(e->d_name));
    }
    if (proc)
        closedir(proc);
    return found;
}

// True once the process (not a child of this one) has ended: it is gone,
// or is a zombie that its new parent has yet to reap.
bool Gone(pid_t pid) {
    const char state = ProcState("/proc/" + std::to_string(pid) + "/stat");
    return state == 0 || state == 'Z';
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
        dir.Write("plu.txt", IndexLines(kLines));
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
        ASSERT_TRUE(WaitUntil([&] { return LoadUnderWay() || run.Ended(); }));
        ASSERT_FALSE(run.Ended());
    }
    // The same load started on a terminal of its own, as a person starts it
    // from a shell: its standard output and error go there, and Ctrl+C
    // typed there interrupts it.
    void StartLoadOnTerminal(PtyProcess& p) {
        ASSERT_TRUE(p.Start({ToolPath("index_fanout"), Link(0), "1", "plu.txt", "0", std::to_string(kLines - 1)},
                            {"LC_ALL=C"}, dir.Path()));
        ASSERT_TRUE(WaitUntil([&] { return LoadUnderWay() || ChildEnded(p.Pid()); }));
        ASSERT_FALSE(ChildEnded(p.Pid()));
    }
    void SetFaults(const SimFaults& faults) {
        for (const auto& s : scales)
            s->SetFaults(faults);
    }
    // The report of a load that an interrupt cut short: the two 'E'
    // commands, the failed load, then both 'M' commands and the end line.
    std::string CutReport() const { return RunReport(kExe, {kSent, kSent, kSendError, "ESTADO", kSent, kSent}); }
    // The run (whose standard error went to stderr.txt) ended by the signal
    // (the test's helpers tell 128 + the signal) after it took every scale
    // out of the broadcast state: the load failed as a send that used up its
    // tries, the two 'M' commands went out after it, then the end line; and
    // standard error told once what it did.
    void ExpectCutShortBy(ChildProcess& run, int sig) {
        ASSERT_EQ(128 + sig, run.Wait(kWaitMs));
        ExpectEveryScaleLeft();
        EXPECT_EQ(CutReport(), WithoutStepNumbers(dir.Read("RUVIZ.DAT")));
        EXPECT_EQ(1, Count(dir.Read("stderr.txt"), kNotice)) << dir.Read("stderr.txt");
    }
    // The same for a program that is no child of the test's (started by a
    // shell), once it has ended; what it told on standard error is not seen.
    void ExpectCutShortWhenGone(pid_t load) {
        ASSERT_TRUE(WaitUntil([&] { return Gone(load); }));
        ExpectEveryScaleLeft();
        EXPECT_EQ(CutReport(), WithoutStepNumbers(dir.Read("RUVIZ.DAT")));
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
    // Sent once to the program, or passed on by timeout as it passes a
    // signal on: to the program, then to its whole process group, so that
    // the program may take the one interrupt twice.
    const struct {
        const char* how;
        std::vector<std::string> before;
    } deliveries[] = {{"sent once", {}}, {"passed on by timeout", {"/usr/bin/env", "timeout", "600"}}};
    for (const auto& d : deliveries)
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(std::string(d.how) + ", " + strsignal(sig));
        StartScales();
        ChildProcess run;
        run.ErrorTo(dir.File("stderr.txt"));
        ASSERT_NO_FATAL_FAILURE(StartLoad(run, d.before));
        ASSERT_TRUE(run.Signal(sig));
        ExpectCutShortBy(run, sig);
    }
}

TEST_F(QueueInterrupt, AHangUpAgainEndsNothing) {
    // A terminal that closes sends its hang-up to the shell, which passes it
    // on to the program, and to the program's group in the foreground. The
    // program has taken the first one and tells so, and its scales take a
    // while to leave the broadcast state; the hang-up that comes then, and a
    // later one, change nothing.
    StartScales();
    ChildProcess run;
    run.ErrorTo(dir.File("stderr.txt"));
    ASSERT_NO_FATAL_FAILURE(StartLoad(run));
    SimFaults slow;
    slow.replyDelayMs = 1000;  // within the time-out of a try
    SetFaults(slow);
    ASSERT_TRUE(run.Signal(SIGHUP));
    ASSERT_TRUE(WaitUntil([&] { return Count(dir.Read("stderr.txt"), kNotice) > 0 || run.Ended(); }));
    ASSERT_TRUE(run.Signal(SIGHUP));
    // Scale 1 is told to leave a second after scale 2.
    ASSERT_TRUE(WaitUntil([&] { return Leaves(*scales[0]) > 0 || run.Ended(); }));
    ASSERT_TRUE(run.Signal(SIGHUP));
    ExpectCutShortBy(run, SIGHUP);
}

TEST_F(QueueInterrupt, AStandardErrorWhoseReaderIsGoneEndsNothing) {
    // Run in a pipeline whose other end is gone (as the same Ctrl+C ends
    // it): what the program tells on standard error is lost, and the scales
    // still leave the broadcast state.
    StartScales();
    ChildProcess shell;
    ASSERT_NO_FATAL_FAILURE(StartLoad(shell, {"/bin/sh", "-c", "\"$0\" \"$@\" 2>&1 | true"}));
    const pid_t load = ProgramIn(ToolPath("index_fanout"), dir.Path());
    ASSERT_GT(load, 0);
    ASSERT_EQ(0, kill(load, SIGINT));
    ExpectCutShortWhenGone(load);
    shell.Wait(kWaitMs);
}

TEST_F(QueueInterrupt, AnInterruptWhileTheScalesLeaveCutsNoneOfThem) {
    // Scale 1 refuses the load's data, so that only the 'M' commands are
    // left to run; scale 2 lets the first one pass unanswered. The interrupt
    // comes while its answer is awaited: the command is tried again and
    // answered, and scale 1 leaves as well.
    StartScales();
    ChildProcess run;
    ASSERT_NO_FATAL_FAILURE(StartLoad(run));
    SimFaults refuse;
    refuse.nakFirst = 1000000;
    scales[0]->SetFaults(refuse);
    SimFaults silent;
    silent.silentAll = true;
    scales[1]->SetFaults(silent);
    ASSERT_TRUE(WaitUntil([&] { return Leaves(*scales[1]) > 0 || run.Ended(); }));
    SetFaults(SimFaults());
    ASSERT_TRUE(run.Signal(SIGINT));
    ASSERT_EQ(128 + SIGINT, run.Wait(kWaitMs));
    EXPECT_EQ(2, Leaves(*scales[1]));
    EXPECT_EQ(1, Leaves(*scales[0]));
    // The load's failure, then both 'M' commands answered.
    EXPECT_EQ(CutReport(), WithoutStepNumbers(dir.Read("RUVIZ.DAT")));
}

// Whether the process holds the file open.
bool HasOpen(pid_t pid, const std::string& path) {
    // The kernel shows the name with its links followed.
    char real[PATH_MAX];
    const std::string wanted = realpath(path.c_str(), real) ? std::string(real) : path;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fds.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (dirent* e = readdir(dir)) {
        char link[4096];
        const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), link, sizeof link);
        found = found || (n > 0 && std::string(link, static_cast<size_t>(n)) == wanted);
    }
    closedir(dir);
    return found;
}

TEST_F(QueueInterrupt, OneSignalEndsALoadWhoseInputKeepsItWaiting) {
    // The load's input keeps the program waiting once its 'E' and 'U' are
    // out: a FIFO that nobody opens to write, one whose writer writes
    // nothing, a device that never ends a line. One SIGTERM ends the load
    // there, as one that cut a wait for a scale: every scale leaves the
    // broadcast state, the report gets its end line, and the program ends
    // by the signal. (It used to stay in the open or the read; a second
    // signal then ended it with both scales still in the broadcast state.)
    // The signal comes once the program holds the input open.
    const std::string fifo = dir.File("items.fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const struct {
        const char* what;
        std::string input;
        bool written;  // the test holds the FIFO open to write, writing nothing
        const char* first;
    } cases[] = {
        {"a FIFO with no writer", fifo, false, "0"},
        {"a FIFO whose writer writes nothing", fifo, true, "0"},
        {"a device with no line end", "/dev/zero", false, "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartScales();
        dir.Write("RUVIZ.DAT", "");
        const int writer = c.written ? open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1;
        ChildProcess run;
        ASSERT_TRUE(run.Start({ToolPath("index_fanout"), Link(0), "1", c.input, c.first, "9"}));
        ASSERT_TRUE(WaitUntil([&] {
            return (scales[0]->CountFrames(0x01, 'U') > 0 && HasOpen(run.Pid(), c.input)) || run.Ended();
        }));
        ASSERT_FALSE(run.Ended());
        ASSERT_TRUE(run.Signal(SIGTERM));
        EXPECT_EQ(128 + SIGTERM, run.Wait(kWaitMs));
        if (writer >= 0)
            close(writer);
        EXPECT_EQ(1, Leaves(*scales[0]));
        EXPECT_EQ(1, Leaves(*scales[1]));
        EXPECT_NE(std::string::npos, dir.Read("RUVIZ.DAT").find("[FINAL  ]")) << dir.Read("RUVIZ.DAT");
    }
}

TEST_F(QueueInterrupt, SecondSignalEndsTheRunAtOnce) {
    // The scales stop answering, so the 'M' commands after the first signal
    // wait through their time-outs; a second signal, well after the first
    // (scale 2 has been asked a second time), ends the program there,
    // without its end line. Each scale was sent its first 'M' before any
    // 'M' went out again.
    StartScales();
    ChildProcess run;
    ASSERT_NO_FATAL_FAILURE(StartLoad(run));
    SimFaults silent;
    silent.silentAll = true;
    SetFaults(silent);
    ASSERT_TRUE(run.Signal(SIGINT));
    ASSERT_TRUE(WaitUntil([&] { return Leaves(*scales[1]) >= 2 || run.Ended(); }));
    ASSERT_TRUE(run.Signal(SIGINT));
    ASSERT_EQ(128 + SIGINT, run.Wait(kWaitMs));
    EXPECT_EQ(1, Leaves(*scales[0]));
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
    ASSERT_EQ(128 + SIGQUIT, run.Wait(kWaitMs));
    EXPECT_EQ(0, Leaves(*scales[0]));
    EXPECT_EQ(std::string::npos, dir.Read("RUVIZ.DAT").find("[FINAL  ]"));
}

TEST_F(QueueInterrupt, ASecondCtrlCFromTheTerminalEndsTheRunAtOnce) {
    // A person presses Ctrl+C twice in quick succession while the scales do
    // not answer: the terminal's second is a second interrupt, however soon
    // it comes. The program ends there, without taking scale 1 out of the
    // broadcast state and without its end line.
    StartScales();
    PtyProcess p;
    ASSERT_NO_FATAL_FAILURE(StartLoadOnTerminal(p));
    SimFaults silent;
    silent.silentAll = true;
    SetFaults(silent);
    ASSERT_TRUE(p.TypeNow("\x03"));
    // The first has been taken once the notice shows.
    ASSERT_TRUE(p.WaitFor(kLeavingNotice, kWaitMs));
    const auto second = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.TypeNow("\x03"));
    ASSERT_EQ(128 + SIGINT, p.Wait(kWaitMs));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - second).count();
    std::printf("ended %lld ms after the second Ctrl+C\n", static_cast<long long>(ms));
    EXPECT_EQ(0, Leaves(*scales[0]));
    EXPECT_EQ(std::string::npos, dir.Read("RUVIZ.DAT").find("[FINAL  ]"));
}

namespace {

// A FIFO in the folder that the test holds open to read and write but never
// reads, filled until it takes nothing more: a program whose standard error
// goes there waits in its first write for good.
class FullPipe {
public:
    explicit FullPipe(const std::string& path) {
        if (mkfifo(path.c_str(), 0600) != 0)
            return;
        fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        const std::string block(4096, 'x');
        while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
        }
        // A last byte or two where the pipe had room for less than a block.
        while (fd >= 0 && write(fd, "x", 1) > 0) {
        }
    }
    ~FullPipe() {
        if (fd >= 0)
            close(fd);
    }
    bool Full() const { return fd >= 0; }

private:
    int fd = -1;
};

}  // namespace

TEST_F(QueueInterrupt, AStandardErrorThatTakesNothingHoldsNothingUp) {
    // Standard error is a full pipe that nobody reads: the notice cannot be
    // written. The interrupt still takes every scale out of the broadcast
    // state and the program ends by it after its end line; a later SIGTERM,
    // sent once every scale has left, finds nothing that waits (before, the
    // program hung there, and only SIGKILL ended it).
    for (bool laterTerm : {false, true}) {
        SCOPED_TRACE(laterTerm ? "and a later SIGTERM" : "SIGINT alone");
        StartScales();
        unlink(dir.File("stderr.fifo").c_str());
        FullPipe pipe(dir.File("stderr.fifo"));
        ASSERT_TRUE(pipe.Full());
        ChildProcess run;
        ASSERT_NO_FATAL_FAILURE(StartLoad(run, {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>stderr.fifo"}));
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(run.Signal(SIGINT));
        if (laterTerm) {
            // Both 'M' commands are answered and reported.
            ASSERT_TRUE(WaitUntil([&] { return Count(dir.Read("RUVIZ.DAT"), kSent) >= 4 || run.Ended(); }));
            run.Signal(SIGTERM);
            const int end = run.Wait(kWaitMs);
            EXPECT_TRUE(end == 128 + SIGINT || end == 128 + SIGTERM) << end;
            continue;
        }
        ASSERT_EQ(128 + SIGINT, run.Wait(kWaitMs));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
        std::printf("ended %lld ms after SIGINT\n", static_cast<long long>(ms));
        ExpectEveryScaleLeft();
        EXPECT_EQ(CutReport(), WithoutStepNumbers(dir.Read("RUVIZ.DAT")));
    }
}

TEST_F(QueueInterrupt, AStandardErrorThatTakesNothingStillLetsASecondSignalEndTheRun) {
    // Standard error is a full pipe that nobody reads, so the notice of the
    // interrupt is never written; the report line after the interrupt is
    // held by a file system that lets no caught signal through. Only the
    // owner of the signals can still take one: a second signal ends the
    // program (it took none at all when it wrote the notice itself, and only
    // SIGKILL ended the program).
    SKIP_WITHOUT_PTRACE_ACCESS();
    StartScales();
    FullPipe pipe(dir.File("stderr.fifo"));
    ASSERT_TRUE(pipe.Full());
    ChildProcess run;
    ASSERT_TRUE(run.Start({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>stderr.fifo", ToolPath("index_fanout"), Link(0),
                           "1", "plu.txt", "0", std::to_string(kLines - 1)},
                          PreloadEnv(SCALE_FILE_FAULTS,
                                     {std::string("STALL_WRITE_OF=") + kSendError, "STALL_HOW=killable"})));
    ASSERT_TRUE(WaitUntil([&] { return LoadUnderWay() || run.Ended(); }));
    ASSERT_FALSE(run.Ended());
    ASSERT_TRUE(run.Signal(SIGINT));
    std::string unseen;
    ASSERT_TRUE(WaitsInCall(run.Pid(), SYS_rt_sigsuspend, "", unseen)) << unseen;
    ASSERT_TRUE(run.Signal(SIGTERM));
    const int status = run.Wait(kWaitMs);
    EXPECT_TRUE(status == 128 + SIGINT || status == 128 + SIGTERM) << status;
}

TEST_F(QueueInterrupt, ATerminalWhoseOutputIsStoppedHoldsNothingUp) {
    // Run on a terminal whose output the person stopped with Ctrl+S: the
    // notice waits there, the run and its end do not.
    StartScales();
    PtyProcess p;
    ASSERT_NO_FATAL_FAILURE(StartLoadOnTerminal(p));
    ASSERT_TRUE(p.TypeNow("\x13"));
    // Ctrl+S is taken once the terminal holds back what is written to it.
    struct termios t;
    ASSERT_TRUE(p.Settings(&t));
    ASSERT_TRUE(t.c_iflag & IXON);
    kill(p.Pid(), SIGINT);
    ASSERT_EQ(128 + SIGINT, p.Wait(kWaitMs));
    ExpectEveryScaleLeft();
    EXPECT_EQ(CutReport(), WithoutStepNumbers(dir.Read("RUVIZ.DAT")));
}

TEST_F(QueueInterrupt, ASignalBeforeTheFirstFrameOrAfterTheLastStillGetsTheEndLine) {
    // The program is held just before a line of its report is written and
    // the signal sent meanwhile: before the start line, the first scale's
    // connection is given up at once and nothing is sent, so no scale is
    // owed an 'M'; before the end line, every scale has left already. Either
    // way the report is whole and the program ends by the signal. Where a
    // line that the run writes before its first 'E' (a list entry refused)
    // takes longer than the second that a run gets to end when nothing is
    // owed, the program ends as that line is written, and its end line is
    // written for it.
    const std::string kEnqReply = "[ 000000]00000000";
    const std::vector<std::string> wholeLoad = {
        kSent, kSent, "[OK     ]*CARGA TERMINADA COM SUCESSO*", kEnqReply, kSent, kSent, kEnqReply, kSent, kSent};
    const std::vector<std::string> nothingSent = {"[ERRO 02]*CONEXAO NAO DISPONIVEL*",
                                                  "[ESTADO ]*tip=-1, log=-1, tmo=0, stp=0, err=-2*"};
    const struct {
        const char* where;
        std::string pause;
        std::vector<std::string> lines;
        bool framesSent;
        std::vector<std::string> more = {};
        bool badEntry = false;  // scale 1 is listed with "x" for its identifier
    } cases[] = {
        {"before the start line", "PAUSE_BEFORE_WRITE_OF=[INICIO ]", nothingSent, false},
        {"before the start line, and a refused entry's line slow",
         "PAUSE_BEFORE_WRITE_OF=[INICIO ]",
         {"[ERRO 03]*No. BALANCA INVALIDO*"},
         false,
         {"SLOW_WRITE_OF=[ERRO 03]", "SLOW_WRITE_MS=1500"},
         true},
        {"before the end line", "PAUSE_BEFORE_WRITE_OF=[FINAL  ]", wholeLoad, true},
        // Written by the run, whole, though it takes longer than the second
        // that the run has to end.
        {"before the end line, which takes 1.5 s",
         "PAUSE_BEFORE_WRITE_OF=[FINAL  ]",
         wholeLoad,
         true,
         {"SLOW_WRITE_OF=[FINAL  ]", "SLOW_WRITE_MS=1500"}},
        // The end line is the report's last append: the two lines before
        // the load's, its own, and one more.
        {"while the end line waits for the report's lock",
         "PAUSE_FLOCK_OF=RUVIZ.DAT:" + std::to_string(wholeLoad.size() + 3), wholeLoad, true},
    };
    for (const auto& c : cases)
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(std::string(c.where) + ", " + strsignal(sig));
        StartScales();
        SetFaults(SimFaults());
        if (c.badEntry)
            dir.Write("BROAD.DAT", Link(0) + " x\r\n");
        ChildProcess run;
        std::vector<std::string> faults = c.more;
        faults.push_back(c.pause);
        ASSERT_TRUE(run.Start({ToolPath("index_fanout"), Link(0), "1", "plu.txt", "0", "9"},
                              PreloadEnv(SCALE_FILE_FAULTS, faults)));
        ASSERT_TRUE(run.WaitStopped(kWaitMs));
        ASSERT_TRUE(run.Signal(sig));
        ASSERT_TRUE(run.Signal(SIGCONT));
        ASSERT_EQ(128 + sig, run.Wait(kWaitMs));
        std::string report = dir.Read("RUVIZ.DAT");
        EXPECT_EQ(RunReport(kExe, c.lines), WithoutStepNumbers(report)) << report;
        for (const auto& s : scales) {
            EXPECT_EQ(c.framesSent ? 1 : 0, Leaves(*s));
            EXPECT_EQ(c.framesSent, !TakenFrames(*s, false).empty());
        }
    }
}
TEST_F(QueueInterrupt, AnEndLineThatWaitsForAnotherProgramsLockIsWrittenAfterIt) {
    // Every scale has left, and the end line waits for RUVIZ.DAT's lock,
    // which another program holds for 2 s; the interrupt comes meanwhile.
    // The wait is part of the line under way: the run waits for the lock,
    // writes its end line, and then ends by the signal.
    const std::string kEnqReply = "[ 000000]00000000";
    const std::vector<std::string> wholeLoad = {
        kSent, kSent, "[OK     ]*CARGA TERMINADA COM SUCESSO*", kEnqReply, kSent, kSent, kEnqReply, kSent, kSent};
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        StartScales();
        SetFaults(SimFaults());
        ChildProcess run;
        // The end line is the report's last append: the two lines before
        // the load's, its own, and one more.
        ASSERT_TRUE(run.Start({ToolPath("index_fanout"), Link(0), "1", "plu.txt", "0", "9"},
                              PreloadEnv(SCALE_FILE_FAULTS,
                                         {"PAUSE_FLOCK_OF=RUVIZ.DAT:" + std::to_string(wholeLoad.size() + 3)})));
        ASSERT_TRUE(run.WaitStopped(kWaitMs));
        const int held = open(dir.File("RUVIZ.DAT").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(0, flock(held, LOCK_EX));
        ASSERT_TRUE(run.Signal(sig));
        ASSERT_TRUE(run.Signal(SIGCONT));
        // Held well past the second that the run has to end once it took
        // the signal (and the half second of its ending hooks).
        ASSERT_TRUE(WaitUntil([&] { return !PendingForProcess(run.Pid(), sig) || run.Ended(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_FALSE(run.Ended()) << "the run ended while its end line waited for the lock";
        close(held);
        ASSERT_EQ(128 + sig, run.Wait(kWaitMs));
        EXPECT_EQ(RunReport(kExe, wholeLoad), dir.Read("RUVIZ.DAT"));
    }
}


namespace {

// Makes RUVIZ.DAT a folder, which takes no line: a run's report goes to
// standard error.
void RefuseTheReport(const TempDir& dir) {
    ::unlink(dir.File("RUVIZ.DAT").c_str());
    ASSERT_EQ(0, ::mkdir(dir.File("RUVIZ.DAT").c_str(), 0755));
}

}  // namespace

TEST_F(QueueInterrupt, AReportOnAStandardErrorThatTakesNothingStillEndsTheRun) {
    // The report goes to standard error, which takes the end line no
    // sooner than in ten minutes (a terminal that stopped taking output).
    // The interrupt comes during the load: every scale leaves the broadcast
    // state, and then the run has its second to end, and ends by the signal
    // without waiting for that line.
    StartScales();
    ASSERT_NO_FATAL_FAILURE(RefuseTheReport(dir));
    ChildProcess run;
    run.ErrorTo(dir.File("stderr.txt"));
    ASSERT_TRUE(run.Start({ToolPath("index_fanout"), Link(0), "1", "plu.txt", "0", std::to_string(kLines - 1)},
                          PreloadEnv(SCALE_FILE_FAULTS, {"SLOW_STREAM_OF=[FINAL  ]", "SLOW_WRITE_MS=600000"})));
    ASSERT_TRUE(WaitUntil([&] { return LoadUnderWay() || run.Ended(); }));
    ASSERT_FALSE(run.Ended());
    ASSERT_TRUE(run.Signal(SIGTERM));
    ASSERT_EQ(128 + SIGTERM, run.Wait(kWaitMs));
    ExpectEveryScaleLeft();
}

TEST_F(QueueInterrupt, NoLineOnStandardErrorComesAfterTheEndLine) {
    // The report goes to standard error. Scale 1 is listed with "x" for its
    // identifier, and the interrupt comes as the line of that refused entry
    // (before the first 'E') begins to show: it takes 1.25 s, and the
    // second that the run has to end runs out meanwhile. The end line,
    // written for the run, waits for that line and comes after it, and
    // nothing after that.
    StartScales();
    dir.Write("BROAD.DAT", Link(0) + " x\r\n");
    ASSERT_NO_FATAL_FAILURE(RefuseTheReport(dir));
    ChildProcess run;
    run.ErrorTo(dir.File("stderr.txt"));
    ASSERT_TRUE(run.Start({ToolPath("index_fanout"), Link(0), "1", "plu.txt", "0", "9"},
                          PreloadEnv(SCALE_FILE_FAULTS, {"PAUSE_BEFORE_STREAM_OF=[ERRO 03]",
                                                         "SLOW_STREAM_OF=[ERRO 03]", "SLOW_WRITE_MS=1250"})));
    ASSERT_TRUE(run.WaitStopped(kWaitMs));
    ASSERT_TRUE(run.Signal(SIGTERM));
    ASSERT_TRUE(run.Signal(SIGCONT));
    ASSERT_EQ(128 + SIGTERM, run.Wait(kWaitMs));
    const std::string shown = dir.Read("stderr.txt");
    const std::string end = "[ERRO 03]*No. BALANCA INVALIDO*\n[FINAL  ] Encerrando index_fanout.exe\n";
    ASSERT_GE(shown.size(), end.size()) << shown;
    EXPECT_EQ(end, shown.substr(shown.size() - end.size())) << shown;
    for (const auto& s : scales)
        EXPECT_EQ(std::vector<std::string>{}, TakenFrames(*s, false));
}

TEST_F(QueueInterrupt, AReportLineThatItsFileSystemHoldsIsWaitedForUntilASecondSignal) {
    // The report's file lies on a file system that stops answering (a
    // network share whose link dropped): the write of a report line waits
    // where no caught signal reaches it. The run owes that line: after the
    // interrupt it waits for the write, and a second signal ends it at once
    // (by the first signal, or, where the first was still the load's
    // interrupt alone, by the second).
    SKIP_WITHOUT_PTRACE_ACCESS();
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        StartScales();
        ChildProcess run;
        ASSERT_TRUE(run.Start({ToolPath("index_fanout"), Link(0), "1", "plu.txt", "0", std::to_string(kLines - 1)},
                              PreloadEnv(SCALE_FILE_FAULTS, {"STALL_WRITE_TO=/RUVIZ.DAT", "STALL_HOW=killable"})));
        std::string unseen;
        ASSERT_TRUE(WaitsInCall(run.Pid(), SYS_rt_sigsuspend, "", unseen)) << unseen;
        ASSERT_TRUE(run.Signal(sig));
        ASSERT_TRUE(WaitUntil([&] { return !PendingForProcess(run.Pid(), sig) || run.Ended(); }));
        ASSERT_TRUE(WaitsInCall(run.Pid(), SYS_rt_sigsuspend, "", unseen)) << unseen;
        const int second = sig == SIGTERM ? SIGINT : SIGTERM;
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(run.Signal(second));
        const int status = run.Wait(kWaitMs);
        EXPECT_TRUE(status == 128 + sig || status == 128 + second) << status;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
        std::printf("ended %lld ms after the second signal\n", static_cast<long long>(ms));
    }
}

class QueueInterruptMenu : public QueueInterrupt {
protected:
    // Starts index_fanout with its menus, sets the load of every line into
    // scale 1 and, through the list, scale 2, and runs it with B.
    void StartMenuLoad(PtyProcess& p, std::vector<std::string> env = {}) {
        env.push_back("LC_ALL=C");
        ASSERT_TRUE(p.Start({ToolPath("index_fanout")}, env, dir.Path()));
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
    }
};

TEST_F(QueueInterruptMenu, MenuRunStillTakesEveryScaleOutOfTheBroadcastState) {
    // Started with B in the main menu: the scales leave the broadcast state,
    // the console shows the end line, and the terminal is put back before
    // the program ends by the signal. The end line takes a moment to show
    // (a slow terminal): once every 'M' is out, the run still has the time
    // to show it.
    SKIP_WITHOUT_PTRACE_ACCESS();
    StartScales();
    PtyProcess p;
    ASSERT_NO_FATAL_FAILURE(
        StartMenuLoad(p, PreloadEnv(SCALE_FILE_FAULTS, {"SLOW_STREAM_OF=Encerrando", "SLOW_WRITE_MS=300"})));
    ASSERT_TRUE(WaitUntil([&] { return LoadUnderWay() || ChildEnded(p.Pid()); }));
    kill(p.Pid(), SIGINT);
    ASSERT_EQ(128 + SIGINT, p.Wait(kWaitMs));
    ExpectEveryScaleLeft();
    std::string screen = p.Screen();
    EXPECT_NE(std::string::npos, screen.find(std::string(kSendError) + "\n[ESTADO ]")) << screen;
    EXPECT_EQ(1, Count(screen, kNotice)) << screen;
    const std::string end = "\nEncerrando index_fanout.exe\n";
    ASSERT_GE(screen.size(), end.size());
    EXPECT_EQ(end, screen.substr(screen.size() - end.size())) << screen;
    struct termios t;
    ASSERT_TRUE(p.Settings(&t));
    EXPECT_TRUE((t.c_lflag & ICANON) && (t.c_lflag & ECHO));
    EXPECT_EQ("", dir.Read("RUVIZ.DAT"));  // the report went to the console
}

TEST_F(QueueInterruptMenu, AFailedSendAndItsStatusLineReachTheScreenTogether) {
    // The interrupt notice is written on a thread of its own while the load
    // reports the send that the interrupt failed: the failure and its status
    // line are shown in one write, so the notice comes before or after the
    // two, never between them. The program is held just before it shows the
    // status line: the failure is not on the screen yet either.
    SKIP_WITHOUT_PTRACE_ACCESS();
    StartScales();
    PtyProcess p;
    ASSERT_NO_FATAL_FAILURE(
        StartMenuLoad(p, PreloadEnv(SCALE_FILE_FAULTS, {"PAUSE_BEFORE_WRITE_OF=[ESTADO ]"})));
    ASSERT_TRUE(WaitUntil([&] { return LoadUnderWay() || ChildEnded(p.Pid()); }));
    kill(p.Pid(), SIGINT);
    ASSERT_TRUE(p.WaitStopped(kWaitMs));
    EXPECT_EQ(std::string::npos, p.Screen().find(kSendError)) << p.Screen();
    kill(p.Pid(), SIGCONT);
    ASSERT_EQ(128 + SIGINT, p.Wait(kWaitMs));
    const std::string screen = p.Screen();
    EXPECT_NE(std::string::npos, screen.find(std::string(kSendError) + "\n[ESTADO ]")) << screen;
    EXPECT_EQ(1, Count(screen, kNotice)) << screen;
}

TEST_F(QueueInterruptMenu, MenuRunWhoseTerminalHangsUpStillTakesEveryScaleOut) {
    // The terminal closes while the scales leave the broadcast state (they
    // take a while to answer): the kernel's hang-up comes after the one that
    // the program has taken, and the console no longer takes what the
    // program writes. Neither keeps a scale in the broadcast state.
    SKIP_WITHOUT_PTRACE_ACCESS();
    StartScales();
    PtyProcess p;
    ASSERT_NO_FATAL_FAILURE(StartMenuLoad(p));
    ASSERT_TRUE(WaitUntil([&] { return LoadUnderWay() || ChildEnded(p.Pid()); }));
    SimFaults slow;
    slow.replyDelayMs = 1000;
    SetFaults(slow);
    kill(p.Pid(), SIGHUP);
    ASSERT_TRUE(p.WaitFor(kLeavingNotice, kWaitMs));
    p.HangUp();
    ASSERT_EQ(128 + SIGHUP, p.Wait(kWaitMs));
    ExpectEveryScaleLeft();
}

TEST_F(QueueInterruptMenu, TheMenuEndsBySignalAfterARunAsBefore) {
    // A run that no interrupt cut puts back what the signals did before it:
    // at the menu again, SIGTERM ends the program (and puts the terminal
    // back).
    SKIP_WITHOUT_PTRACE_ACCESS();
    StartScales();
    SetFaults(SimFaults());  // answered at once: the load runs to its end
    PtyProcess p;
    ASSERT_NO_FATAL_FAILURE(StartMenuLoad(p));
    ASSERT_TRUE(p.WaitFor("Item = ", kWaitMs));
    ASSERT_TRUE(p.WaitUntilReading(kWaitMs));
    kill(p.Pid(), SIGTERM);
    ASSERT_EQ(128 + SIGTERM, p.Wait(kWaitMs));
    for (const auto& s : scales)
        EXPECT_EQ(1, Leaves(*s));
    struct termios t;
    ASSERT_TRUE(p.Settings(&t));
    EXPECT_TRUE((t.c_lflag & ICANON) && (t.c_lflag & ECHO));
}

TEST_F(QueueInterrupt, ATerminalThatClosesDuringTheLoad) {
    // Started from an interactive shell whose terminal then closes (a
    // window or an ssh session that goes away): the shell passes its
    // hang-up on to the load, and the kernel sends the load's group its own
    // as the shell ends. Every scale still leaves the broadcast state, and
    // the report is whole, though nothing more can be shown.
    StartScales();
    PtyProcess shell;
    ASSERT_TRUE(shell.Start({"/bin/bash", "--norc", "--noprofile", "-i"}, {"LC_ALL=C", "PS1=$ "}, dir.Path()));
    ASSERT_TRUE(shell.WaitFor("$ "));
    std::string command = ToolPath("index_fanout") + " " + Link(0) + " 1 plu.txt 0 " + std::to_string(kLines - 1);
    ASSERT_TRUE(shell.TypeNow(command + "\r"));
    ASSERT_TRUE(WaitUntil([&] { return LoadUnderWay(); }));
    const pid_t load = ProgramIn(ToolPath("index_fanout"), dir.Path());
    ASSERT_GT(load, 0);
    SimFaults slow;
    slow.replyDelayMs = 300;
    SetFaults(slow);
    shell.HangUp();
    ExpectCutShortWhenGone(load);
    shell.Wait(kWaitMs);
}

TEST_F(QueueInterrupt, SignalsIgnoredByTheCallerStayIgnored) {
    // Started as under nohup or in the background by a shell: the load goes
    // on to its end, as if no signal had come.
    StartScales();
    ChildProcess run;
    ASSERT_NO_FATAL_FAILURE(StartLoad(run, {"/bin/sh", "-c", "trap '' INT TERM HUP; exec \"$0\" \"$@\""}));
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        EXPECT_TRUE(run.Signal(sig));
    ASSERT_EQ(0, run.Wait(kWaitMs));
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

// The report's file lies on a file system that is slow or that holds a
// write, and the interrupt comes while scale 1 is in the broadcast state and
// its "sent" line is being written (the load has not reached scale 2 yet).
class QueueInterruptOnAFileSystem : public QueueInterrupt {
protected:
    // Starts the load with the file system's behaviour and waits until the
    // program is in the write that it holds, or that is slow.
    void StartHeld(ChildProcess& run, std::vector<std::string> faults) {
        StartScales();
        run.ErrorTo(dir.File("stderr.txt"));
        const std::string mark = dir.File("slow-write-began");
        unlink(mark.c_str());
        faults.push_back("SLOW_WRITE_MARK=" + mark);
        ASSERT_TRUE(run.Start({ToolPath("index_fanout"), Link(0), "1", "plu.txt", "0", std::to_string(kLines - 1)},
                              PreloadEnv(SCALE_FILE_FAULTS, faults)));
        if (std::find_if(faults.begin(), faults.end(), [](const std::string& f) {
                return f.compare(0, 14, "SLOW_WRITE_OF=") == 0;
            }) != faults.end()) {
            ASSERT_TRUE(WaitUntil([&] { return access(mark.c_str(), F_OK) == 0 || run.Ended(); }));
            return;
        }
        std::string unseen;
        ASSERT_TRUE(WaitsInCall(run.Pid(), SYS_rt_sigsuspend, "", unseen)) << unseen;
    }
    // Scale 1 was put into the broadcast state and taken out of it; scale
    // 2 was never reached.
    void ExpectScaleOneLeftAlone() {
        const std::vector<std::string> first = TakenFrames(*scales[0], false);
        EXPECT_EQ((std::vector<std::string>{"SOH E", "SOH M"}), first);
        EXPECT_EQ(std::vector<std::string>{}, TakenFrames(*scales[1], false));
    }
    // The report of such a run: every line, in order, with no write error.
    std::string HeldReport() const {
        return RunReport(kExe, {kSent, "[ERRO 02]*CONEXAO NAO DISPONIVEL*",
                                "[ESTADO ]*tip=-1, log=-1, tmo=0, stp=0, err=-2*", kSent});
    }
};

TEST_F(QueueInterruptOnAFileSystem, AReportThatCannotBeOpenedHoldsNoScaleInTheBroadcastState) {
    // From the interrupt on, every open of RUVIZ.DAT gives up (EINTR), as a
    // mount that keeps giving up. Both scales are sent their 'M' all the
    // same, before anything is told of the load cut short (they used to wait
    // for that line for ever, and a second signal left both in the broadcast
    // state); a second signal then ends the run.
    StartScales();
    ChildProcess run;
    run.ErrorTo(dir.File("stderr.txt"));
    const std::string refuse = dir.File("refuse-the-report");
    ASSERT_TRUE(run.Start({ToolPath("index_fanout"), Link(0), "1", "plu.txt", "0", std::to_string(kLines - 1)},
                          PreloadEnv(SCALE_FILE_FAULTS, {"EINTR_OPEN_OF=RUVIZ.DAT", "EINTR_OPEN_WHEN=" + refuse})));
    ASSERT_TRUE(WaitUntil([&] { return LoadUnderWay() || run.Ended(); }));
    ASSERT_FALSE(run.Ended());
    dir.Write("refuse-the-report", "");
    ASSERT_TRUE(run.Signal(SIGINT));
    EXPECT_TRUE(WaitUntil([&] { return (Leaves(*scales[0]) > 0 && Leaves(*scales[1]) > 0) || run.Ended(); }));
    if (!run.Ended()) {
        ASSERT_TRUE(run.Signal(SIGTERM));
    }
    const int code = run.Wait(kWaitMs);
    EXPECT_TRUE(code == 128 + SIGINT || code == 128 + SIGTERM) << code;
    EXPECT_EQ(1, Leaves(*scales[0]));
    EXPECT_EQ(1, Leaves(*scales[1]));
}

TEST_F(QueueInterruptOnAFileSystem, ASlowReportLineCostsNoScaleItsM) {
    // Each "sent" line takes 1.5 s, whatever signal comes: the interrupt
    // waits for it, and then every scale in the broadcast state leaves it.
    SKIP_WITHOUT_PTRACE_ACCESS();
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        ChildProcess run;
        ASSERT_NO_FATAL_FAILURE(StartHeld(run, {std::string("SLOW_WRITE_OF=") + kSent, "SLOW_WRITE_MS=1500"}));
        ASSERT_TRUE(run.Signal(sig));
        ASSERT_EQ(128 + sig, run.Wait(kWaitMs));
        ExpectScaleOneLeftAlone();
        EXPECT_EQ(HeldReport(), dir.Read("RUVIZ.DAT"));
    }
}

TEST_F(QueueInterruptOnAFileSystem, ASecondInterruptEndsASlowWriteAtOnce) {
    // A line takes 5 s: a second interrupt does not wait for it, and the
    // program ends by that second signal.
    SKIP_WITHOUT_PTRACE_ACCESS();
    const int pairs[][2] = {{SIGINT, SIGTERM}, {SIGTERM, SIGINT}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(std::string(strsignal(pair[0])) + ", then " + strsignal(pair[1]));
        ChildProcess run;
        ASSERT_NO_FATAL_FAILURE(StartHeld(run, {std::string("SLOW_WRITE_OF=") + kSent, "SLOW_WRITE_MS=5000"}));
        ASSERT_TRUE(run.Signal(pair[0]));
        ASSERT_TRUE(WaitUntil([&] { return Count(dir.Read("stderr.txt"), kNotice) > 0 || run.Ended(); }));
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(run.Signal(pair[1]));
        ASSERT_EQ(128 + pair[1], run.Wait(kWaitMs));
        std::printf("ended %lld ms after the second signal\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - sent)
                                               .count()));
        EXPECT_EQ(0, Leaves(*scales[0]));
    }
}

TEST_F(QueueInterruptOnAFileSystem, AReportLineHeldUntilASignalIsWrittenAgain) {
    // The file system holds a report line until a signal comes, and then
    // gives the write up: the line is written again, in its place, the
    // report keeps every line of the run, and nothing is told of a write
    // error. The line held is the "sent" line that the interrupt finds under
    // way, or the next one, the first that the run writes after an
    // interrupt that came during a slow "sent" line, while scale 1 is owed
    // its 'M': the owner asks that write to give up a moment after it began
    // (nothing else would), and scale 1 is sent its 'M'.
    SKIP_WITHOUT_PTRACE_ACCESS();
    const struct {
        const char* held;
        std::vector<std::string> faults;
    } cases[] = {
        {"the line under way", {std::string("STALL_WRITE_OF=") + kSent, "STALL_ONCE=1"}},
        {"the line after the interrupt",
         {std::string("SLOW_WRITE_OF=") + kSent, "SLOW_WRITE_MS=300", "STALL_WRITE_OF=[ERRO 02]", "STALL_ONCE=1"}},
    };
    for (const auto& c : cases)
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(std::string(c.held) + ", " + strsignal(sig));
        ChildProcess run;
        ASSERT_NO_FATAL_FAILURE(StartHeld(run, c.faults));
        ASSERT_TRUE(run.Signal(sig));
        ASSERT_TRUE(WaitUntil([&] { return Leaves(*scales[0]) > 0 || run.Ended(); }))
            << "no 'M' for scale 1 in " << kWaitMs << " ms";
        ASSERT_EQ(128 + sig, run.Wait(kWaitMs));
        ExpectScaleOneLeftAlone();
        EXPECT_EQ(HeldReport(), dir.Read("RUVIZ.DAT"));
        EXPECT_EQ(std::string::npos, dir.Read("stderr.txt").find("[ERRO 13]")) << dir.Read("stderr.txt");
    }
}

TEST_F(QueueInterruptOnAFileSystem, ACutReportLineIsTakenBackWholeOnAFileSystemThatGivesUp) {
    // The file system takes a "sent" line in slow pieces and gives a write
    // up when a signal comes, and so its cut: the interrupt comes after the
    // first piece. Taking the piece back is not cut short, and the line is
    // written again later, once, in its place.
    SKIP_WITHOUT_PTRACE_ACCESS();
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        ChildProcess run;
        ASSERT_NO_FATAL_FAILURE(StartHeld(run, {std::string("SLOW_WRITE_OF=") + kSent, "SLOW_WRITE_MS=30",
                                                "SLOW_CHUNK=8", "SLOW_GIVES_UP=1", "SLOW_MARK_PIECE=2",
                                                "SLOW_FTRUNCATE_OF=/RUVIZ.DAT", "SLOW_FTRUNCATE_MS=60"}));
        ASSERT_TRUE(run.Signal(sig));
        ASSERT_EQ(128 + sig, run.Wait(kWaitMs));
        ExpectScaleOneLeftAlone();
        EXPECT_EQ(HeldReport(), dir.Read("RUVIZ.DAT"));
    }
}

TEST_F(QueueInterruptOnAFileSystem, AReportFileThatIsSlowAndGivesUpLosesNoLine) {
    // Every write to RUVIZ.DAT takes 300 ms, and the file system gives it up
    // when a signal comes. The interrupt comes during the load: each line
    // written while the scales are owed their 'M' is given up a moment after
    // it began, and kept. Once every 'M' is out, the kept lines and the end
    // line take longer than the second that the run has to end: they are
    // owed, and all of them go in, in their order, before the run ends.
    SKIP_WITHOUT_PTRACE_ACCESS();
    StartScales();
    ChildProcess run;
    run.ErrorTo(dir.File("stderr.txt"));
    ASSERT_TRUE(run.Start({ToolPath("index_fanout"), Link(0), "1", "plu.txt", "0", std::to_string(kLines - 1)},
                          PreloadEnv(SCALE_FILE_FAULTS,
                                     {"SLOW_WRITE_TO=/RUVIZ.DAT", "SLOW_WRITE_MS=300", "SLOW_GIVES_UP=1"})));
    ASSERT_TRUE(WaitUntil([&] { return LoadUnderWay() || run.Ended(); }));
    ASSERT_FALSE(run.Ended());
    ASSERT_TRUE(run.Signal(SIGTERM));
    ExpectCutShortBy(run, SIGTERM);
    EXPECT_EQ(std::string::npos, dir.Read("stderr.txt").find("[ERRO 13]")) << dir.Read("stderr.txt");
}

TEST_F(QueueInterruptOnAFileSystem, AReportNeverEndsOnASuccessThatALaterFailureContradicts) {
    // A short load, whose success line the file system takes in slow pieces
    // and gives up when a signal comes; the interrupt comes as it begins.
    // The success line is kept, and so are the lines after it while the
    // scales are owed their 'M' (it comes first, and is given up again each
    // time): the status request that the interrupt failed, its status line
    // and each 'M'. Written at the end, they take longer than the run's
    // second: every one of them and the end line still go in.
    SKIP_WITHOUT_PTRACE_ACCESS();
    dir.Write("plu.txt", IndexLines(5));
    StartScales();
    SetFaults(SimFaults());
    const std::string mark = dir.File("slow-write-began");
    ChildProcess run;
    run.ErrorTo(dir.File("stderr.txt"));
    ASSERT_TRUE(run.Start({ToolPath("index_fanout"), Link(0), "1", "plu.txt", "0", "4"},
                          PreloadEnv(SCALE_FILE_FAULTS, {"SLOW_WRITE_OF=CARGA TERMINADA", "SLOW_CHUNK=8",
                                                         "SLOW_WRITE_MS=300", "SLOW_GIVES_UP=1",
                                                         "SLOW_WRITE_MARK=" + mark})));
    ASSERT_TRUE(WaitUntil([&] { return access(mark.c_str(), F_OK) == 0 || run.Ended(); }));
    ASSERT_TRUE(run.Signal(SIGTERM));
    ASSERT_EQ(128 + SIGTERM, run.Wait(kWaitMs));
    for (const auto& s : scales)
        EXPECT_EQ(1, Leaves(*s));
    const std::string report = dir.Read("RUVIZ.DAT");
    static const std::regex estado(R"(\[ESTADO \]\*tip=-?\d+, log=-?\d+, tmo=\d+, stp=\d+, err=-\d+\*)");
    static const std::regex failed(R"(\[ERRO \d\d\]\*[^*]*\*)");
    const std::string shown = std::regex_replace(std::regex_replace(report, estado, "ESTADO"), failed, "ERRO");
    EXPECT_EQ(RunReport(kExe, {kSent, kSent, "[OK     ]*CARGA TERMINADA COM SUCESSO*", "ERRO", "ESTADO", kSent,
                               kSent}),
              shown)
        << report;
}

TEST_F(QueueInterrupt, AReadThatAFileSystemHoldsEndsBySignal) {
    // A file lies on a file system that stopped answering, and reading it
    // waits where no caught signal reaches it. An editor, which owes nothing
    // to anyone, ends at once; a load that has sent nothing yet (it reads
    // the list) ends by its interrupt a moment later, after its end line,
    // which its held thread cannot write; a load whose scales are in the
    // broadcast state (it reads the index file for them) waits, and a second
    // interrupt ends it at once, without its end line.
    SKIP_WITHOUT_PTRACE_ACCESS();
    const struct {
        const char* what;
        const char* file;
        bool load;
        bool owes;
    } cases[] = {
        {"an editor reading the list", "BROAD.DAT", false, false},
        {"a load reading the list", "BROAD.DAT", true, false},
        {"a load reading its index file", "plu.txt", true, true},
    };
    for (const auto& c : cases) {
        for (int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(c.what) + ", " + strsignal(sig));
            StartScales();
            const std::string list = dir.Read("BROAD.DAT");
            ChildProcess run;
            const std::vector<std::string> env =
                PreloadEnv(SCALE_FILE_FAULTS, {std::string("STALL_READ_OF=") + c.file});
            if (c.load)
                ASSERT_TRUE(run.Start({ToolPath("index_fanout"), Link(0), "1", "plu.txt", "0", "9"}, env));
            else
                ASSERT_TRUE(run.Start({ToolPath("fanout_enter"), "COM4", "4"}, env));
            std::string unseen;
            ASSERT_TRUE(WaitsInCall(run.Pid(), SYS_rt_sigsuspend, "", unseen)) << unseen;
            ASSERT_TRUE(run.Signal(sig));
            const int second = sig == SIGTERM ? SIGINT : SIGTERM;
            if (c.owes) {
                ASSERT_TRUE(WaitUntil([&] { return !PendingForProcess(run.Pid(), sig) || run.Ended(); }));
                ASSERT_TRUE(run.Signal(second));
            }
            ASSERT_EQ(128 + (c.owes ? second : sig), run.Wait(kWaitMs));
            if (!c.owes) {
                for (const auto& s : scales)
                    EXPECT_EQ(std::vector<std::string>{}, TakenFrames(*s, false));
            }
            EXPECT_EQ(list, dir.Read("BROAD.DAT"));
            const std::string report = dir.Read("RUVIZ.DAT");
            if (c.load && !c.owes)
                EXPECT_EQ(RunReport(kExe, {}), report);
            else
                EXPECT_EQ(std::string::npos, report.find("[FINAL  ]")) << report;
        }
    }
}
