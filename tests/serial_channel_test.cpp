// A serial link's multiplexer channel as the programs take it from the link
// text: channels 0 to 4 reach the scale, a channel above 4 is refused before
// the port is opened, so that a mistyped channel sends nothing to whichever
// scale the multiplexer last selected. The scale is simulated on a
// pseudo-terminal that the program opens as COM3 through SCALE_COM_DIR.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"

namespace {

// Counts the openings of a file (the pty's terminal side) from the moment
// the watch is set. Openings are queued when they happen, so after the
// opener has ended they are all there to read.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd >= 0 && inotify_add_watch(fd, path.c_str(), IN_OPEN) < 0) {
            close(fd);
            fd = -1;
        }
    }
    ~OpenWatch() {
        if (fd >= 0)
            close(fd);
    }
    bool Watching() const { return fd >= 0; }
    // Openings since the last call.
    int Opens() {
        int opens = 0;
        alignas(inotify_event) char events[4096];
        for (;;) {
            const ssize_t n = read(fd, events, sizeof events);
            if (n <= 0)
                return opens;
            for (ssize_t at = 0; at < n;) {
                const inotify_event* e = reinterpret_cast<const inotify_event*>(events + at);
                if (e->mask & IN_OPEN)
                    ++opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int fd = -1;
};

class SerialChannel : public ::testing::TestWithParam<SimPlatform> {
protected:
    void SetUp() override {
        dir.ChangeTo();
        sim.SetScaleId(4711);
        sim.SetReply('S', {"S0012 OK"});
        ASSERT_TRUE(sim.OpenPty());
        ASSERT_EQ(0, symlink(sim.PtyPath().c_str(), comDir.File("COM3").c_str()));
        ASSERT_TRUE(sim.Start());
    }
    std::string Scale() const { return GetParam() == SimPlatform::D ? "4711,D" : "4711"; }
    std::vector<std::string> Env() const { return {"SCALE_COM_DIR=" + comDir.Path()}; }

    TempDir dir;
    TempDir comDir;
    SimScale sim{GetParam()};
};

std::string PlatformName(const ::testing::TestParamInfo<SimPlatform>& info) {
    return info.param == SimPlatform::D ? "PlatformD" : "PlatformE";
}

const std::vector<std::string> kBadChannel = {"[ERRO 28]*PORTA OU CANAL ERRADO*",
                                              "[ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-7*"};

}  // namespace

void PrintTo(SimPlatform platform, std::ostream* out) { *out << (platform == SimPlatform::D ? "D" : "E"); }

TEST_P(SerialChannel, ChannelAboveFourIsRefusedWithoutOpeningThePort) {
    const struct {
        const char* channel;
        bool reaches;  // the scale is asked and answers
    } cases[] = {
        {"4", true},
        {"5", false},
        {"99", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("channel ") + c.channel);
        dir.Write("RUVIZ.DAT", "");
        sim.ClearFrames();
        OpenWatch watch(sim.PtyPath());
        ASSERT_TRUE(watch.Watching());
        PipedResult r = RunTool("condition_read", {std::string("COM3:19200,n,8,1,") + c.channel, Scale()}, Env());
        if (c.reaches) {
            EXPECT_EQ(0, r.exitCode) << r.output;
            EXPECT_EQ(RunReport("condition_read.exe", {"[S000000]S0012 OK", "[OK     ]*COMANDO ENVIADO*"}),
                      dir.Read("RUVIZ.DAT"));
            EXPECT_EQ(1, sim.CountFrames(SOH, 'S'));
            EXPECT_LE(1, watch.Opens());
        } else {
            EXPECT_EQ(249, r.exitCode) << r.output;
            EXPECT_EQ(RunReport("condition_read.exe", kBadChannel), dir.Read("RUVIZ.DAT"));
            EXPECT_EQ(0, watch.Opens());  // nothing can have been sent
            EXPECT_EQ(0u, sim.FrameCount());
        }
    }
}

// A load: the broadcast queue stops at its first request, whose validation
// refuses the channel; the leave request that still runs is refused too, so
// no frame reaches a scale.
TEST_P(SerialChannel, LoadWithChannelAboveFourSendsNothing) {
    dir.Write("plu.txt", "000001*PRODUTO 1*00000100*001*\n");
    OpenWatch watch(sim.PtyPath());
    ASSERT_TRUE(watch.Watching());
    PipedResult r = RunTool("index_fanout", {"COM3:19200,n,8,1,5", Scale(), "plu.txt", "0", "0"}, Env());
    EXPECT_EQ(249, r.exitCode) << r.output;
    std::vector<std::string> lines = kBadChannel;
    lines.insert(lines.end(), kBadChannel.begin(), kBadChannel.end());
    EXPECT_EQ(RunReport("index_fanout.exe", lines), dir.Read("RUVIZ.DAT"));
    EXPECT_EQ(0, watch.Opens());
    EXPECT_EQ(0u, sim.FrameCount());
}

INSTANTIATE_TEST_SUITE_P(Platforms, SerialChannel, ::testing::Values(SimPlatform::E, SimPlatform::D), PlatformName);
