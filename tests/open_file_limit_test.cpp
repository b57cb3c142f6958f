// A broadcast list longer than the soft limit on open files that the
// program is started with: every scale takes a socket, and the program
// raises its soft limit to the hard one.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/resource.h>

#include "PtyProcess.h"
#include "ShellLimit.h"
#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "protocol/ControlBytes.h"

namespace {

constexpr int kSoftLimit = 64;
constexpr int kScales = 100;

// Lets this process have the open files that its kScales scales take
// (about four each): empty, or what it lacks.
std::string RoomForScales() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return "the limit on open files cannot be read";
    const rlim_t needed = 4 * kScales + 64;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed)
        return "";
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
        return "the hard limit on open files (" + std::to_string(limit.rlim_max) + ") is below " +
               std::to_string(needed);
    limit.rlim_cur = needed;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0 ? "" : "the limit on open files cannot be raised";
}

// kScales scales on loopback addresses of their own, the first at
// 127.0.1.1, the others in BROAD.DAT; the first's link text.
std::string ScalesInList(const TempDir& dir, ToolScales& scales, std::vector<SimScale*>& sims) {
    std::string list;
    for (int i = 0; i < kScales; ++i) {
        const std::string address = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
        sims.push_back(&scales.Add(i + 1, false, SimPlatform::E, address.c_str()));
        if (i > 0)
            list += address + "," + std::to_string(sims.back()->Port()) + " " + std::to_string(i + 1) + "\r\n";
    }
    dir.Write("BROAD.DAT", list);
    dir.Write("plu.txt", "000001*PAO*00000100*001*\n000002*LEITE*00000200*002*\n");
    return "127.0.1.1," + std::to_string(sims[0]->Port());
}

class OpenFileLimit : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string lacking = RoomForScales();
        if (!lacking.empty())
            GTEST_SKIP() << lacking;
        dir.ChangeTo();
        link = ScalesInList(dir, scales, sims);
    }

    TempDir dir;
    ToolScales scales;
    std::vector<SimScale*> sims;
    std::string link;
};

TEST_F(OpenFileLimit, AListLongerThanTheSoftLimitLoads) {
    PipedResult r = RunUnderUlimit("-Sn " + std::to_string(kSoftLimit), ToolPath("index_fanout"),
                                   {link, "1", "plu.txt", "0", "1"});
    ASSERT_EQ(0, r.exitCode) << r.output << dir.Read("RUVIZ.DAT");
    // Every scale took the data; the last ones may still be reading when
    // the program ends.
    const int blocks = sims[0]->CountFrames(STX);
    EXPECT_GT(blocks, 0);
    for (SimScale* sim : sims) {
        ASSERT_TRUE(sim->WaitConnectionsClosed(30000));
        EXPECT_EQ(blocks, sim->CountFrames(STX));
    }
}

// Where the hard limit is too low for the list as well, the scales that get
// no socket fail, and a person at the terminal is told the limit.
TEST_F(OpenFileLimit, SocketsThatRunOutNameTheLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Their checks open files of their own (a pipe to test memory), and
    // report a fault where none is once the program has none left.
    GTEST_SKIP() << "a sanitizer's runtime needs open files that this test uses up";
#endif
    PtyProcess p;
    ASSERT_TRUE(p.Start({"/bin/sh", "-c", "ulimit -n " + std::to_string(kSoftLimit) + " && exec \"$0\" \"$@\"",
                         ToolPath("index_fanout"), link, "1", "plu.txt", "0", "1"},
                        {"LC_ALL=C"}, dir.Path()));
    EXPECT_EQ(254, p.Wait());
    const std::string told = std::string("cannot open a socket: ") + std::strerror(EMFILE) +
                             " (this process may have " + std::to_string(kSoftLimit) + " open files)\n";
    EXPECT_NE(std::string::npos, p.Screen().find(told)) << p.Screen();
}

}  // namespace
