// The unload programs as processes against the simulated scale: the output
// files that their runs leave, the argument outcomes, a failed write, a run
// that fails half way, platform D over a pseudo-terminal and a menu session.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "MenuKeys.h"
#include "Preload.h"
#include "PtyPair.h"
#include "ShellLimit.h"
#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "protocol/ControlBytes.h"

namespace {

class UnloadTools : public ::testing::Test {
protected:
    void SetUp() override { dir.ChangeTo(); }
    // The queries that the scale took.
    std::vector<std::string> Queries() const {
        std::vector<std::string> out;
        for (const std::string& f : TakenFrames(sim))
            if (f.compare(0, 4, "SOH ") == 0)
                out.push_back(f.substr(4));
        return out;
    }

    TempDir dir;
    ToolScales scales;
    SimScale& sim = scales.Add(42);
    std::string link = LoopbackLink(sim.Port());
};

const char kUnloaded[] = "[OK     ]*DESCARGA TERMINADA COM SUCESSO*";

struct UnloadCase {
    const char* program;
    std::vector<std::string> ownArgs;  // after the link and scale texts
    char letter;                       // the query the scale gets and answers
    std::vector<std::string> blocks;
    std::string query;  // its body
    std::string file;   // out.txt afterwards
};

TEST_F(UnloadTools, EachProgramWritesItsBlocks) {
    const UnloadCase cases[] = {
        {"descarga", {"out.txt", "1", "3", "D"}, 'D', {"0001 PAO", "0002 LEITE"}, "D1*3*",
         "0001 PAO\r\n0002 LEITE\r\n"},
        {"descarga", {"out.txt", "0", "9", "F"}, 'F', {"0002 LEITE"}, "F0*9*", "0002 LEITE\r\n"},
        {"tally_fetch", {"out.txt", "0", "2", "G"}, 'G', {"T0001 10"}, "G0*2*", "T0001 10\r\n"},
        {"diet_fetch", {"out.txt", "4", "5"}, 'd', {"0004 sodio@", "0005 ferro@"}, "d4*5*",
         "0004 sodio@\r\n0005 ferro@\r\n"},
        // Recipes count from 1 and are asked for counted from 0.
        {"formula_fetch", {"out.txt", "1", "2"}, 'N', {"BOLO\rFARINHA 1KG\r@PAO\r", "SAL\r@"}, "N0*1*",
         "BOLO\r\nFARINHA 1KG\r\n@\r\nPAO\r\nSAL\r\n@\r\n"},
        {"keymap_fetch", {"out.txt"}, 'L', {"00001*00002*", "00003*"}, "L", "00001*00002*\r\n00003*\r\n"},
        // Arguments after the last counted one are not looked at.
        {"keymap_fetch", {"out.txt", "junk", "more"}, 'L', {"1*"}, "L", "1*\r\n"},
    };
    for (const UnloadCase& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.query);
        sim.ClearFrames();
        sim.SetReply(c.letter, c.blocks);
        dir.Write("RUVIZ.DAT", "");
        std::remove("out.txt");
        std::vector<std::string> args{link, "42"};
        args.insert(args.end(), c.ownArgs.begin(), c.ownArgs.end());
        PipedResult r = RunTool(c.program, args);
        EXPECT_EQ(0, r.exitCode) << r.output;
        EXPECT_EQ(std::vector<std::string>{c.query}, Queries());
        EXPECT_EQ(c.file, dir.Read("out.txt"));
        // The blocks never go to the result file.
        EXPECT_EQ(RunReport(std::string(c.program) + ".exe", {kUnloaded}), dir.Read("RUVIZ.DAT"));
    }
}

TEST_F(UnloadTools, RecipesUnloadedLoadBackUnchanged) {
    // Blocks may end anywhere, inside a line or a recipe.
    const std::string recipes = "BOLO\rFARINHA 1KG\r@\rPAO DE LO\r" + std::string(56, 'x') + "\r@PUDIM";
    sim.SetReply('N', {recipes.substr(0, 7), recipes.substr(7, 20), recipes.substr(27)});
    ASSERT_EQ(0, RunTool("formula_fetch", {link, "42", "rec.txt", "1", "9"}).exitCode);
    sim.ClearFrames();
    PipedResult r = RunTool("formula_send", {link, "42", "rec.txt"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    std::string sent;
    for (const SimFrame& f : sim.Frames())
        if (f.lead == STX)
            sent += f.body;
    EXPECT_EQ(recipes, sent);
}

TEST_F(UnloadTools, RunsAfterRuns) {
    sim.SetReply('D', {"0001 PAO"});
    sim.SetReply('R', {"T1"});
    dir.Write("plu.txt", "old\r\nlines\r\n");
    dir.Write("tot.txt", "old\r\n");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(0, RunTool("descarga", {link, "42", "plu.txt", "0", "1", "D"}).exitCode);
        EXPECT_EQ(0, RunTool("tally_fetch", {link, "42", "tot.txt", "0", "1", "R"}).exitCode);
    }
    EXPECT_EQ("0001 PAO\r\n", dir.Read("plu.txt"));           // emptied by each run
    EXPECT_EQ("old\r\nT1\r\nT1\r\n", dir.Read("tot.txt"));  // only ever added to
}

// The programs and arguments of a run that writes out.txt, with the query
// letter that its scale answers.
struct UnloadRun {
    const char* program;
    char letter;
    std::vector<std::string> ownArgs;  // after the link and scale texts
};
const UnloadRun kRuns[] = {
    {"descarga", 'D', {"out.txt", "0", "1", "D"}}, {"tally_fetch", 'R', {"out.txt", "0", "1", "R"}},
    {"diet_fetch", 'd', {"out.txt", "0", "1"}},     {"formula_fetch", 'N', {"out.txt", "1", "2"}},
    {"keymap_fetch", 'L', {"out.txt"}},
};

TEST_F(UnloadTools, ARunWithoutABlockLeavesNoOldContentBehind) {
    // A scale with nothing to give answers with EOT at once: the file of
    // the earlier unload must not pass for this one's. Totals are only ever
    // added to.
    for (const UnloadRun& u : kRuns) {
        SCOPED_TRACE(u.program);
        sim.SetReply(u.letter, {});
        dir.Write("out.txt", "0001 OLD\r\n");
        dir.Write("RUVIZ.DAT", "");
        std::vector<std::string> args{link, "42"};
        args.insert(args.end(), u.ownArgs.begin(), u.ownArgs.end());
        PipedResult r = RunTool(u.program, args);
        EXPECT_EQ(0, r.exitCode) << r.output;
        EXPECT_EQ(u.letter == 'R' ? "0001 OLD\r\n" : "", dir.Read("out.txt"));
        EXPECT_EQ(RunReport(std::string(u.program) + ".exe", {kUnloaded}), dir.Read("RUVIZ.DAT"));
    }
}

TEST_F(UnloadTools, OutputNameKeepsItsLetterCase) {
    sim.SetReply('L', {"1*"});
    EXPECT_EQ(0, RunTool("keymap_fetch", {link, "42", "Mapa.TXT"}).exitCode);
    EXPECT_EQ("1*\r\n", dir.Read("Mapa.TXT"));
    EXPECT_FALSE(dir.Exists("mapa.txt"));
}

TEST_F(UnloadTools, ArgumentOutcomes) {
    sim.SetReply('D', {"0001 PAO"});
    const ReportCase cases[] = {
        {"descarga, type in lower case",
         {link, "42", "out.txt", "0", "1", "f"},
         {"[ERRO 07]*TIPO DE DESCARGA NAO DISPONIVEL*"},
         238},
        {"tally_fetch, a type it does not know",
         {link, "42", "out.txt", "0", "1", "D"},
         {"[ERRO 07]*TIPO DE DESCARGA NAO DISPONIVEL*"},
         238},
        {"empty output name", {link, "42", "", "0", "1", "D"}, {"[ERRO 57]*Nome do arquivo indefinido*"}, 238},
        {"output name longer than a name can hold",
         {link, "42", std::string(261, 'o'), "0", "1", "D"},
         {"[ERRO 57]*Nome do arquivo indefinido*"},
         238},
        {"too few arguments", {link, "42", "out.txt", "0", "1"}, {"[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"}, 238},
        {"diet_fetch on platform D",
         {link, "42,D", "out.txt", "0", "1"},
         {"[ERRO 80]*COMANDO INVALIDO*", "[ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-16*"},
         240},
        {"formula_fetch from recipe 0",
         {link, "42", "out.txt", "0", "1"},
         {"[ERRO 04]*INDICE INICIAL NAO DISPONIVEL*", "[ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-11*"},
         245},
        {"descarga, last index before the first",
         {link, "42", "out.txt", "5", "1", "D"},
         {"[ERRO 06]*INDICE INICIAL > INDICE FINAL*", "[ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-13*"},
         243},
    };
    const char* programs[] = {"descarga", "tally_fetch", "descarga", "descarga", "descarga",
                              "diet_fetch", "formula_fetch", "descarga"};
    static_assert(sizeof programs / sizeof programs[0] == sizeof cases / sizeof cases[0], "one program a case");
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const ReportCase one[] = {cases[i]};
        CheckReportCases(dir, programs[i], std::string(programs[i]) + ".exe", one);
    }
    EXPECT_EQ(0u, sim.FrameCount());
    EXPECT_FALSE(dir.Exists("out.txt"));
}

TEST_F(UnloadTools, AnOutputFileThatCannotBeWrittenFailsTheRun) {
    // The scale gave everything, but the blocks could not be kept: the run
    // ends as a failure, never as a success.
    ASSERT_EQ(0, mkdir(dir.File("folder").c_str(), 0755));
    // full.txt lies on a disk that is full (the test preload).
    const std::vector<std::string> full = PreloadEnv(SCALE_FILE_FAULTS, {"FULL_DISK_FOR=full.txt"});
    const struct {
        const char* output;
        const char* line;
    } outputs[] = {
        {"nowhere/out.txt", "[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*"},
        {"folder", "[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*"},
        {"full.txt", "[ERRO 08]*ERRO NO FECHAMENTO DO ARQUIVO DE DESCARGA*"},
    };
    for (const UnloadRun& u : kRuns) {
        sim.SetReply(u.letter, {"0001 A", "0002 B"});
        for (const auto& o : outputs) {
            SCOPED_TRACE(std::string(u.program) + " " + o.output);
            dir.Write("RUVIZ.DAT", "");
            dir.Write("full.txt", "");
            std::vector<std::string> args{link, "42", o.output};
            args.insert(args.end(), u.ownArgs.begin() + 1, u.ownArgs.end());
            PipedResult r = RunTool(u.program, args, full);
            EXPECT_EQ(237, r.exitCode) << r.output;  // BAD_DATA
            EXPECT_EQ(RunReport(std::string(u.program) + ".exe", {o.line}), dir.Read("RUVIZ.DAT"));
        }
    }
    // Without a block too: the file that the run should leave cannot be made.
    sim.SetReply('R', {});
    dir.Write("RUVIZ.DAT", "");
    EXPECT_EQ(237, RunTool("tally_fetch", {link, "42", "nowhere/out.txt", "0", "1", "R"}).exitCode);
    EXPECT_EQ(RunReport("tally_fetch.exe", {"[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*"}), dir.Read("RUVIZ.DAT"));
}

TEST_F(UnloadTools, AFileSizeLimitNeverLeavesPartOfABlock) {
    // Started by a shell under `ulimit -f 1`, as a user starts it: a write
    // past the limit fails, and the run ends as on a full disk, never killed
    // half way through a block. The report fits; the fourth block does not.
    const long limit = ShellFileLimit(1);
    ASSERT_GE(limit, 512);
    std::vector<std::string> blocks;
    for (char c : {'a', 'b', 'c', 'd', 'e'})
        blocks.push_back(std::string(limit / 3 - 10, c));
    sim.SetReply('D', blocks);
    dir.Write("RUVIZ.DAT", "");
    PipedResult r = RunUnderShellLimit(1, ToolPath("descarga"), {link, "42", "plu.txt", "0", "50", "D"});
    EXPECT_EQ(237, r.exitCode) << r.output;
    EXPECT_EQ(blocks[0] + "\r\n" + blocks[1] + "\r\n" + blocks[2] + "\r\n", dir.Read("plu.txt"));
    const std::string failed = "[ERRO 08]*ERRO NO FECHAMENTO DO ARQUIVO DE DESCARGA*";
    EXPECT_EQ(RunReport("descarga.exe", {failed}), dir.Read("RUVIZ.DAT"));

    // Totals: the first block does not fit behind what the file holds, and
    // the file is never cut below that.
    const std::string earlier = std::string(limit - 100, 't') + "\r\n";
    dir.Write("tot.txt", earlier);
    sim.SetReply('R', {std::string(120, 'T')});
    dir.Write("RUVIZ.DAT", "");
    r = RunUnderShellLimit(1, ToolPath("tally_fetch"), {link, "42", "tot.txt", "0", "4", "R"});
    EXPECT_EQ(237, r.exitCode) << r.output;
    EXPECT_EQ(earlier, dir.Read("tot.txt"));
    EXPECT_EQ(RunReport("tally_fetch.exe", {failed}), dir.Read("RUVIZ.DAT"));
}

// The files of the folder, sorted.
std::vector<std::string> FolderFiles(const TempDir& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.Path().c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The unloads that rewrite their file: its old content must stay whole until
// the first block of the new run is in whole.
const UnloadRun kRewrites[] = {kRuns[0], kRuns[2], kRuns[3], kRuns[4]};

TEST_F(UnloadTools, AFirstBlockThatCannotBeWrittenKeepsTheOldFile) {
    const long limit = ShellFileLimit(1);
    ASSERT_GE(limit, 512);
    const std::string old = std::string(70, 'o') + "\r\n";
    for (const UnloadRun& u : kRewrites) {
        SCOPED_TRACE(u.program);
        sim.SetReply(u.letter, {std::string(limit + 50, 'a'), "0002 B"});
        dir.Write("out.txt", old);
        dir.Write("RUVIZ.DAT", "");
        std::vector<std::string> args{link, "42"};
        args.insert(args.end(), u.ownArgs.begin(), u.ownArgs.end());
        PipedResult r = RunUnderShellLimit(1, ToolPath(u.program), args);
        EXPECT_EQ(237, r.exitCode) << r.output;
        EXPECT_EQ(old, dir.Read("out.txt"));
        EXPECT_EQ(RunReport(std::string(u.program) + ".exe", {"[ERRO 08]*ERRO NO FECHAMENTO DO ARQUIVO DE DESCARGA*"}),
                  dir.Read("RUVIZ.DAT"));
        // Nothing of the failed run is left beside it.
        EXPECT_EQ((std::vector<std::string>{"RUVIZ.DAT", "out.txt"}), FolderFiles(dir));
    }
}

TEST_F(UnloadTools, ARewrittenFileKeepsItsPermissionsAndWhatItIs) {
    // A file of the folder's own is replaced whole and keeps its permission
    // bits; a link, a file with other names or what the caller gave the
    // program (a name that leads to its standard output, as /dev/stdout
    // does) is written through, as it stands.
    ASSERT_EQ(0, symlink("real.txt", dir.File("link.txt").c_str()));
    ASSERT_EQ(0, symlink("/proc/self/fd/1", dir.File("stdout").c_str()));
    const mode_t mask = umask(022);
    umask(mask);
    for (const UnloadRun& u : kRewrites) {
        SCOPED_TRACE(u.program);
        std::vector<std::string> args{link, "42"};
        for (const std::vector<std::string>& blocks : {std::vector<std::string>{"0001 A"}, std::vector<std::string>{}}) {
            sim.SetReply(u.letter, blocks);
            const std::string written = blocks.empty() ? "" : u.letter == 'N' ? "0001 A" : "0001 A\r\n";
            auto run = [&](const std::string& output) {
                std::vector<std::string> all = args;
                all.push_back(output);
                all.insert(all.end(), u.ownArgs.begin() + 1, u.ownArgs.end());
                return RunTool(u.program, all);
            };
            dir.Write("out.txt", "old\r\n");
            ASSERT_EQ(0, chmod(dir.File("out.txt").c_str(), 0640));
            EXPECT_EQ(0, run("out.txt").exitCode);
            EXPECT_EQ(written, dir.Read("out.txt"));
            struct stat st;
            ASSERT_EQ(0, stat(dir.File("out.txt").c_str(), &st));
            EXPECT_EQ(0640u, st.st_mode & 07777);

            std::remove("new.txt");
            EXPECT_EQ(0, run("new.txt").exitCode);
            EXPECT_EQ(written, dir.Read("new.txt"));
            ASSERT_EQ(0, stat(dir.File("new.txt").c_str(), &st));
            EXPECT_EQ(0666u & ~mask, st.st_mode & 07777);

            dir.Write("real.txt", "old\r\n");
            EXPECT_EQ(0, run("link.txt").exitCode);
            EXPECT_EQ(written, dir.Read("real.txt"));
            ASSERT_EQ(0, lstat(dir.File("link.txt").c_str(), &st));
            EXPECT_TRUE(S_ISLNK(st.st_mode));

            // A file with another name too is one file: both names show the run.
            dir.Write("real.txt", "old\r\n");
            ASSERT_EQ(0, ::link(dir.File("real.txt").c_str(), dir.File("other.txt").c_str()));
            EXPECT_EQ(0, run("other.txt").exitCode);
            EXPECT_EQ(written, dir.Read("real.txt"));
            ASSERT_EQ(0, unlink(dir.File("other.txt").c_str()));

            PipedResult r = run("stdout");
            EXPECT_EQ(0, r.exitCode);
            EXPECT_EQ(written, r.output);
            ASSERT_EQ(0, lstat(dir.File("stdout").c_str(), &st));
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
    }
    EXPECT_EQ((std::vector<std::string>{"RUVIZ.DAT", "link.txt", "new.txt", "out.txt", "real.txt", "stdout"}),
              FolderFiles(dir));
}

// The environment that stops a program once its new output file is written
// beside out.txt, before it is synced and takes out.txt's place.
std::vector<std::string> PauseBeforeOutputReplaced() {
    return PreloadEnv(SCALE_FILE_FAULTS, {"PAUSE_FSYNC_OF=.tmp"});
}

TEST_F(UnloadTools, AnInterruptedRewriteLeavesTheOldFileAndNoTemporaryFile) {
    // The run is stopped where its first block (or, with no block, its empty
    // file) is written beside the old file, and signalled there (0: only let
    // go).
    const std::string old = "0001 OLD\r\n";
    for (const std::vector<std::string>& blocks : {std::vector<std::string>{"0001 NEW", "0002 NEW"},
                                                   std::vector<std::string>{}}) {
        sim.SetReply('D', blocks);
        const std::string first = blocks.empty() ? "" : "0001 NEW\r\n";
        const std::string wanted = blocks.empty() ? "" : first + "0002 NEW\r\n";
        for (int sig : {0, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            SCOPED_TRACE(std::to_string(blocks.size()) + " blocks, signal " + std::to_string(sig));
            dir.Write("out.txt", old);
            dir.Write("RUVIZ.DAT", "");
            ChildProcess run;
            ASSERT_TRUE(run.Start({ToolPath("descarga"), link, "42", "out.txt", "0", "1", "D"},
                                  PauseBeforeOutputReplaced()));
            ASSERT_TRUE(run.WaitStopped());
            EXPECT_EQ(old, dir.Read("out.txt"));
            std::vector<std::string> beside;
            for (const std::string& name : FolderFiles(dir))
                if (name != "RUVIZ.DAT" && name != "out.txt")
                    beside.push_back(name);
            ASSERT_EQ(1u, beside.size());
            EXPECT_EQ(first, dir.Read(beside[0]));
            if (sig) {
                EXPECT_TRUE(run.Signal(sig));
            }
            EXPECT_TRUE(run.Signal(SIGCONT));
            EXPECT_EQ(sig ? 128 + sig : 0, run.Wait());
            // SIGQUIT may leave a core dump where core files are kept.
            std::vector<std::string> left;
            for (const std::string& name : FolderFiles(dir))
                if (name.compare(0, 4, "core") != 0)
                    left.push_back(name);
            EXPECT_EQ((std::vector<std::string>{"RUVIZ.DAT", "out.txt"}), left);
            EXPECT_EQ(sig ? old : wanted, dir.Read("out.txt"));
        }
    }
}

TEST_F(UnloadTools, ARefusedAcknowledgementIsSentAgain) {
    // The scale refuses the host's ACK of the first block: the ACK goes
    // again, and the run goes on to the second block and the EOT.
    sim.SetReply('D', {"0001 PAO", "0002 LEITE"});
    SimFaults faults;
    faults.faultFrom = 2;  // the host's ACK of the first block
    faults.nakFirst = 1;
    sim.SetFaults(faults);
    PipedResult r = RunTool("descarga", {link, "42", "out.txt", "0", "1", "D"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ("0001 PAO\r\n0002 LEITE\r\n", dir.Read("out.txt"));
    // The ACK of the EOT is the program's last frame and gets no answer: the
    // scale may read it only after the program has ended.
    ASSERT_TRUE(sim.WaitConnectionsClosed(30000));
    EXPECT_EQ(4, sim.CountFrames(ACK));  // ACK 1 twice, ACK 2, the ACK of the EOT
}

TEST_F(UnloadTools, ARunThatFailsHalfWayKeepsTheBlocksThatArrived) {
    sim.SetReply('D', {"0001 PAO", "0002 LEITE"});
    SimFaults faults;
    faults.faultFrom = 2;  // the host's ACK of the first block: refused every time
    faults.nakFirst = 20;
    sim.SetFaults(faults);
    PipedResult r = RunTool("descarga", {link, "42", "out.txt", "0", "1", "D"});
    EXPECT_EQ(239, r.exitCode) << r.output;  // BAD_SEND
    EXPECT_EQ("0001 PAO\r\n", dir.Read("out.txt"));
    EXPECT_EQ(20, sim.CountFrames(ACK));
    std::string report = dir.Read("RUVIZ.DAT");
    EXPECT_NE(std::string::npos, report.find("[ERRO 10]*ERRO ENVIANDO O COMANDO*")) << report;
}

TEST_F(UnloadTools, AnUnloadIntoAPipeThatNobodyReadsEndsBySignal) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    // The output is the standard output that the caller gave the program
    // (/dev/stdout), a FIFO that its reader holds open and never reads: the
    // write of a block waits for room there, and SIGTERM ends the run at
    // once, for the first block (written over what the name leads to) and
    // for a later one (appended). The pipe is filled before the run but for
    // room for that many bytes of its blocks. (A FIFO named as the output
    // is refused before the run.)
    sim.SetReply('D', {"0001 PAO", "0002 LEITE"});
    const struct {
        const char* block;
        size_t room;
    } cases[] = {{"first", 0}, {"second", std::strlen("0001 PAO\r\n")}};
    ASSERT_EQ(0, ::mkfifo("out.txt", 0644));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.block) + " block");
        const int reader = ::open("out.txt", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const int filler = ::open("out.txt", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(filler, 0);
        const int size = ::fcntl(filler, F_GETPIPE_SZ);
        ASSERT_GT(size, static_cast<int>(c.room));
        const std::string fill(static_cast<size_t>(size) - c.room, 'f');
        ASSERT_EQ(static_cast<ssize_t>(fill.size()), ::write(filler, fill.data(), fill.size()));
        ::close(filler);
        ChildProcess run;
        ASSERT_TRUE(run.Start({"/bin/sh", "-c", "exec \"$0\" \"$@\" >out.txt", ToolPath("descarga"), link, "42",
                               "/dev/stdout", "0", "1", "D"}));
        std::string unseen;
        EXPECT_TRUE(WaitsInCall(run.Pid(), SYS_write, dir.File("out.txt"), unseen)) << unseen;
        EXPECT_TRUE(run.Signal(SIGTERM));
        EXPECT_EQ(128 + SIGTERM, run.Wait(10000));
        ::close(reader);
    }
}

TEST_F(UnloadTools, ATerminalWrittenToNeverBecomesTheControllingTerminal) {
    // descarga runs in a session of its own without a terminal (setsid), and
    // is told to unload onto a terminal: a device is no output file, so it is
    // refused before the scale is asked, never opened, and cannot become the
    // session's controlling terminal (whose hang-up would end the run, and
    // whose keys would reach it). Caught before its end line, the run has
    // none.
    const std::string setsid = SetsidProgram();
    if (setsid.empty())
        GTEST_SKIP() << "no setsid program here";
    sim.SetReply('D', {"0001 PAO", "0002 LEITE"});
    PtyPair terminal;
    ChildProcess run;
    ASSERT_TRUE(run.Start({setsid, ToolPath("descarga"), link, "42", terminal.TerminalPath(), "0", "1", "D"},
                          PreloadEnv(SCALE_FILE_FAULTS, {"PAUSE_BEFORE_WRITE_OF=[FINAL"})));
    ASSERT_TRUE(run.WaitStopped());
    long session = -1, controlling = -1;
    ASSERT_TRUE(SessionOf(run.Pid(), session, controlling));
    EXPECT_EQ(run.Pid(), session);
    EXPECT_EQ(0, controlling);
    EXPECT_TRUE(run.Signal(SIGCONT));
    EXPECT_EQ(237, run.Wait());
    EXPECT_EQ(RunReport("descarga.exe", {"[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*"}), dir.Read("RUVIZ.DAT"));
    EXPECT_EQ(0u, sim.FrameCount());
}

TEST(UnloadToolsPlatformD, TotalsOverASerialPort) {
    TempDir dir;
    dir.ChangeTo();
    ToolScales scales;
    SimScale& sim = scales.Add(7, true, SimPlatform::D);
    sim.SetReply('R', {"T0001 12", "T0002 0"});
    PipedResult r = RunTool("tally_fetch", {scales.Com(sim, 2), "7,D", "tot.txt", "0", "1", "R"}, scales.Env());
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ("T0001 12\r\nT0002 0\r\n", dir.Read("tot.txt"));
    EXPECT_EQ(RunReport("tally_fetch.exe", {kUnloaded}), dir.Read("RUVIZ.DAT"));
}

}  // namespace

namespace {

// The descarga command menu's own lines.
std::string DescargaOptions(const std::string& first, const std::string& last, const std::string& file,
                            const std::string& type) {
    return " I. indice Inicial a descarregar         [  " + first + "]\n" +
           " F. indice Final a descarregar           [  " + last + "]\n" +
           " A. nome do Arquivo a gravar             [" + FileField(file) + "]\n" +
           " T. Tipo da descarga                     [" + FileField(type) + "]\n" + " E. Encerra este menu\n\nItem = ";
}

const char kTypeScreen[] =
    "\n    Tipo de itens que devem ser solicitados\n    ---------------------------------------\n"
    "%cD. todos os itens\n%cF. somente os com preco unitario diferentes de zero\n E. Encerra este menu\n\nItem = ";

std::string TypeScreen(char marked) {
    char out[512];
    std::snprintf(out, sizeof out, kTypeScreen, marked == 'D' ? '*' : ' ', marked == 'F' ? '*' : ' ');
    return out;
}

TEST(UnloadMenu, DescargaSession) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    TempDir dir;
    SimScale sim;
    sim.SetScaleId(5);
    sim.SetReply('D', {"0001 PAO", "0002 LEITE"});
    sim.SetReply('F', {"0002 LEITE"});
    ASSERT_TRUE(sim.ListenTcp());
    ASSERT_TRUE(sim.Start());
    PtyProcess p;
    ASSERT_TRUE(p.Start({ToolPath("descarga")}, {"LC_ALL=C"}, dir.Path()));
    ASSERT_TRUE(p.WaitFor("Item = "));
    EXPECT_NE(std::string::npos, p.Screen().find("\n    Descarga da PLU de uma balanca\n    " + std::string(30, '-') +
                                                 "\n P. configura o Programa\n B. recebe a PLU da Balanca\n"
                                                 " E. Encerra o programa\n\nItem = "))
        << p.Screen();
    std::string screen = TypeKeys(p, "p");
    EXPECT_NE(std::string::npos, screen.find(DescargaOptions("????", "????", "?", "todos os itens"))) << screen;
    SetLoopbackScale(p, sim.Port(), 5);
    TypeKeys(p, "i", "= ");
    TypeKeys(p, "0\r");
    TypeKeys(p, "f", "= ");
    TypeKeys(p, "9\r");
    // The file option of an unload: any name is taken, shown in lower case.
    EXPECT_EQ("A\n\nDigite o nome do arquivo:\n", TypeKeys(p, "a", "arquivo:\n"));
    screen = TypeKeys(p, "Out.TXT\r");
    EXPECT_EQ(0u, screen.find("Out.TXT\n\n[OK     ]*Nome do arquivo alterado*\n\n")) << screen;
    EXPECT_NE(std::string::npos, screen.find(DescargaOptions("0000", "0009", "out.txt", "todos os itens")));
    TypeKeys(p, "a", "arquivo:\n");
    screen = TypeKeys(p, "OUT.txt\r");
    EXPECT_EQ(0u, screen.find("OUT.txt\n\n[OK     ]*Nome do arquivo mantido*\n\n")) << screen;
    // The type submenu: '*' on the letter in force.
    EXPECT_EQ("T\n\n" + TypeScreen('D'), TypeKeys(p, "t"));
    EXPECT_EQ("F\n\n" + TypeScreen('F'), TypeKeys(p, "f"));
    screen = TypeKeys(p, "\x1b");
    EXPECT_NE(std::string::npos,
              screen.find(DescargaOptions("0000", "0009", "out.txt", "somente com preco unitario nao zero")))
        << screen;
    TypeKeys(p, "e");
    // Two runs: each empties the file at its first block.
    screen = TypeKeys(p, "b");
    EXPECT_NE(std::string::npos, screen.find("[F000000]0002 LEITE\n[OK     ]*DESCARGA TERMINADA COM SUCESSO*\n"))
        << screen;
    EXPECT_EQ("0002 LEITE\r\n", dir.Read("Out.TXT"));
    TypeKeys(p, "p");
    TypeKeys(p, "t");
    TypeKeys(p, "d");
    TypeKeys(p, "e");
    TypeKeys(p, "e");
    screen = TypeKeys(p, "b");
    EXPECT_NE(std::string::npos, screen.find("[D000000]0001 PAO\n[D000001]0002 LEITE\n")) << screen;
    EXPECT_EQ("0001 PAO\r\n0002 LEITE\r\n", dir.Read("Out.TXT"));
    TypeKeys(p, "e", "descarga.exe\n");
    EXPECT_EQ(0, p.Wait());
    EXPECT_FALSE(dir.Exists("RUVIZ.DAT"));
}

// A file name typed with control bytes (Esc c resets an xterm-like terminal)
// is kept and used as typed, and every screen that shows it again shows
// those bytes as their echo does, one character each, never as they are.
TEST(UnloadMenu, ControlBytesOfATypedNameNeverReachTheTerminal) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    TempDir dir;
    SimScale sim;
    sim.SetScaleId(5);
    sim.SetReply('D', {"0001 PAO"});
    ASSERT_TRUE(sim.ListenTcp());
    ASSERT_TRUE(sim.Start());
    PtyProcess p;
    ASSERT_TRUE(p.Start({ToolPath("descarga")}, {"LC_ALL=C"}, dir.Path()));
    ASSERT_TRUE(p.WaitFor("Item = "));
    TypeKeys(p, "p");
    SetLoopbackScale(p, sim.Port(), 5);
    TypeKeys(p, "i", "= ");
    TypeKeys(p, "0\r");
    TypeKeys(p, "f", "= ");
    TypeKeys(p, "9\r");
    TypeKeys(p, "a", "arquivo:\n");
    // The Esc's echo shows that it was read alone, not as the start of an
    // Alt+key with the 'c' after it.
    TypeKeys(p, "Out\x1b", "Out\xfe");
    std::string screen = TypeKeys(p, "c\x01.TXT\r");
    EXPECT_EQ(0u, screen.find("c\xfe.TXT\n\n[OK     ]*Nome do arquivo alterado*\n\n")) << screen;
    const std::string shown = "out\xfe" "c\xfe.txt";
    EXPECT_NE(std::string::npos, screen.find(DescargaOptions("0000", "0009", shown, "todos os itens")))
        << screen;
    EXPECT_EQ("A\n\nNome do arquivo corrente:\n" + shown + "\n\nDigite o nome do arquivo:\n",
              TypeKeys(p, "a", "arquivo:\n"));
    screen = TypeKeys(p, "\r");
    EXPECT_EQ(0u, screen.find("\n\n[ERRO 57]*Nome do arquivo indefinido*\n\n")) << screen;
    EXPECT_NE(std::string::npos, screen.find(DescargaOptions("0000", "0009", shown, "todos os itens")))
        << screen;
    TypeKeys(p, "e");
    screen = TypeKeys(p, "b");
    EXPECT_NE(std::string::npos, screen.find("[OK     ]*DESCARGA TERMINADA COM SUCESSO*\n")) << screen;
    TypeKeys(p, "e", "descarga.exe\n");
    EXPECT_EQ(0, p.Wait());
    EXPECT_EQ("0001 PAO\r\n", dir.Read("Out\x1b" "c\x01.TXT"));
    EXPECT_EQ(std::string::npos, p.Raw().find_first_of("\x1b\x01")) << p.Raw();
}

// formula_fetch's recipe options: recipes count from 1.
TEST(UnloadMenu, RecipeOptions) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    TempDir dir;
    PtyProcess p;
    ASSERT_TRUE(p.Start({ToolPath("formula_fetch")}, {"LC_ALL=C"}, dir.Path()));
    ASSERT_TRUE(p.WaitFor("Item = "));
    std::string screen = TypeKeys(p, "p");
    EXPECT_NE(std::string::npos, screen.find(" I. receita Inicial a descarregar        [  ????]\n"
                                             " F. receita Final a descarregar          [  ????]\n"
                                             " A. Arquivo que contera as receitas      [" +
                                             std::string(35, ' ') + "?]\n"))
        << screen;
    EXPECT_EQ("I\n\nDigite a receita inicial (\?\?\?\?) = ", TypeKeys(p, "i", "= "));
    EXPECT_EQ(0u, TypeKeys(p, "0\r").find("0\n\n[ERRO 20]*RECEITA NAO DISPONIVEL*\n"));
    TypeKeys(p, "f", "= ");
    EXPECT_EQ(0u, TypeKeys(p, "\r").find("\n\n[ERRO 20]*RECEITA NAO DISPONIVEL*\n"));
    TypeKeys(p, "f", "= ");
    EXPECT_EQ(0u, TypeKeys(p, "3\r").find("3\n\n[OK     ]*Receita final alterada*\n"));
    TypeKeys(p, "i", "= ");
    EXPECT_EQ(0u, TypeKeys(p, "4\r").find("4\n\n[ERRO 21]*RECEITA INICIAL > RECEITA FINAL*\n"));
    TypeKeys(p, "i", "= ");
    screen = TypeKeys(p, "2\r");
    EXPECT_EQ(0u, screen.find("2\n\n[OK     ]*Receita inicial alterada*\n")) << screen;
    EXPECT_NE(std::string::npos, screen.find("[  0002]\n F. receita Final a descarregar          [  0003]"));
    EXPECT_EQ("F\n\nDigite a receita final (0003) = ", TypeKeys(p, "f", "= "));
    EXPECT_EQ(0u, TypeKeys(p, "3\r").find("3\n\n[OK     ]*Receita final mantida*\n"));
    TypeKeys(p, "e");
    TypeKeys(p, "e", "formula_fetch.exe\n");
    EXPECT_EQ(0, p.Wait());
}

}  // namespace
