// firmware_read, password_read and condition_read as processes against the
// simulated scale: the query each sends, its reply logged as it came, the
// argument outcomes, a platform D scale on a serial port, and a menu session
// that shows the reply on the console.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ShellLimit.h"
#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "protocol/ControlBytes.h"

namespace {

class ReadTools : public ::testing::Test {
protected:
    void SetUp() override {
        dir.ChangeTo();
        sim.SetScaleId(7);
        ASSERT_TRUE(sim.ListenTcp());
        ASSERT_TRUE(sim.Start());
        link = LoopbackLink(sim.Port());
    }
    TempDir dir;
    SimScale sim;
    std::string link;
};

TEST_F(ReadTools, EachQueryLogsItsReplyOnALineOfItsOwn) {
    sim.SetReply('V', {"EPROM 3.21"});
    sim.SetReply('s', {"123456"});
    sim.SetReply('S', {"S0012 OK"});
    struct Case {
        const char* program;
        char letter;
        const char* line;
    } cases[] = {
        {"firmware_read", 'V', "[V000000]EPROM 3.21"},
        {"password_read", 's', "[s000000]123456"},
        {"condition_read", 'S', "[S000000]S0012 OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        dir.Write("RUVIZ.DAT", "");
        sim.ClearFrames();
        PipedResult r = RunTool(c.program, {link, "7"});
        EXPECT_EQ(0, r.exitCode) << r.output;
        std::vector<SimFrame> frames = sim.Frames();
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ(c.letter, frames[0].Letter());
        EXPECT_EQ("000007", frames[0].id);
        EXPECT_EQ(RunReport(std::string(c.program) + ".exe", {c.line, "[OK     ]*COMANDO ENVIADO*"}),
                  dir.Read("RUVIZ.DAT"));
    }
}

TEST_F(ReadTools, ReplyBytesAreWrittenUnchanged) {
    // Line ends inside a reply are not taken out, so one reply can span
    // several lines (the result file is a text file: each LF is stored as
    // CR LF); an empty reply leaves the prefix alone.
    const struct {
        std::string reply;
        std::string line;
    } cases[] = {
        {"linha 1\r\nlinha 2\nfim", "[S000000]linha 1\r\r\nlinha 2\r\nfim"},
        {"", "[S000000]"},
    };
    for (const auto& c : cases) {
        sim.SetReply('S', {c.reply});
        dir.Write("RUVIZ.DAT", "");
        PipedResult r = RunTool("condition_read", {link, "7"});
        EXPECT_EQ(0, r.exitCode) << r.output;
        EXPECT_EQ(RunReport("condition_read.exe", {c.line, "[OK     ]*COMANDO ENVIADO*"}),
                  dir.Read("RUVIZ.DAT"));
    }
}

TEST_F(ReadTools, ArgumentOutcomes) {
    sim.SetReply('V', {"EPROM 3.21"});
    const ReportCase cases[] = {
        {"extra arguments ignored",
         {link, "7", "extra", "more"},
         {"[V000000]EPROM 3.21", "[OK     ]*COMANDO ENVIADO*"},
         0},
        // The scale text's parser names the fault, then the validation.
        {"full count, scale refused",
         {link, "x"},
         {"[ERRO 03]*No. BALANCA INVALIDO*", "[ERRO 03]*No. BALANCA INVALIDO*"},
         248},
        {"too few", {link}, {"[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"}, 238},
        {"more than the full count, one refused",
         {link, "x", "extra"},
         {"[ERRO 03]*No. BALANCA INVALIDO*", "[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"},
         238},
    };
    CheckReportCases(dir, "firmware_read", "firmware_read.exe", cases);
    EXPECT_EQ(1, sim.CountFrames(SOH, 'V'));  // the first case alone was run
}

// The reply is what these programs are run for: when its line cannot be
// written, the run fails, and standard error says why. Here a file-size limit
// leaves room for the shorter lines but not for the reply's, which is taken
// out again; it and the lines after it are shown on standard error, and the
// file keeps the lines before it. (A report file that cannot be written at
// all: ReportFileRuns.AReportFileThatCannotBeWrittenIsSaidOnce.)
TEST_F(ReadTools, AReplyLineThatDoesNotFitFailsTheRun) {
    const long limit = ShellFileLimit(1);
    ASSERT_GE(limit, 512);
    const struct {
        const char* program;
        char letter;
    } cases[] = {{"firmware_read", 'V'}, {"password_read", 's'}, {"condition_read", 'S'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string reply(limit - 60, 'r');
        sim.SetReply(c.letter, {reply});
        dir.Write("RUVIZ.DAT", "");
        PipedResult r = RunUnderShellLimit(1, ToolPath(c.program), {link, "7"});
        EXPECT_EQ(237, r.exitCode);  // BAD_DATA
        const std::string fileName = std::string(c.program) + ".exe";
        EXPECT_EQ(std::string("[ERRO 13]*ERRO GRAVANDO ARQUIVO* RUVIZ.DAT: ") + std::strerror(EFBIG) + "\n[" +
                      c.letter + "000000]" + reply + "\n[ERRO 13]*ERRO GRAVANDO ARQUIVO*\n[FINAL  ] Encerrando " +
                      fileName + "\n",
                  r.output);
        EXPECT_EQ(kRunStartLine + "\r\n[INICIO ] " + fileName + " - ver 2.307  (WIN32)\r\n", dir.Read("RUVIZ.DAT"));
    }
}

TEST_F(ReadTools, PasswordReadRefusesPlatformD) {
    // Platform D has no password query: nothing is sent.
    PipedResult r = RunTool("password_read", {link, "7,D"});
    EXPECT_EQ(240, r.exitCode);
    EXPECT_EQ(RunReport("password_read.exe", {"[ERRO 80]*COMANDO INVALIDO*",
                                              "[ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-16*"}),
              dir.Read("RUVIZ.DAT"));
    EXPECT_EQ(0u, sim.FrameCount());
}

TEST_F(ReadTools, TheTraceKeepsThePasswordOut) {
    // The password belongs in the report, which is password_read's job, and
    // not in the trace of the bytes read; other replies are traced as read.
    sim.SetReply('s', {"SEGREDO42"});
    sim.SetReply('V', {"EPROM 3.21"});
    dir.Write("LogBuffer.txt", "");
    PipedResult r = RunTool("password_read", {link, "7"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(RunReport("password_read.exe", {"[s000000]SEGREDO42", "[OK     ]*COMANDO ENVIADO*"}),
              dir.Read("RUVIZ.DAT"));
    // The reply block is traced byte by byte as read, its data bytes as '*':
    // lead byte, sequence number, ETX, check bytes and the trailing byte stay.
    std::string trace = dir.Read("LogBuffer.txt");
    const std::string reply = SimPlatE::Frame(STX, 0, "SEGREDO42");
    std::vector<std::string> rx = TraceRecords(trace, "RX");
    ASSERT_EQ(reply.size(), rx.size()) << trace;
    std::string read;
    for (const std::string& record : rx)
        read += record;
    EXPECT_EQ("STX0*" + std::string(9, '*') + "ETX" + RxShown(reply.substr(reply.size() - 3)), read);
    // The query itself is traced as sent.
    EXPECT_EQ(1u, TraceRecords(trace, "TX").size());
    EXPECT_NE(std::string::npos, TraceRecords(trace, "TX")[0].find("\x01" "000007\x02" "0*s\x03")) << trace;

    dir.Write("LogBuffer.txt", "");
    r = RunTool("firmware_read", {link, "7"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    trace = dir.Read("LogBuffer.txt");
    for (const char* piece : {"E\r\n", "P\r\n", "3\r\n"})
        EXPECT_NE(std::string::npos, trace.find(std::string(" - RX:") + piece)) << trace;
}

TEST_F(ReadTools, PlatformDLogsEveryBlockWithItsNumber) {
    SimScale d(SimPlatform::D);
    d.SetScaleId(9);
    ASSERT_TRUE(d.OpenPty());
    ASSERT_TRUE(d.Start());
    d.SetReply('V', {"D-EPROM", "REV B"});
    TempDir comDir;
    ASSERT_EQ(0, symlink(d.PtyPath().c_str(), comDir.File("COM2").c_str()));
    PipedResult r = RunTool("firmware_read", {"COM2:9600,n,8,1", "9,D"}, {"SCALE_COM_DIR=" + comDir.Path()});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(1, d.CountFrames(SOH, 'V'));
    EXPECT_EQ(RunReport("firmware_read.exe",
                        {"[V000000]D-EPROM", "[V000001]REV B", "[OK     ]*COMANDO ENVIADO*"}),
              dir.Read("RUVIZ.DAT"));
}

TEST_F(ReadTools, MenuShowsTheReplyOnTheConsole) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    // A reply longer than a console line is cut after 79 characters, each
    // piece after the prefix; nothing goes to RUVIZ.DAT.
    std::string reply;
    for (int i = 0; i < 100; ++i)
        reply += static_cast<char>('a' + i % 26);
    sim.SetReply('V', {reply});
    PtyProcess p;
    ASSERT_TRUE(p.Start({ToolPath("firmware_read")}, {"LC_ALL=C"}, dir.Path()));
    ASSERT_TRUE(p.WaitFor("Item = "));
    EXPECT_NE(std::string::npos,
              p.Screen().find("\n    Le a versao da EPROM de uma balanca\n    " + std::string(35, '-') +
                              "\n P. configura o Programa\n B. le a versao da EPROM da Balanca\n"
                              " E. Encerra o programa\n\nItem = "))
        << p.Screen();
    // The link and scale menu, with no options of the program's own.
    std::string line = TypeKeys(p, "p");
    EXPECT_EQ(std::string::npos, line.find(" I. ")) << line;
    SetLoopbackScale(p, sim.Port(), 7);
    TypeKeys(p, "e");
    std::string run = TypeKeys(p, "b");
    EXPECT_NE(std::string::npos, run.find("[V000000]" + reply.substr(0, 70) + "\n[V000000]" + reply.substr(70, 30) +
                                          "\n"))
        << run;
    EXPECT_NE(std::string::npos, run.find("[OK     ]*COMANDO ENVIADO*")) << run;
    TypeKeys(p, "e", "firmware_read.exe\n");
    EXPECT_EQ(0, p.Wait());
    EXPECT_FALSE(dir.Exists("RUVIZ.DAT"));
}

}  // namespace

// Keys fed through a pipe are taken byte by byte: an Esc is the Esc key
// whatever follows it, never the start of an Alt+key, so that "p", Esc, "b"
// leaves the link menu and runs B, and an Esc first ends the program before
// the keys after it are read.
TEST(ReadToolsPiped, AnEscIsAKeyOfItsOwn) {
    TempDir dir;
    dir.ChangeTo();
    struct Case {
        const char* keys;
        const char* chosen;  // the options chosen, in order
        bool ran;            // B ran (with no link: the connection fails)
    } cases[] = {
        {"p\x1b" "b", "PEBE", true},
        {"\x1b" "pb", "E", false},
        {"b\x1b" "b", "BE", true},
        {"\x1b" "[Ab", "E", false},  // not the up arrow either
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.keys)));
        PipedResult r = RunPiped({ToolPath("condition_read")}, c.keys, false, {"LC_ALL=C"});
        EXPECT_EQ(c.ran ? 254 : 0, r.exitCode);
        std::string chosen;
        for (size_t at = 0; (at = r.output.find("Item = ", at)) != std::string::npos; at += 7)
            if (at + 7 < r.output.size())
                chosen += r.output[at + 7];
        EXPECT_EQ(c.chosen, chosen) << r.output;
        EXPECT_EQ(c.ran, r.output.find("[ERRO 02]*CONEXAO NAO DISPONIVEL*") != std::string::npos) << r.output;
        EXPECT_FALSE(dir.Exists("RUVIZ.DAT"));
    }
}
