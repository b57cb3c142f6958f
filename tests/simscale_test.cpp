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
TEST(SimScaleRecording, CutsTheHostBytesAtEachAnswer) {
    SimScale sim;
    sim.SetScaleId(9);
    ASSERT_TRUE(sim.ListenTcp(0, "127.0.0.9"));
    ASSERT_TRUE(sim.Start());
    sim.SetRecording(true);
    BlockRequest r('U');  // the command, two data blocks and the EOT, each answered
    r.firstIndex = 0;
    r.lastIndex = 120;
    r.blocks = {"0001;first", "0002;second"};
    r.scaleId = 9;
    ASSERT_TRUE(r.SetIpAddress("127.0.0.9"));
    r.SetPort(sim.Port());
    EXPECT_EQ(SUCCESS, r.Execute());
    r.ReleaseMachine();
    theConnectLine.ReleaseAll();
    sim.Stop();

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

TEST(SimScaleProgram, RefusesAnUnknownTransport) {
    SimScaleProcess sim({"serial"});
    EXPECT_EQ("", sim.Line());
    int status = sim.Stop();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(2, WEXITSTATUS(status));
}
