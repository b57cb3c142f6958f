// A program that waits for a scale that never answers must wait without
// spinning a core: condition_read against a silent simulated scale over TCP,
// a pseudo-terminal (as COM3) and the stand-in USB adapter, on platforms D
// and E. Once the scale has taken the first frame the program waits through
// its time-outs; over a few seconds of that it may use a small share of one
// core (a wide limit that a loaded machine does not reach, a polling wait
// does).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "PtyProcess.h"
#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "platform/ptime.h"

namespace {

enum class Via { Tcp, Pty, Usb };

// Share of one core above which a wait counts as spinning.
constexpr double kCoreShareLimit = 0.2;
// Real time over which the waiting program is measured.
constexpr uint32_t kMeasureMs = 3000;

// A process's CPU time so far (user and system, all its threads) and its
// state letter, from /proc/<pid>/stat; false when it cannot be read.
bool ProcessCpu(pid_t pid, double& seconds, char& state) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f)
        return false;
    char text[1024];
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // The name in parentheses may hold blanks: the fields follow its end.
    const char* after = std::strrchr(text, ')');
    unsigned long utime = 0, stime = 0;
    if (!after ||
        std::sscanf(after + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &state, &utime, &stime) != 3)
        return false;
    seconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return true;
}

using Param = std::tuple<Via, SimPlatform>;

void PrintTo(Via via, std::ostream* out) { *out << (via == Via::Tcp ? "Tcp" : via == Via::Pty ? "Pty" : "Usb"); }

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    return ::testing::PrintToString(std::get<0>(info.param)) +
           (std::get<1>(info.param) == SimPlatform::D ? "D" : "E");
}

class SilentScale : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        dir.ChangeTo();
        SimFaults silent;
        silent.silentAll = true;
        sim.SetFaults(silent);
        switch (std::get<0>(GetParam())) {
        case Via::Tcp:
            ASSERT_TRUE(sim.ListenTcp());
            link = LoopbackLink(sim.Port());
            break;
        case Via::Pty:
            ASSERT_TRUE(sim.OpenPty());
            ASSERT_EQ(0, symlink(sim.PtyPath().c_str(), comDir.File("COM3").c_str()));
            env.push_back("SCALE_COM_DIR=" + comDir.Path());
            link = "COM3:19200,n,8,1";
            break;
        case Via::Usb:
            ASSERT_TRUE(sim.ListenTcp());
            env.push_back("LD_LIBRARY_PATH=" + std::string(SCALE_STANDIN_DIR));
            env.push_back("FTD2XX_STANDIN_DEVICES=SCALE9=127.0.0.1:" + std::to_string(sim.Port()));
            link = "SCALE9:19200,n,8,1";
            break;
        }
        ASSERT_TRUE(sim.Start());
    }

    TempDir dir;
    TempDir comDir;
    SimScale sim{std::get<1>(GetParam())};
    std::string link;
    std::vector<std::string> env;
};

}  // namespace

void PrintTo(SimPlatform platform, std::ostream* out) { *out << (platform == SimPlatform::D ? "D" : "E"); }

TEST_P(SilentScale, WaitingUsesLittleCpu) {
    const std::string scale = std::get<1>(GetParam()) == SimPlatform::D ? "7,D" : "7";
    ChildProcess program;
    ASSERT_TRUE(program.Start({ToolPath("condition_read"), link, scale}, env));
    // The first frame has reached the scale: from now on the program waits.
    ASSERT_TRUE(sim.WaitFrames(1, 30000));
    double cpuBefore = 0, cpuAfter = 0;
    char state = '?';
    ASSERT_TRUE(ProcessCpu(program.Pid(), cpuBefore, state));
    const auto start = std::chrono::steady_clock::now();
    plat::RealSleep(kMeasureMs);
    ASSERT_TRUE(ProcessCpu(program.Pid(), cpuAfter, state));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Still waiting (a scale that never answers keeps it busy for far
    // longer), so the figure covers waiting alone.
    ASSERT_NE('Z', state) << "the program ended while it was measured";
    const double share = (cpuAfter - cpuBefore) / wall;
    EXPECT_LT(share, kCoreShareLimit) << cpuAfter - cpuBefore << " s of CPU in " << wall << " s of waiting";
}

INSTANTIATE_TEST_SUITE_P(Links, SilentScale,
                         ::testing::Combine(::testing::Values(Via::Tcp, Via::Pty, Via::Usb),
                                            ::testing::Values(SimPlatform::D, SimPlatform::E)),
                         ParamName);
