// The standalone simulated scale: started as a program, it tells its port
// and logs the frames of a run made against it.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "SimScale.h"
#include "TestRequests.h"
#include "ToolRun.h"
#include "links/CConnectLine.h"

extern char** environ;

namespace {

// Runs simscale with its output on a pipe.
class SimScaleProcess {
public:
    explicit SimScaleProcess(const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        std::string bin = SIMSCALE_BIN;
        argv.push_back(&bin[0]);
        std::vector<std::string> copy = args;
        for (std::string& a : copy)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        if (posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out = fdopen(fds[0], "r");
    }
    ~SimScaleProcess() { Stop(); }
    std::string Line() {
        char buf[4096];
        if (!out || !std::fgets(buf, sizeof buf, out))
            return std::string();
        return std::string(buf);
    }
    int Stop() {
        int status = -1;
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, &status, 0);
            pid = -1;
        }
        return status;
    }
    // Everything logged until the program ended.
    std::string Rest() {
        std::string all;
        for (std::string l = Line(); !l.empty(); l = Line())
            all += l;
        return all;
    }

private:
    pid_t pid = -1;
    FILE* out = nullptr;
};

}  // namespace

TEST(SimScaleProgram, TellsItsPortAndLogsTheFrames) {
    SimScaleProcess sim({"--id", "123", "--reply", "V:VERSAO 9", "tcp"});
    std::string first = sim.Line();
    ASSERT_EQ(0u, first.rfind("TCP ", 0)) << first;
    int port = std::atoi(first.c_str() + 4);
    ASSERT_GT(port, 0);

    ReplyRequest r('V');
    r.scaleId = 123;
    ASSERT_TRUE(r.SetIpAddress("127.0.0.1"));
    r.SetPort(static_cast<uint32_t>(port));
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ((std::vector<std::pair<int32_t, std::string>>{{0, "VERSAO 9"}}), r.replies);
    r.ReleaseMachine();
    theConnectLine.ReleaseAll();

    EXPECT_EQ(0, sim.Stop());
    std::string log = sim.Rest();
    EXPECT_NE(std::string::npos, log.find("RX <SOH>000123<STX>0*V<ETX>")) << log;
    EXPECT_NE(std::string::npos, log.find("TX <STX>0*VERSAO 9<ETX>")) << log;
}

// Scales of one broadcast list need addresses of their own: the program
// listens on the loopback address it is given, and on no other kind.
TEST(SimScaleProgram, ListensOnTheLoopbackAddressGiven) {
    SimScaleProcess sim({"--id", "7", "--addr", "127.0.0.5", "--quiet", "tcp"});
    std::string first = sim.Line();
    ASSERT_EQ(0u, first.rfind("TCP ", 0)) << first;
    ReplyRequest r('V');
    r.scaleId = 7;
    ASSERT_TRUE(r.SetIpAddress("127.0.0.5"));
    r.SetPort(static_cast<uint32_t>(std::atoi(first.c_str() + 4)));
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ(1u, r.replies.size());
    r.ReleaseMachine();
    theConnectLine.ReleaseAll();
    EXPECT_EQ(0, sim.Stop());
}

TEST(SimScaleProgram, RefusesAnAddressOutsideTheLoopback) {
    for (const char* address : {"10.0.0.1", "0.0.0.0", "128.0.0.1", "localhost"}) {
        SimScaleProcess sim({"--addr", address, "tcp"});
        EXPECT_EQ("", sim.Line()) << address;
        int status = sim.Stop();
        EXPECT_TRUE(WIFEXITED(status)) << address;
        EXPECT_EQ(1, WEXITSTATUS(status)) << address;
    }
}

// The recording that the benchmark replays: every byte the host sent, cut
// where the scale answered, with the answer.
// A load of two blocks into the scale, started on 127.0.0.9 as scale 9:
// the command, two data blocks and the EOT, each answered.
void LoadTwoBlocks(SimScale& sim) {
    sim.SetScaleId(9);
    ASSERT_TRUE(sim.ListenTcp(0, "127.0.0.9"));
    ASSERT_TRUE(sim.Start());
    BlockRequest r('U');
    r.firstIndex = 0;
    r.lastIndex = 120;
    r.blocks = {"0001;first", "0002;second"};
    r.scaleId = 9;
    ASSERT_TRUE(r.SetIpAddress("127.0.0.9"));
    r.SetPort(sim.Port());
    EXPECT_EQ(SUCCESS, r.Execute());
    r.ReleaseMachine();
    theConnectLine.ReleaseAll();
    ASSERT_TRUE(sim.WaitConnectionsClosed(30000));
    sim.Stop();
}

TEST(SimScaleRecording, CutsTheHostBytesAtEachAnswer) {
    SimScale sim;
    sim.SetRecording(true);
    LoadTwoBlocks(sim);

    std::vector<SimExchange> taken = sim.Exchanges();
    std::vector<SimFrame> frames = sim.Frames();
    ASSERT_EQ(4u, frames.size());
    ASSERT_EQ(frames.size(), taken.size());
    for (size_t i = 0; i < taken.size(); ++i) {
        // The frame as sent (after its preamble), and an answer to it.
        EXPECT_NE(std::string::npos, taken[i].sent.find(frames[i].raw)) << i;
        EXPECT_FALSE(taken[i].answer.empty()) << i;
    }
    uint32_t in = 0, out = 0;
    sim.Counts(in, out);
    size_t sent = 0, answered = 0;
    for (const SimExchange& e : taken) {
        sent += e.sent.size();
        answered += e.answer.size();
    }
    EXPECT_EQ(in, sent);
    EXPECT_EQ(out, answered);
}

// A scale that keeps no frame (simscale --quiet) still answers and counts
// them, and its last load still answers an unload.
TEST(SimScaleMemory, AScaleThatKeepsNoFrameStillCountsThem) {
    SimScale sim;
    sim.SetKeepFrames(false);
    LoadTwoBlocks(sim);
    EXPECT_TRUE(sim.Frames().empty());
    EXPECT_TRUE(sim.DataBlocks().empty());
    EXPECT_EQ(1, sim.CountFrames(SOH, 'U'));
    EXPECT_EQ(2, sim.CountFrames(STX));
    EXPECT_EQ((std::vector<std::string>{"0001;first", "0002;second"}), sim.ReplyBlocks('D'));
}

TEST(SimScaleProgram, RefusesAnUnknownTransport) {
    SimScaleProcess sim({"serial"});
    EXPECT_EQ("", sim.Line());
    int status = sim.Stop();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(2, WEXITSTATUS(status));
}

// simscale --help: on standard output, exit code 0, and every option that
// the program takes is told there; each one told is taken.
TEST(SimScaleProgram, HelpTellsEveryOption) {
    SimScaleProcess help({"--help"});
    const std::string text = help.Rest();
    const int status = help.Stop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(0u, text.rfind("usage: simscale ", 0)) << text;
    const std::vector<std::vector<std::string>> options = {
        {"--platform", "D"}, {"--id", "12"},          {"--addr", "127.0.0.6"}, {"--reply", "V:X"},
        {"--status", "00000001"}, {"--quiet"}, {"tcp"}, {"pty"}};
    for (const auto& option : options) {
        SCOPED_TRACE(option[0]);
        EXPECT_NE(std::string::npos, text.find("\n  " + option[0] + " ")) << text;
        std::vector<std::string> args = option;
        if (option[0] != "tcp" && option[0] != "pty")
            args.push_back("tcp");
        SimScaleProcess sim(args);
        const std::string first = sim.Line();
        EXPECT_TRUE(first.rfind("TCP ", 0) == 0 || first.rfind("PTY ", 0) == 0) << first;
        sim.Stop();
    }
}

namespace {

// What formula_fetch writes for a block of the scale.
std::string RecipeFileOf(const std::string& block) {
    std::string out;
    for (char c : block) {
        if (c == '\r')
            out += "\r\n";
        else if (c == '@')
            out += "@\r\n";
        else if (c != '\n')
            out += c;
    }
    return out;
}

// A load and the unload that asks for the same kind back.
struct MemoryCase {
    const char* name;
    SimPlatform platform;
    std::vector<std::string> load;    // program and its arguments after the link and scale
    std::vector<std::string> unload;  // the same; the unload writes out.txt
    bool recipes;                     // the unload writes a recipe file
};

}  // namespace

// The simulated scale keeps what it was loaded: an unload is answered with
// the data blocks of the last load of its kind, one reply block each, on
// both platforms; a later load of the kind replaces an earlier one.
TEST(SimScaleMemory, AnUnloadGivesBackTheLastLoadOfItsKind) {
    TempDir dir;
    dir.ChangeTo();
    dir.Write("plu.txt", IndexLines(60));
    dir.Write("diet.txt", "0001 sodio@\r\n0002 ferro@\r\n0003 calcio@\r\n");
    dir.Write("receitas.txt", "Bolo\r\nfarinha 200g\r\n@\r\nPao@\r\n");
    const MemoryCase cases[] = {
        {"PLU items, platform E", SimPlatform::E, {"index_fanout", "plu.txt", "0", "59"},
         {"descarga", "out.txt", "0", "59", "D"}, false},
        {"priced PLU items, platform E", SimPlatform::E, {"index_fanout", "plu.txt", "0", "59"},
         {"descarga", "out.txt", "0", "59", "F"}, false},
        {"PLU items, platform D", SimPlatform::D, {"index_fanout", "plu.txt", "0", "59"},
         {"descarga", "out.txt", "0", "59", "D"}, false},
        {"nutrition, platform E", SimPlatform::E, {"diet_send", "diet.txt", "0", "2"},
         {"diet_fetch", "out.txt", "0", "2"}, false},
        {"recipes, platform E", SimPlatform::E, {"formula_send", "receitas.txt"},
         {"formula_fetch", "out.txt", "1", "2"}, true},
        {"recipes, platform D", SimPlatform::D, {"formula_send", "receitas.txt"},
         {"formula_fetch", "out.txt", "1", "2"}, true},
    };
    for (const MemoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        ToolScales scales;
        const bool onPty = c.platform == SimPlatform::D;
        SimScale& sim = scales.Add(1, onPty, c.platform);
        const std::string link = onPty ? scales.Com(sim, 3) : LoopbackLink(sim.Port());
        const std::string scale = c.platform == SimPlatform::D ? "1,D" : "1,E";
        auto run = [&](const std::vector<std::string>& job) {
            std::vector<std::string> args{link, scale};
            args.insert(args.end(), job.begin() + 1, job.end());
            PipedResult r = RunTool(job[0], args, scales.Env());
            EXPECT_EQ(0, r.exitCode) << job[0] << "\n" << dir.Read("RUVIZ.DAT");
        };
        // The first load is replaced by the second, of other lines or the
        // same again.
        std::vector<std::string> first = c.load;
        if (first[0] == "index_fanout")
            first = {"index_fanout", "plu.txt", "30", "59"};
        run(first);
        sim.ClearFrames();
        run(c.load);
        std::string expected;
        for (const SimFrame& f : sim.Frames())
            if (f.lead == STX && f.addressed)
                expected += c.recipes ? RecipeFileOf(f.body) : f.body + "\r\n";
        ASSERT_NE("", expected);
        std::remove(dir.File("out.txt").c_str());
        run(c.unload);
        EXPECT_EQ(expected, dir.Read("out.txt"));
    }
}
