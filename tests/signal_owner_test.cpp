// The ending signals are taken by their owner alone: every thread of a
// program holds them back, also a thread that a library starts of its own
// (the USB driver's read thread), so that none of them runs into a signal
// that the owner must decide on.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "PtyProcess.h"
#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "platform/psignals.h"

namespace {

constexpr int kWaitMs = 20000;

// The threads of the process: their names and the signals they hold back.
struct Task {
    std::string name;
    unsigned long long blocked = 0;
};

std::vector<Task> TasksOf(pid_t pid) {
    std::vector<Task> tasks;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(base.c_str());
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        if (e->d_name[0] == '.')
            continue;
        Task t;
        std::ifstream status(base + "/" + e->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.compare(0, 5, "Name:") == 0)
                t.name = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.compare(0, 7, "SigBlk:") == 0)
                t.blocked = std::stoull(line.substr(7), nullptr, 16);
        }
        tasks.push_back(t);
    }
    if (dir)
        closedir(dir);
    return tasks;
}

bool Blocks(const Task& t, int sig) { return (t.blocked >> (sig - 1)) & 1; }

TEST(SignalOwner, NoThreadOfAProgramTakesAnEndingSignal) {
    TempDir dir;
    dir.ChangeTo();
    SimScale sim;
    SimFaults silent;
    silent.silentAll = true;
    sim.SetFaults(silent);
    ASSERT_TRUE(sim.ListenTcp());
    ASSERT_TRUE(sim.Start());
    ChildProcess program;
    ASSERT_TRUE(program.Start({ToolPath("condition_read"), "SCALE9:19200,n,8,1", "7"},
                              {"LD_LIBRARY_PATH=" + std::string(SCALE_STANDIN_DIR),
                               "FTD2XX_STANDIN_DEVICES=SCALE9=127.0.0.1:" + std::to_string(sim.Port()),
                               "FTD2XX_STANDIN_THREAD=1"}));
    // The device is open and the program waits for the scale.
    ASSERT_TRUE(sim.WaitFrames(1, kWaitMs));
    std::vector<Task> tasks;
    ASSERT_TRUE(WaitUntil([&] {
        tasks = TasksOf(program.Pid());
        for (const Task& t : tasks)
            if (t.name == "standin-read")
                return true;
        return program.Ended();
    }));
    for (const Task& t : tasks)
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            EXPECT_TRUE(Blocks(t, sig)) << t.name << " takes " << strsignal(sig);
    ASSERT_TRUE(program.Signal(SIGTERM));
    EXPECT_EQ(128 + SIGTERM, program.Wait(kWaitMs));
}

// Ending hooks for a process of the test's own: one makes its file and is
// then held for good (as by a file system that stopped answering); the
// other makes its file.
void MakeFile(const char* path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
}

void HeldHook(void* path) {
    MakeFile(static_cast<const char*>(path));
    for (;;)
        pause();
}

void MarkHook(void* path) { MakeFile(static_cast<const char*>(path)); }

// A child process that takes the ending signals with those two hooks, the
// held one first, and then waits; it has made the file "ready" once it does.
class HookedChild {
public:
    explicit HookedChild(const TempDir& dir)
        : held(dir.File("held")), marked(dir.File("marked")), ready(dir.File("ready")) {
        pid = fork();
        if (pid == 0) {
            if (!plat::TakeEndingSignals())
                _exit(2);
            plat::AddEndingHook(HeldHook, const_cast<char*>(held.c_str()));
            plat::AddEndingHook(MarkHook, const_cast<char*>(marked.c_str()));
            MakeFile(ready.c_str());
            for (;;)
                pause();
        }
    }
    ~HookedChild() {
        if (pid > 0 && !Ended()) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    bool Ended() {
        if (!ended && pid > 0 && waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        return ended;
    }
    // The signal that ended it, once it has ended (0 while it runs).
    int EndedBy(int ms) {
        WaitUntil([this] { return Ended(); }, ms);
        return ended && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    static bool There(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
    // Sends the signal once the child takes the ending signals.
    bool SignalWhenReady(int sig) {
        return pid > 0 && WaitUntil([this] { return There(ready) || Ended(); }, kWaitMs) && !Ended() &&
               kill(pid, sig) == 0;
    }

    pid_t pid = -1;
    const std::string held, marked, ready;

private:
    bool ended = false;
    int status = 0;
};

TEST(EndingHooks, AHookThatIsHeldHoldsNoOtherHook) {
    // The hooks run beside each other: the second one runs although the
    // first is held (it used to wait for the first, and never ran).
    TempDir dir;
    HookedChild child(dir);
    ASSERT_TRUE(child.SignalWhenReady(SIGTERM));
    EXPECT_TRUE(WaitUntil([&] { return HookedChild::There(child.marked) || child.Ended(); }, kWaitMs));
    EXPECT_TRUE(HookedChild::There(child.marked));
    EXPECT_EQ(SIGTERM, child.EndedBy(kWaitMs));
}

TEST(EndingHooks, ASecondSignalEndsTheProcessWhileAHookIsHeld) {
    // SIGTERM ends the process, and its hooks run; one of them is held. A
    // SIGINT then ends the process at once, by SIGINT (it used to wait for
    // the hooks' time, unseen, and the process ended by SIGTERM).
    TempDir dir;
    HookedChild child(dir);
    ASSERT_TRUE(child.SignalWhenReady(SIGTERM));
    ASSERT_TRUE(WaitUntil([&] { return HookedChild::There(child.held) || child.Ended(); }, kWaitMs));
    ASSERT_EQ(0, kill(child.pid, SIGINT));
    EXPECT_EQ(SIGINT, child.EndedBy(kWaitMs));
}

}  // namespace
