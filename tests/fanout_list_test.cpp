// fanout_enter and fanout_leave as processes: their edits of BROAD.DAT and
// the report and exit code of each, the lists they write read back by
// index_fanout against simulated scales, and a menu session.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "MenuKeys.h"
#include "Preload.h"
#include "PtyProcess.h"
#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "protocol/ControlBytes.h"

namespace {

const std::string kEdit = "[EDITAR ]*";
const std::string kCreating = kEdit + "CRIANDO A LISTA DE BROADCAST*";
const std::string kCopying = kEdit + "COPIANDO O ARQUIVO PARA A LISTA DE BROADCAST*";
const std::string kInserted = kEdit + "BALANCA INSERIDA NO ARQUIVO DE BROADCAST*";
const std::string kChanged = kEdit + "BALANCA ALTERADA NO ARQUIVO DE BROADCAST*";
const std::string kRemoved = kEdit + "BALANCA REMOVIDA DO ARQUIVO DE BROADCAST*";
const std::string kNotFound = kEdit + "ERRO LOCALIZANDO A BALANCA NO ARQUIVO DE BROADCAST*";
const std::string kEditFailed = kEdit + "ERRO EDITANDO BALANCA NO ARQUIVO DE BROADCAST*";
const std::string kWritten = kEdit + "ARQUIVO DE BROADCAST GRAVADO*";
const std::string kEmpty = kEdit + "ARQUIVO DE BROADCAST VAZIO*";
const std::string kDeleted = kEdit + "ARQUIVO DE BROADCAST DELETADO*";
const std::string kBadArguments = "[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*";
const std::string kBadScaleText = "[ERRO 03]*No. BALANCA INVALIDO*";
const std::string kOpenError = "[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*";
const std::string kWriteError = "[ERRO 13]*ERRO GRAVANDO ARQUIVO*";
const std::string kContentError = "[ERRO 14]*CONTEUDO DO ARQUIVO INVALIDO*";

// Exit codes: the bytes of BAD_DATA, BAD_PARAMETER and BAD_SCALE.
constexpr int kBadData = 237;
constexpr int kBadArgs = 238;
constexpr int kBadScale = 248;

const char kNoFile[] = "<none>";  // BROAD.DAT does not exist

class FanoutList : public ::testing::Test {
protected:
    void SetUp() override { dir.ChangeTo(); }
    std::string Broad() const { return dir.Exists("BROAD.DAT") ? dir.Read("BROAD.DAT") : kNoFile; }
    // New lists that a run left beside BROAD.DAT.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(dir.Path().c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                if (name.compare(0, 10, "BROAD.DAT.") == 0 && name.size() > 14 &&
                    name.compare(name.size() - 4, 4, ".tmp") == 0)
                    out.push_back(name);
            }
            ::closedir(d);
        }
        return out;
    }
    SimScale& Scale(int32_t id, bool onPty = false) {
        scales.emplace_back(new SimScale(SimPlatform::E));
        SimScale& s = *scales.back();
        s.SetScaleId(id);
        EXPECT_TRUE(onPty ? s.OpenPty() : s.ListenTcp());
        EXPECT_TRUE(s.Start());
        return s;
    }
    PipedResult Run(const std::string& program, const std::vector<std::string>& args) {
        return RunTool(program, args, {"SCALE_COM_DIR=" + comDir.Path()});
    }

    TempDir dir;
    TempDir comDir;
    std::vector<std::unique_ptr<SimScale>> scales;
};

// One run of either program in the same folder, one after the other: what
// BROAD.DAT holds before it (null: as the run before left it), the report
// lines, the exit code and what BROAD.DAT holds afterwards.
struct EditCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* before;
    std::vector<std::string> lines;
    int exitCode;
    const char* after;
};

TEST_F(FanoutList, EditsOfTheList) {
    const EditCase cases[] = {
        {"first scale, no list", "fanout_enter", {"127.0.0.1,4001", "1"}, kNoFile,
         {kCreating, kCopying, kInserted, kWritten}, 0, "127.0.0.1,4001 1\r\n"},
        {"second scale joins", "fanout_enter", {"COM2:9600,p,7,2,1", "2,D"}, nullptr,
         {kCreating, kCopying, kInserted, kWritten}, 0,
         "127.0.0.1,4001 1\r\nCOM2:9600,p,7,2,1 2\r\n"},
        {"listed scale takes a new link", "fanout_enter", {"127.0.0.1,4002", "1"}, nullptr,
         {kCreating, kCopying, kChanged, kWritten}, 0,
         "127.0.0.1,4002 1\r\nCOM2:9600,p,7,2,1 2\r\n"},
        {"more arguments than the full count", "fanout_leave", {"COM1", "2", "x", "y"}, nullptr,
         {kCreating, kCopying, kRemoved, kWritten}, 0, "127.0.0.1,4002 1\r\n"},
        {"leave a scale not listed", "fanout_leave", {"COM1", "9"}, nullptr,
         {kCreating, kCopying, kNotFound, kWritten}, 0, "127.0.0.1,4002 1\r\n"},
        {"third argument starts a new list", "fanout_enter", {"COM1:19200,n,8,M", "7", "x"}, nullptr,
         {kDeleted, kCreating, kCopying, kInserted, kWritten}, 0, "COM1:19200,n,8,M,0 7\r\n"},
        {"leave the only scale", "fanout_leave", {"COM1", "7"}, nullptr,
         {kCreating, kCopying, kRemoved, kEmpty}, 0, ""},
        {"too few arguments", "fanout_enter", {"COM1"}, "COM1 1\r\n", {kBadArguments}, kBadArgs,
         "COM1 1\r\n"},
        // The list is left alone when it does not read back whole, and when
        // it cannot be deleted first.
        {"enter into an unreadable list", "fanout_enter", {"COM3", "3"}, "COM1 1\r\nCOM2\r\n",
         {kCreating, kCopying, "[ERRO 14]*CONTEUDO DO ARQUIVO INVALIDO*", kEditFailed}, kBadData,
         "COM1 1\r\nCOM2\r\n"},
        {"leave from an unreadable list", "fanout_leave", {"COM1", "1"}, nullptr,
         {kCreating, kCopying, "[ERRO 14]*CONTEUDO DO ARQUIVO INVALIDO*", kEditFailed}, kBadData,
         "COM1 1\r\nCOM2\r\n"},
        // A Ctrl-Z ends the text: blanks and line ends may follow it, more
        // text may not (its scales would be lost by the edit).
        {"enter after an end mark", "fanout_enter", {"COM3", "3"}, "COM1 1\r\n\x1a\r\n \r\n",
         {kCreating, kCopying, kInserted, kWritten}, 0, "COM1 1\r\nCOM3:19200,n,8,1,0 3\r\n"},
        {"enter into a list with text after its end mark", "fanout_enter", {"COM3", "3"},
         "127.0.0.1,3001 1\r\n\x1a" "127.0.0.1,3002 2\r\n", {kCreating, kCopying, kContentError, kEditFailed},
         kBadData, "127.0.0.1,3001 1\r\n\x1a" "127.0.0.1,3002 2\r\n"},
        {"leave from a list with text after its end mark", "fanout_leave", {"COM1", "1"}, nullptr,
         {kCreating, kCopying, kContentError, kEditFailed}, kBadData,
         "127.0.0.1,3001 1\r\n\x1a" "127.0.0.1,3002 2\r\n"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before && c.before == std::string(kNoFile))
            ::unlink("BROAD.DAT");
        else if (c.before)
            dir.Write("BROAD.DAT", c.before);
        dir.Write("RUVIZ.DAT", "");
        PipedResult r = Run(c.program, c.args);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.output;
        EXPECT_EQ(RunReport(std::string(c.program) + ".exe", c.lines), dir.Read("RUVIZ.DAT"));
        EXPECT_EQ(c.after, Broad());
    }
}

TEST_F(FanoutList, RefusedArgumentsLeaveTheListAsItWas) {
    // The third argument deletes the list only when the run goes ahead; a
    // refused link or scale text leaves the file byte for byte.
    const char kList[] = "COM1 1\r\n\tcom2:9600 2";
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{"127.0.0.1,4001", "abc", "X"}, {kBadScaleText, kBadArguments}},
        {{"COM1", "12a", "X"}, {kBadScaleText, kBadArguments}},
        {{"COM1:4000,n,8,1", "3", "X"}, {"[ERRO 24]*BAUD ERRADO*", kBadArguments}},
        {{"COM1", "x", "new", "more"}, {kBadScaleText, kBadArguments}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        dir.Write("BROAD.DAT", kList);
        dir.Write("RUVIZ.DAT", "");
        PipedResult r = Run("fanout_enter", c.args);
        EXPECT_EQ(kBadArgs, r.exitCode) << r.output;
        EXPECT_EQ(RunReport("fanout_enter.exe", c.lines), dir.Read("RUVIZ.DAT"));
        EXPECT_EQ(kList, Broad());
    }
}

TEST_F(FanoutList, ListThatCannotBeReplacedIsNotEdited) {
    // The new list of a third argument cannot take the place of a folder:
    // the folder stays, and nothing is said to be deleted.
    ASSERT_EQ(0, ::mkdir("BROAD.DAT", 0755));
    dir.Write("BROAD.DAT/keep", "COM1 1\r\n");
    PipedResult r = Run("fanout_enter", {"COM3", "3", "x"});
    EXPECT_EQ(kBadData, r.exitCode) << r.output;
    EXPECT_EQ(RunReport("fanout_enter.exe", {kCreating, kCopying, kInserted, kWriteError}), dir.Read("RUVIZ.DAT"));
    EXPECT_EQ("COM1 1\r\n", dir.Read("BROAD.DAT/keep"));
    EXPECT_EQ(std::vector<std::string>{}, Leftovers());
}

TEST_F(FanoutList, RefusedNewListLeavesTheOldOne) {
    // With a third argument the list is replaced by the one scale, but a
    // scale that the list cannot hold is refused first: the old list stays
    // byte for byte, and nothing is said to be deleted.
    const char kList[] = "COM1 1\r\nCOM2 2\r\n";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"COM1:9600,n,8,1,9", "5,E", "X"}, "[ERRO 28]*PORTA OU CANAL ERRADO*"},
        {{"COM1\x1a:9600", "5", "X"}, "[ERRO 02]*CONEXAO NAO DISPONIVEL*"},
        {{"FT 12:9600,n,8,1", "5", "X"}, "[ERRO 02]*CONEXAO NAO DISPONIVEL*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        dir.Write("BROAD.DAT", kList);
        dir.Write("RUVIZ.DAT", "");
        PipedResult r = Run("fanout_enter", c.args);
        EXPECT_EQ(kBadArgs, r.exitCode) << r.output;
        EXPECT_EQ(RunReport("fanout_enter.exe", {kCreating, kCopying, c.message, kEditFailed}),
                  dir.Read("RUVIZ.DAT"));
        EXPECT_EQ(kList, Broad());
    }
}

TEST_F(FanoutList, ListThatCannotBeWrittenStaysAsItWas) {
    // Files may not grow at all (the report goes where the limit does not
    // apply), and the limit's signal has its default action as a shell
    // leaves it: the new list is never written, the run fails, and the old
    // list stays byte for byte with nothing left beside it.
    const char kList[] = "COM1 1\r\nCOM2 2\r\n";
    ASSERT_EQ(0, ::symlink("/dev/null", "RUVIZ.DAT"));
    auto run = [](std::vector<std::string> args) {
        std::vector<std::string> argv = {"/bin/sh", "-c", "trap - XFSZ; ulimit -f 0; exec \"$0\" \"$@\"",
                                         ToolPath("fanout_enter")};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunPiped(argv, "", true);
    };
    // A runtime that writes a file of its own before the program starts (the
    // thread sanitizer's) cannot start at all when files may not grow.
    if (run({"COM3"}).exitCode == 128 + SIGXFSZ)
        GTEST_SKIP() << "this build cannot start under a file-size limit of 0";
    const struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"new list", {"COM3", "3", "X"}},
        {"scale added", {"COM3", "3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.Write("BROAD.DAT", kList);
        PipedResult r = run(c.args);
        EXPECT_EQ(kBadData, r.exitCode) << r.output;
        EXPECT_EQ(kList, Broad());
        EXPECT_EQ(std::vector<std::string>{}, Leftovers());
    }
}

TEST_F(FanoutList, ValidationOnlyLeavesTheListAlone) {
    // Exactly two arguments, one refused: the 'M' or 'E' request is
    // validated, nothing is edited, and the verdict is the exit code.
    dir.Write("BROAD.DAT", "COM1 1\r\n");
    const struct {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {{{"COM1", "x"}, kBadScale}, {{"COM1:4000,n,8,1", "1"}, kBadArgs}};
    for (const char* program : {"fanout_leave", "fanout_enter"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(program) + " " + c.args[0] + " " + c.args[1]);
            dir.Write("RUVIZ.DAT", "");
            PipedResult r = Run(program, c.args);
            EXPECT_EQ(c.exitCode, r.exitCode);
            std::string report = dir.Read("RUVIZ.DAT");
            EXPECT_EQ(std::string::npos, report.find(kEdit)) << report;
            EXPECT_EQ("COM1 1\r\n", Broad());
        }
    }
}

TEST_F(FanoutList, EditsRunAtOneMomentAllLand) {
    // Each run reads the list and writes it back while the others wait for
    // it, so none of them writes over another's scale.
    constexpr int kRuns = 20;
    dir.Write("BROAD.DAT", "COM1 1\r\n");
    std::vector<std::vector<std::string>> programs;
    std::string wanted = "COM1 1\r\n";
    for (const auto& scale : ScalesToEnter(kRuns, wanted))
        programs.push_back({ToolPath("fanout_enter"), scale[0], scale[1]});
    RunAtOneMoment(programs);
    std::string list = Broad();
    EXPECT_EQ(SortedLines(wanted), SortedLines(list)) << list;
    EXPECT_EQ(0u, list.find("COM1 1\r\n"));
}

// The environment that stops a program just before its new list replaces
// BROAD.DAT, with the new list written beside it.
std::vector<std::string> PauseBeforeListReplaced() {
    return PreloadEnv(SCALE_FILE_FAULTS, {"PAUSE_RENAME_TO=BROAD.DAT"});
}

// The environment that stops a program once its new list is written beside
// BROAD.DAT, before it is synced and takes BROAD.DAT's place.
std::vector<std::string> PauseWithNewListBeside() { return PreloadEnv(SCALE_FILE_FAULTS, {"PAUSE_FSYNC_OF=.tmp"}); }

TEST_F(FanoutList, InterruptedEditLeavesNoTemporaryFile) {
    // The run is stopped where it holds its new list beside the old one, and
    // signalled there (0: only let go).
    const char kList[] = "COM1 1\r\n";
    for (int sig : {0, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        dir.Write("BROAD.DAT", kList);
        ChildProcess run;
        ASSERT_TRUE(run.Start({ToolPath("fanout_enter"), "COM2", "2"}, PauseWithNewListBeside()));
        ASSERT_TRUE(run.WaitStopped());
        std::string temp = "BROAD.DAT." + std::to_string(run.Pid()) + ".tmp";
        ASSERT_TRUE(dir.Exists(temp));
        EXPECT_EQ("COM1 1\r\nCOM2:19200,n,8,1,0 2\r\n", dir.Read(temp));
        if (sig) {
            EXPECT_TRUE(run.Signal(sig));
        }
        EXPECT_TRUE(run.Signal(SIGCONT));
        EXPECT_EQ(sig ? 128 + sig : 0, run.Wait());
        EXPECT_FALSE(dir.Exists(temp));
        EXPECT_EQ(sig ? kList : "COM1 1\r\nCOM2:19200,n,8,1,0 2\r\n", Broad());
    }
}

TEST_F(FanoutList, InterruptedMenuEditRestoresTheTerminalToo) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    // In the menus the terminal is in raw mode: the signal removes the new
    // list and then puts the terminal back as it ends the program.
    for (int sig : {SIGTERM, SIGQUIT}) {
        SCOPED_TRACE(sig);
        dir.Write("BROAD.DAT", "COM1 1\r\n");
        PtyProcess p;
        ASSERT_TRUE(StartEnterMenu(p, dir.Path(), PauseWithNewListBeside(), 4002, 5));
        ASSERT_TRUE(p.Send("b"));
        ASSERT_TRUE(p.WaitStopped());
        std::string temp = "BROAD.DAT." + std::to_string(p.Pid()) + ".tmp";
        ASSERT_TRUE(dir.Exists(temp));
        kill(p.Pid(), sig);
        kill(p.Pid(), SIGCONT);
        EXPECT_EQ(128 + sig, p.Wait());
        EXPECT_FALSE(dir.Exists(temp));
        EXPECT_EQ("COM1 1\r\n", Broad());
        struct termios t;
        ASSERT_TRUE(p.Settings(&t));
        EXPECT_TRUE((t.c_lflag & ICANON) && (t.c_lflag & ECHO));
    }
}

// The commands addressed to a scale ("E", "U0*1*", ...) and the data
// blocks that it took in the broadcast state, each in the order received.
void Taken(const SimScale& sim, std::vector<std::string>& commands, std::vector<std::string>& data) {
    commands.clear();
    data.clear();
    for (const SimFrame& f : sim.Frames()) {
        if (f.addressed && f.lead == SOH)
            commands.push_back(f.body);
        else if (f.addressed && f.lead == STX)
            data.push_back(f.body);
    }
}
std::vector<std::string> Data(const SimScale& sim) {
    std::vector<std::string> commands, data;
    Taken(sim, commands, data);
    return data;
}

TEST_F(FanoutList, IndexLoadReadsTheListTheEditorsWrote) {
    SimScale& a = Scale(11);
    SimScale& b = Scale(12, true);
    SimScale& c = Scale(13, true);
    EXPECT_EQ(0, ::symlink(b.PtyPath().c_str(), (comDir.Path() + "/COM3").c_str()));
    EXPECT_EQ(0, ::symlink(c.PtyPath().c_str(), (comDir.Path() + "/COM4").c_str()));
    dir.Write("plu.txt", "0001*abc\n0002*def\n");
    // The command line's scale is not listed: it joins the broadcast.
    const std::vector<std::string> load = {"COM4:19200,n,8,1", "13,E", "plu.txt", "0", "1"};

    EXPECT_EQ(0, Run("fanout_enter", {"127.0.0.1,1", "11"}).exitCode);
    EXPECT_EQ(0, Run("fanout_enter", {"COM3:19200,n,8,1", "12"}).exitCode);
    EXPECT_EQ(0, Run("fanout_enter", {LoopbackLink(a.Port()), "11"}).exitCode);  // its real port
    EXPECT_EQ(LoopbackLink(a.Port()) + " 11\r\nCOM3:19200,n,8,1,0 12\r\n", Broad());
    PipedResult r = Run("index_fanout", load);
    EXPECT_EQ(0, r.exitCode) << r.output << dir.Read("RUVIZ.DAT");
    for (SimScale* s : {&a, &b, &c}) {
        std::vector<std::string> commands, data;
        Taken(*s, commands, data);
        ASSERT_GE(commands.size(), 2u);
        EXPECT_EQ("E", commands.front());
        EXPECT_EQ("M", commands.back());
        EXPECT_EQ((std::vector<std::string>{"0001*abc0002*def"}), data);
    }

    // Taken out of the list, the scale gets nothing more.
    EXPECT_EQ(0, Run("fanout_leave", {"COM1", "11"}).exitCode);
    EXPECT_EQ("COM3:19200,n,8,1,0 12\r\n", Broad());
    dir.Write("plu.txt", "0009*xyz\n0002*def\n");
    r = Run("index_fanout", load);
    EXPECT_EQ(0, r.exitCode) << r.output << dir.Read("RUVIZ.DAT");
    EXPECT_EQ((std::vector<std::string>{"0001*abc0002*def"}), Data(a));
    for (SimScale* s : {&b, &c})
        EXPECT_EQ((std::vector<std::string>{"0001*abc0002*def", "0009*xyz0002*def"}), Data(*s));
}

const char kEnterScreen[] =
    "    Coloca a balanca em estado de BROADCAST\n"
    "    ---------------------------------------\n"
    " P. configura o Programa\n"
    " A. Apaga o arquivo de BROADCAST\n"
    " B. coloca a Balanca em BROADCAST\n"
    " E. Encerra o programa\n";

TEST_F(FanoutList, MenuSessionOfFanoutEnter) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    dir.Write("BROAD.DAT", "COM1 1\r\n");
    PtyProcess p;
    ASSERT_TRUE(p.Start({ToolPath("fanout_enter")}, {"LC_ALL=C"}, dir.Path()));
    ASSERT_TRUE(p.WaitFor("Item = "));
    EXPECT_NE(std::string::npos, p.Screen().find(kEnterScreen)) << p.Screen();
    auto step = [&p](const std::string& keys, const std::string& until = "Item = ") {
        return TypeKeys(p, keys, until);
    };
    // The link 127.0.0.1,4002 and scale 5.
    for (const char* keys : {"p", "n", "t", "x"})
        step(keys);
    step("i", "= ");
    step("127.0.0.1\r");
    step("a", "= ");
    step("4002\r");
    step("e");
    step("e");
    step("b", "= ");
    step("5\r");
    step("e");
    std::string shown = step("b");
    EXPECT_NE(std::string::npos, shown.find(kInserted + "\n" + kWritten + "\n")) << shown;
    EXPECT_EQ("COM1 1\r\n127.0.0.1,4002 5\r\n", Broad());
    shown = step("a");
    EXPECT_NE(std::string::npos, shown.find(kDeleted + "\n")) << shown;
    EXPECT_EQ(kNoFile, Broad());
    // The deleted list stays deleted: the next B starts a new one.
    step("B");
    EXPECT_EQ("127.0.0.1,4002 5\r\n", Broad());
    step("p");
    step("b", "= ");
    step("6\r");
    step("\x1b");
    shown = step("b");
    EXPECT_NE(std::string::npos, shown.find(kCreating)) << shown;  // the list as it stands now
    EXPECT_EQ("127.0.0.1,4002 5\r\n127.0.0.1,4002 6\r\n", Broad());
    step("e", "fanout_enter.exe\n");
    EXPECT_EQ(0, p.Wait());
    EXPECT_FALSE(dir.Exists("RUVIZ.DAT"));
}

TEST_F(FanoutList, MenuSessionOfFanoutLeave) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    dir.Write("BROAD.DAT", "COM1 1\r\nCOM2 2\r\n");
    PtyProcess p;
    ASSERT_TRUE(p.Start({ToolPath("fanout_leave")}, {"LC_ALL=C"}, dir.Path()));
    ASSERT_TRUE(p.WaitFor("Item = "));
    EXPECT_NE(std::string::npos, p.Screen().find("    Tira a balanca do estado de BROADCAST\n"
                                                 "    -------------------------------------\n"
                                                 " P. configura o Programa\n"
                                                 " B. tira a Balanca do estado BROADCAST\n"
                                                 " E. Encerra o programa\n"))
        << p.Screen();
    TypeKeys(p, "p");
    TypeKeys(p, "b", "= ");
    TypeKeys(p, "2\r");
    TypeKeys(p, "\x1b");
    // A is no option here: the key is ignored and B is the next one taken.
    ASSERT_TRUE(p.Send("a"));
    std::string shown = TypeKeys(p, "b");
    EXPECT_EQ(0u, shown.find("B\n")) << shown;
    EXPECT_NE(std::string::npos, shown.find(kRemoved + "\n" + kWritten + "\n")) << shown;
    EXPECT_EQ("COM1 1\r\n", Broad());
    TypeKeys(p, "e", "fanout_leave.exe\n");
    EXPECT_EQ(0, p.Wait());
}

TEST_F(FanoutList, LoadDuringANewListWaitsForIt) {
    // The run with a third argument is stopped where its new list is written
    // beside the old one, which stays whole meanwhile: a load started then
    // waits for the edit to end, and reads the new list.
    // Each scale on a link of its own: entries on one address share a link.
    SimScale& listed = Scale(11, true);
    SimScale& joining = Scale(12, true);
    SimScale& command = Scale(13);
    ASSERT_EQ(0, ::symlink(listed.PtyPath().c_str(), (comDir.Path() + "/COM3").c_str()));
    ASSERT_EQ(0, ::symlink(joining.PtyPath().c_str(), (comDir.Path() + "/COM4").c_str()));
    dir.Write("plu.txt", "0001*abc\n");
    const char kList[] = "COM3:19200,n,8,1,0 11\r\n";
    dir.Write("BROAD.DAT", kList);
    ChildProcess edit;
    ASSERT_TRUE(edit.Start({ToolPath("fanout_enter"), "COM4:19200,n,8,1", "12", "X"}, PauseBeforeListReplaced()));
    ASSERT_TRUE(edit.WaitStopped());
    ChildProcess load;
    ASSERT_TRUE(load.Start({ToolPath("index_fanout"), LoopbackLink(command.Port()), "13", "plu.txt", "0", "0"},
                           {"SCALE_COM_DIR=" + comDir.Path()}));
    EXPECT_TRUE(WaitsForALock(load.Pid()));
    EXPECT_EQ(kList, Broad());
    EXPECT_TRUE(edit.Signal(SIGCONT));
    EXPECT_EQ(0, edit.Wait());
    EXPECT_EQ(0, load.Wait());
    EXPECT_EQ("COM4:19200,n,8,1,0 12\r\n", Broad());
    EXPECT_EQ(0u, Data(listed).size());
    EXPECT_EQ(1u, Data(joining).size());
    EXPECT_EQ(1u, Data(command).size());
}

TEST_F(FanoutList, MenuEditsReadTheListAfresh) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    // Between the edits of a menu session another program edits the list:
    // every edit reads the list as it stands then, so none writes over it.
    // In the menus: the scale set to id, then B; what B showed.
    auto edit = [](PtyProcess& p, int id) {
        TypeKeys(p, "p");
        TypeKeys(p, "b", "= ");
        TypeKeys(p, std::to_string(id) + "\r");
        TypeKeys(p, "e");
        return TypeKeys(p, "b");
    };
    dir.Write("BROAD.DAT", "COM1 1\r\n");
    {
        PtyProcess p;
        ASSERT_TRUE(StartEnterMenu(p, dir.Path(), {}, 4002, 5));
        TypeKeys(p, "b");
        EXPECT_EQ("COM1 1\r\n127.0.0.1,4002 5\r\n", Broad());
        EXPECT_EQ(0, Run("fanout_enter", {"COM9", "9"}).exitCode);
        std::string shown = edit(p, 6);
        EXPECT_NE(std::string::npos, shown.find(kCopying + "\n" + kInserted + "\n" + kWritten + "\n")) << shown;
        EXPECT_EQ("COM1 1\r\n127.0.0.1,4002 5\r\nCOM9:19200,n,8,1,0 9\r\n127.0.0.1,4002 6\r\n", Broad());
        // A deletes the list; a scale entered after it is kept by the next B.
        TypeKeys(p, "a");
        EXPECT_EQ(kNoFile, Broad());
        EXPECT_EQ(0, Run("fanout_enter", {"COM7", "7"}).exitCode);
        TypeKeys(p, "b");
        EXPECT_EQ("COM7:19200,n,8,1,0 7\r\n127.0.0.1,4002 6\r\n", Broad());
        TypeKeys(p, "e", "fanout_enter.exe\n");
        EXPECT_EQ(0, p.Wait());
    }
    dir.Write("BROAD.DAT", "COM1 1\r\nCOM2 2\r\nCOM3 3\r\n");
    PtyProcess p;
    ASSERT_TRUE(p.Start({ToolPath("fanout_leave")}, {"LC_ALL=C"}, dir.Path()));
    ASSERT_TRUE(p.WaitFor("Item = "));
    edit(p, 2);
    EXPECT_EQ("COM1 1\r\nCOM3 3\r\n", Broad());
    EXPECT_EQ(0, Run("fanout_enter", {"COM9", "9"}).exitCode);
    edit(p, 3);
    EXPECT_EQ("COM1 1\r\nCOM9:19200,n,8,1,0 9\r\n", Broad());
    TypeKeys(p, "e", "fanout_leave.exe\n");
    EXPECT_EQ(0, p.Wait());
}

// What stands at BROAD.DAT: "none", "folder", "link to <target>" or
// "file <bytes>".
std::string ListEntry() {
    struct stat st;
    if (::lstat("BROAD.DAT", &st) != 0)
        return "none";
    if (S_ISDIR(st.st_mode))
        return "folder";
    if (S_ISLNK(st.st_mode)) {
        char target[256];
        ssize_t n = ::readlink("BROAD.DAT", target, sizeof target);
        return "link to " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    FILE* f = std::fopen("BROAD.DAT", "rb");
    std::string bytes;
    if (f) {
        for (int c; (c = std::fgetc(f)) != EOF;)
            bytes += static_cast<char>(c);
        std::fclose(f);
    }
    return "file " + bytes;
}

TEST_F(FanoutList, ListThatCannotBeOpenedIsLeftAlone) {
    // Only a list that is not there at all is an empty one. One that is
    // there but cannot be opened or read is refused by both editors, and
    // stays as it is.
    const struct {
        const char* what;
        int (*make)();
        bool needsUser;  // permissions do not hold for root
    } cases[] = {
        {"a folder", [] { return ::mkdir("BROAD.DAT", 0755); }, false},
        {"a dangling link", [] { return ::symlink("absent/list", "BROAD.DAT"); }, false},
        {"a link loop", [] { return ::symlink("BROAD.DAT", "BROAD.DAT"); }, false},
        {"no read permission",
         [] {
             FILE* f = std::fopen("BROAD.DAT", "wb");
             return f && std::fputs("COM1 1\r\n", f) >= 0 && std::fclose(f) == 0 ? ::chmod("BROAD.DAT", 0) : -1;
         },
         true},
    };
    const struct {
        const char* program;
        std::vector<std::string> args;
        bool readsTheList;  // X makes a new list whatever the old one held
    } runs[] = {{"fanout_enter", {"COM3", "3"}, true},
                {"fanout_leave", {"COM1", "1"}, true},
                {"fanout_enter", {"COM3", "3", "X"}, false}};
    for (const auto& c : cases) {
        if (c.needsUser && ::geteuid() == 0)
            continue;
        for (const auto& run : runs) {
            // A link that leads to no file is refused by X too: nothing is
            // made where it leads.
            if (!run.readsTheList && std::string(c.what).find("link") == std::string::npos)
                continue;
            SCOPED_TRACE(std::string(c.what) + ", " + run.program);
            std::remove("BROAD.DAT");
            ASSERT_EQ(0, c.make());
            std::string before = ListEntry();
            dir.Write("RUVIZ.DAT", "");
            PipedResult r = Run(run.program, run.args);
            EXPECT_EQ(kBadData, r.exitCode) << r.output;
            EXPECT_EQ(RunReport(std::string(run.program) + ".exe", {kCreating, kCopying, kOpenError, kEditFailed}),
                      dir.Read("RUVIZ.DAT"));
            EXPECT_EQ(before, ListEntry());
            EXPECT_FALSE(dir.Exists("absent"));
        }
        ::chmod("BROAD.DAT", 0644);
    }
}

TEST_F(FanoutList, ALockFileLinkIsLeftAlone) {
    // An older run's lock file name beside the list, here a link that leads
    // elsewhere, is no part of an edit: the edits go through, the link
    // stays, and nothing is made or changed where it leads.
    TempDir elsewhere;
    const std::string target = elsewhere.File("lock");
    const struct {
        const char* program;
        std::vector<std::string> args;
        const char* after;
    } runs[] = {{"fanout_enter", {"COM3", "3"}, "COM1 1\r\nCOM3:19200,n,8,1,0 3\r\n"},
                {"fanout_enter", {"COM3", "3", "X"}, "COM3:19200,n,8,1,0 3\r\n"},
                {"fanout_leave", {"COM1", "1"}, ""}};
    ASSERT_EQ(0, ::symlink(target.c_str(), "BROAD.DAT.lock"));
    for (bool dangling : {true, false}) {
        if (!dangling)
            elsewhere.Write("lock", "keep");
        for (const auto& run : runs) {
            SCOPED_TRACE(std::string(run.program) + (dangling ? ", dangling link" : ", link to a file"));
            dir.Write("BROAD.DAT", "COM1 1\r\n");
            PipedResult r = Run(run.program, run.args);
            EXPECT_EQ(0, r.exitCode) << r.output;
            EXPECT_EQ(run.after, Broad());
            char text[4096];
            ssize_t n = ::readlink("BROAD.DAT.lock", text, sizeof text);
            EXPECT_EQ(target, std::string(text, n > 0 ? static_cast<size_t>(n) : 0));
            if (dangling) {
                EXPECT_FALSE(elsewhere.Exists("lock"));
            } else {
                EXPECT_EQ("keep", elsewhere.Read("lock"));
            }
        }
    }
}

TEST_F(FanoutList, IgnoredSignalsStayIgnoredDuringAnEdit) {
    // Started as under nohup, or in the background by a shell: the signals
    // that the caller ignores do not end the run while it holds its new list
    // beside the old one; it finishes the edit.
    dir.Write("BROAD.DAT", "COM1 1\r\n");
    ChildProcess run;
    ASSERT_TRUE(run.Start({"/bin/sh", "-c", "trap '' INT QUIT HUP TERM; exec \"$0\" \"$@\"",
                           ToolPath("fanout_enter"), "COM2", "2"},
                          PauseBeforeListReplaced()));
    ASSERT_TRUE(run.WaitStopped());
    std::string temp = "BROAD.DAT." + std::to_string(run.Pid()) + ".tmp";
    ASSERT_TRUE(dir.Exists(temp));
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM})
        EXPECT_TRUE(run.Signal(sig));
    EXPECT_TRUE(run.Signal(SIGCONT));
    EXPECT_EQ(0, run.Wait());
    EXPECT_FALSE(dir.Exists(temp));
    EXPECT_EQ("COM1 1\r\nCOM2:19200,n,8,1,0 2\r\n", Broad());
}

TEST_F(FanoutList, RemovalsAndAdditionsAtOneMomentAllLand) {
    // Scales taken out and scales put in by runs of both programs released
    // at one moment: each edit waits for the others, so the list ends with
    // exactly the scales that were kept and those that were added.
    constexpr int kListed = 24;
    constexpr int kRemoved = 16;
    constexpr int kAdded = 16;
    std::string list, wanted;
    std::vector<std::vector<std::string>> programs;
    for (int i = 0; i < kListed; ++i) {
        std::string line = LoopbackLink(6000 + i) + " " + std::to_string(200 + i) + "\r\n";
        list += line;
        if (i < kRemoved)
            programs.push_back({ToolPath("fanout_leave"), "COM1", std::to_string(200 + i)});
        else
            wanted += line;
    }
    for (int i = 0; i < kAdded; ++i) {
        std::string link = LoopbackLink(7000 + i);
        std::string scale = std::to_string(300 + i);
        wanted += link + " " + scale + "\r\n";
        programs.push_back({ToolPath("fanout_enter"), link, scale});
    }
    dir.Write("BROAD.DAT", list);
    RunAtOneMoment(programs);
    std::string after = Broad();
    EXPECT_EQ(SortedLines(wanted), SortedLines(after)) << after;
}

}  // namespace
