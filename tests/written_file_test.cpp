// Where the programs write (the broadcast list, the report, the trace, an
// unload's output), as processes: a symbolic link that someone else planted
// is not followed, no file is made through a link that leads nowhere, a
// FIFO or a device is not written, and an unload never goes over the run's
// own files. Links of one's own keep working.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SimScale.h"
#include "TempDir.h"
#include "TerminalTell.h"
#include "ToolRun.h"

namespace {

const char kWritten[] = "[EDITAR ]*ARQUIVO DE BROADCAST GRAVADO*";
const char kOpenError[] = "[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*";
const char kWriteError[] = "[ERRO 13]*ERRO GRAVANDO ARQUIVO*";
const char kUnloaded[] = "[OK     ]*DESCARGA TERMINADA COM SUCESSO*";
const char kList[] = "127.0.0.1,4001 5\r\n";

// Owned by nobody that the tests run as.
constexpr uid_t kStranger = 4242;

// A file that must come out of every run as it went in.
const char kPrecious[] = "root:x:0:0:root:/root:/bin/sh\n";

class WrittenFiles : public ::testing::Test {
protected:
    void SetUp() override { dir.ChangeTo(); }

    // A symbolic link at name to target, owned by another user: false when
    // this process may not give a link away (not root).
    static bool PlantLink(const std::string& target, const std::string& name) {
        return ::symlink(target.c_str(), name.c_str()) == 0 && ::lchown(name.c_str(), kStranger, kStranger) == 0;
    }
    static bool MayPlant() { return ::geteuid() == 0; }

    TempDir dir;
    TempDir elsewhere;  // the files that planted links lead to
    ToolScales scales;
    SimScale& sim = scales.Add(42);
    std::string link = LoopbackLink(sim.Port());
};

#define SKIP_UNLESS_ROOT()                                                                              \
    do {                                                                                               \
        if (!MayPlant())                                                                               \
            GTEST_SKIP() << "a link owned by another user can only be made by root (this is uid " \
                         << ::geteuid() << ")";                                                        \
    } while (0)

TEST_F(WrittenFiles, APlantedListLinkIsNotReplaced) {
    SKIP_UNLESS_ROOT();
    // A new list (X) never reads the old one: only the link's owner decides.
    const std::string victim = elsewhere.File("passwd");
    elsewhere.Write("passwd", kPrecious);
    ASSERT_TRUE(PlantLink(victim, "BROAD.DAT"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"127.0.0.1,4001", "5", "X"}, std::vector<std::string>{"127.0.0.1,4001", "5"}}) {
        SCOPED_TRACE(args.size() == 3 ? "new list" : "scale added");
        dir.Write("RUVIZ.DAT", "");
        PipedResult r = RunTool("fanout_enter", args);
        EXPECT_EQ(237, r.exitCode) << r.output;
        EXPECT_EQ(kPrecious, elsewhere.Read("passwd"));
        const std::string report = dir.Read("RUVIZ.DAT");
        EXPECT_EQ(std::string::npos, report.find(kWritten)) << report;
        EXPECT_NE(std::string::npos, report.find("[ERRO ")) << report;
        struct stat st;
        ASSERT_EQ(0, ::lstat("BROAD.DAT", &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}

TEST_F(WrittenFiles, ListLinksOfTheFolderOwnerOrOneselfAreFollowed) {
    // A list shared through a link stays one list: the link of the one who
    // runs the program, of root, or of the folder's owner.
    elsewhere.Write("BROAD.DAT", kList);
    ASSERT_EQ(0, ::symlink(elsewhere.File("BROAD.DAT").c_str(), "BROAD.DAT"));
    if (MayPlant()) {
        // The folder and the link both belong to another user.
        ASSERT_EQ(0, ::lchown("BROAD.DAT", kStranger, kStranger));
        ASSERT_EQ(0, ::chown(dir.Path().c_str(), kStranger, kStranger));
    }
    PipedResult r = RunTool("fanout_enter", {"127.0.0.1,4002", "6"});
    if (MayPlant()) {
        ASSERT_EQ(0, ::chown(dir.Path().c_str(), 0, 0));
    }
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(std::string(kList) + "127.0.0.1,4002 6\r\n", elsewhere.Read("BROAD.DAT"));
    struct stat st;
    ASSERT_EQ(0, ::lstat("BROAD.DAT", &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(WrittenFiles, ThePlantedReportOrTraceIsNotWritten) {
    SKIP_UNLESS_ROOT();
    sim.SetReply('V', {"* * * * * root touch /owned"});
    elsewhere.Write("passwd", kPrecious);
    const struct {
        const char* name;
        const char* planted;  // the link planted
        std::vector<std::string> touched;  // made first, besides it
    } cases[] = {
        {"report", "RUVIZ.DAT", {}},
        {"trace", "LogBuffer.txt", {"RUVIZ.DAT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : c.touched)
            dir.Write(name, "");
        // To a file, and to where a file would be made.
        ASSERT_TRUE(PlantLink(elsewhere.File("passwd"), c.planted));
        RunTool("firmware_read", {link, "42"});
        EXPECT_EQ(kPrecious, elsewhere.Read("passwd"));
        ASSERT_EQ(0, ::unlink(c.planted));
        ASSERT_TRUE(PlantLink(elsewhere.File("cron-zz"), c.planted));
        RunTool("firmware_read", {link, "42"});
        EXPECT_FALSE(elsewhere.Exists("cron-zz"));
        ASSERT_EQ(0, ::unlink(c.planted));
        for (const std::string& name : c.touched)
            ::unlink(name.c_str());
    }
}

TEST_F(WrittenFiles, NoFileIsMadeThroughALinkIntoNothing) {
    // Even a link of one's own: the run's lines go to standard error, and
    // an unload is refused before the scale is asked.
    ASSERT_EQ(0, ::symlink(elsewhere.File("made-report").c_str(), "RUVIZ.DAT"));
    sim.SetReply('V', {"EPROM 3.21"});
    PipedResult r = RunTool("firmware_read", {link, "42"});
    EXPECT_FALSE(elsewhere.Exists("made-report"));
    EXPECT_NE(std::string::npos, r.output.find("[V000000]EPROM 3.21")) << r.output;
    ASSERT_EQ(0, ::unlink("RUVIZ.DAT"));

    ASSERT_EQ(0, ::symlink(elsewhere.File("made-output").c_str(), "out.txt"));
    sim.SetReply('D', {"0001 A"});
    const size_t framesBefore = sim.FrameCount();
    r = RunTool("descarga", {link, "42", "out.txt", "0", "1", "D"});
    EXPECT_EQ(237, r.exitCode) << r.output;
    EXPECT_FALSE(elsewhere.Exists("made-output"));
    EXPECT_EQ(RunReport("descarga.exe", {kOpenError}), dir.Read("RUVIZ.DAT"));
    EXPECT_EQ(framesBefore, sim.FrameCount());
}

TEST_F(WrittenFiles, APlantedUnloadLinkIsRefusedBeforeTheScaleIsAsked) {
    SKIP_UNLESS_ROOT();
    sim.SetReply('D', {"0001 A"});
    elsewhere.Write("passwd", kPrecious);
    ASSERT_TRUE(PlantLink(elsewhere.File("passwd"), "out.txt"));
    PipedResult r = RunTool("descarga", {link, "42", "out.txt", "0", "1", "D"});
    EXPECT_EQ(237, r.exitCode) << r.output;
    EXPECT_EQ(kPrecious, elsewhere.Read("passwd"));
    EXPECT_EQ(RunReport("descarga.exe", {kOpenError}), dir.Read("RUVIZ.DAT"));
    EXPECT_EQ(0u, sim.FrameCount());
}

TEST_F(WrittenFiles, ATerminalIsToldWhoseLinkWasNotFollowed) {
    SKIP_UNLESS_ROOT();
    sim.SetReply('D', {"0001 A"});
    elsewhere.Write("passwd", kPrecious);
    const std::string why = "is a symbolic link of uid 4242, who is neither the user running this program, root nor "
                            "the owner of its folder, so it is not followed";
    const struct {
        const char* program;
        std::vector<std::string> args;
        const char* planted;
        int exitCode;
    } cases[] = {
        {"descarga", {link, "42", "out.txt", "0", "1", "D"}, "out.txt", 237},
        {"fanout_enter", {"127.0.0.1,4001", "5", "X"}, "BROAD.DAT", 237},
        {"firmware_read", {link}, "RUVIZ.DAT", 238},
        {"firmware_read", {link}, "LogBuffer.txt", 238},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ::unlink(c.planted);
        ASSERT_TRUE(PlantLink(elsewhere.File("passwd"), c.planted));
        const TerminalRun run = RunOnTerminal(dir, c.program, c.args, 1, {});
        EXPECT_EQ(c.exitCode, run.exitCode);
        const std::string told = std::string(c.program) + ": cannot write " + c.planted + ": " + c.planted + " " + why;
        EXPECT_NE(std::string::npos, run.screen.find(told)) << run.screen;
        EXPECT_EQ(kPrecious, elsewhere.Read("passwd"));
        ASSERT_EQ(0, ::unlink(c.planted));
    }
}

TEST_F(WrittenFiles, AnUnloadOverTheRunsOwnFilesIsRefused) {
    // By any name: the report, the broadcast list, the trace, a second name
    // of one of them. Nothing changes and the scale is not asked.
    const char kReport[] = "[OK     ]*an earlier run*\r\n";
    const struct {
        const char* program;
        std::vector<std::string> ownArgs;  // after the output
        char letter;
    } runs[] = {
        {"descarga", {"0", "3", "D"}, 'D'}, {"tally_fetch", {"0", "3", "R"}, 'R'},
        {"diet_fetch", {"0", "3"}, 'd'},     {"formula_fetch", {"1", "3"}, 'N'},
        {"keymap_fetch", {}, 'L'},
    };
    const char* const outputs[] = {"RUVIZ.DAT", "BROAD.DAT", "LogBuffer.txt", "report-too.txt"};
    for (const auto& u : runs) {
        sim.SetReply(u.letter, {"0001 A"});
        for (const char* output : outputs) {
            SCOPED_TRACE(std::string(u.program) + " into " + output);
            dir.Write("RUVIZ.DAT", kReport);
            dir.Write("BROAD.DAT", kList);
            dir.Write("LogBuffer.txt", "");
            ::unlink("report-too.txt");
            ASSERT_EQ(0, ::link("RUVIZ.DAT", "report-too.txt"));
            const size_t framesBefore = sim.FrameCount();
            std::vector<std::string> args{link, "42", output};
            args.insert(args.end(), u.ownArgs.begin(), u.ownArgs.end());
            PipedResult r = RunTool(u.program, args);
            EXPECT_EQ(237, r.exitCode) << r.output;
            EXPECT_EQ(kReport + RunReport(std::string(u.program) + ".exe", {kOpenError}), dir.Read("RUVIZ.DAT"));
            EXPECT_EQ(kList, dir.Read("BROAD.DAT"));
            EXPECT_EQ("", dir.Read("LogBuffer.txt"));
            EXPECT_EQ(framesBefore, sim.FrameCount());
        }
    }
}

TEST_F(WrittenFiles, AnUnloadOverAFileWithASecondNameStillWorks) {
    sim.SetReply('D', {"0001 A"});
    dir.Write("out.txt", "old\r\n");
    ASSERT_EQ(0, ::link("out.txt", "other-name.txt"));
    PipedResult r = RunTool("descarga", {link, "42", "out.txt", "0", "1", "D"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ("0001 A\r\n", dir.Read("other-name.txt"));
    EXPECT_EQ(RunReport("descarga.exe", {kUnloaded}), dir.Read("RUVIZ.DAT"));
}

TEST_F(WrittenFiles, AnUnloadIntoTheNullDeviceKeepsNothing) {
    // The one device that an unload takes: the scale is read, and the run
    // succeeds; /dev/null stays what it is.
    sim.SetReply('D', {"0001 A"});
    PipedResult r = RunTool("descarga", {link, "42", "/dev/null", "0", "1", "D"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(RunReport("descarga.exe", {kUnloaded}), dir.Read("RUVIZ.DAT"));
    struct stat st;
    ASSERT_EQ(0, ::stat("/dev/null", &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(WrittenFiles, AFifoOrADeviceIsNeverWritten) {
    // Refused before anything is written or sent, and without waiting for
    // a reader of the FIFO (the run has a bounded time here).
    constexpr int kBound = 15000;
    ASSERT_EQ(0, ::mkfifo(elsewhere.File("fifo").c_str(), 0666));
    sim.SetReply('D', {"0001 A"});
    const struct {
        const char* name;
        const char* target;
    } targets[] = {{"a FIFO", "fifo"}, {"a device", "/dev/zero"}};
    for (const auto& t : targets) {
        const std::string target = t.target[0] == '/' ? t.target : elsewhere.File(t.target);
        SCOPED_TRACE(t.name);
        {
            SCOPED_TRACE("the list, made anew");
            ASSERT_EQ(0, ::symlink(target.c_str(), "BROAD.DAT"));
            dir.Write("RUVIZ.DAT", "");
            PipedResult r = RunPiped({ToolPath("fanout_enter"), "127.0.0.1,4001", "5", "X"}, "", true, {}, kBound);
            EXPECT_EQ(237, r.exitCode) << r.output;
            EXPECT_EQ(std::string::npos, dir.Read("RUVIZ.DAT").find(kWritten)) << dir.Read("RUVIZ.DAT");
            ASSERT_EQ(0, ::unlink("BROAD.DAT"));
        }
        {
            SCOPED_TRACE("the list of a load");
            ASSERT_EQ(0, ::symlink(target.c_str(), "BROAD.DAT"));
            dir.Write("items.txt", "000001*ITEM*00001000*1*\r\n");
            PipedResult r =
                RunPiped({ToolPath("index_fanout"), link, "42", "items.txt", "0", "0"}, "", true, {}, kBound);
            EXPECT_EQ(237, r.exitCode) << r.output;
            ASSERT_EQ(0, ::unlink("BROAD.DAT"));
        }
        {
            SCOPED_TRACE("an unload's output");
            ASSERT_EQ(0, ::symlink(target.c_str(), "out.txt"));
            dir.Write("RUVIZ.DAT", "");
            const size_t framesBefore = sim.FrameCount();
            PipedResult r =
                RunPiped({ToolPath("descarga"), link, "42", "out.txt", "0", "1", "D"}, "", true, {}, kBound);
            EXPECT_EQ(237, r.exitCode) << r.output;
            EXPECT_EQ(RunReport("descarga.exe", {kOpenError}), dir.Read("RUVIZ.DAT"));
            EXPECT_EQ(framesBefore, sim.FrameCount());
            ASSERT_EQ(0, ::unlink("out.txt"));
        }
        {
            SCOPED_TRACE("the report");
            ASSERT_EQ(0, ::unlink("RUVIZ.DAT"));
            ASSERT_EQ(0, ::symlink(target.c_str(), "RUVIZ.DAT"));
            PipedResult r = RunPiped({ToolPath("firmware_read"), link}, "", true, {}, kBound);
            EXPECT_EQ(238, r.exitCode) << r.output;
            EXPECT_NE(std::string::npos, r.output.find(kWriteError)) << r.output;
            ASSERT_EQ(0, ::unlink("RUVIZ.DAT"));
        }
    }
}

}  // namespace
