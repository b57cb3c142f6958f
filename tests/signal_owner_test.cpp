// The ending signals are taken by their owner alone: every thread of a
// program holds them back, also a thread that a library starts of its own
// (the USB driver's read thread), so that none of them runs into a signal
// that the owner must decide on.
#include <gtest/gtest.h>

#include <dirent.h>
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

}  // namespace
