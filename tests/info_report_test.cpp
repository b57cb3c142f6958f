// The report: result file bytes, console bytes, message table, reply block
// prefixes and the mapping of run results to report lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Preload.h"
#include "ResultFile.h"
#include "ShellLimit.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "run/CInfo.h"
#include "run/CRequest.h"

namespace {

// Console output of a CInfo captured in memory.
class ConsoleCapture {
public:
    explicit ConsoleCapture(CInfo& info, int utf8) : info(info) {
        stream = open_memstream(&buffer, &size);
        info.SetConsole(stream, utf8);
    }
    ~ConsoleCapture() {
        info.SetConsole(nullptr);
        std::fclose(stream);
        std::free(buffer);
    }
    std::string Text() {
        std::fflush(stream);
        return std::string(buffer, size);
    }

private:
    CInfo& info;
    FILE* stream = nullptr;
    char* buffer = nullptr;
    size_t size = 0;
};

class ReportFileTest : public ::testing::Test {
protected:
    void SetUp() override { dir.ChangeTo(); }
    std::string Ruviz() { return dir.Read("RUVIZ.DAT"); }
    TempDir dir;
};

const std::string kDashes(79, '-');

}  // namespace

TEST_F(ReportFileTest, StartAndEndLinesOfACommandLineRun) {
    CInfo info;
    EXPECT_EQ(info.SetMode(REPORT_FILE), REPORT_UNSET);
    info.Begin("index_fanout.exe");
    info.Report(MSG_LOAD_DONE);
    info.End("index_fanout.exe");
    EXPECT_EQ(Ruviz(), kRunStartLine + "\r\n" +
                           "[INICIO ] index_fanout.exe - ver 2.307  (WIN32)\r\n"
                           "[OK     ]*CARGA TERMINADA COM SUCESSO*\r\n"
                           "[FINAL  ] Encerrando index_fanout.exe\r\n");
    info.Begin("scale_setup.exe", 2, 309);
    EXPECT_NE(Ruviz().find("[INICIO ] scale_setup.exe - ver 2.309  (WIN32)\r\n"), std::string::npos);
}

TEST_F(ReportFileTest, LinesAreAppendedToWhatIsThere) {
    dir.Write("RUVIZ.DAT", "older run\r\n");
    CInfo info;
    info.SetMode(REPORT_FILE);
    info.Report(MSG_BAD_ARGUMENTS);
    EXPECT_EQ(Ruviz(), "older run\r\n[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*\r\n");
}

TEST_F(ReportFileTest, MessageTableBytes) {
    CInfo info;  // mode unset: lines go to the result file
    for (int code = 0; code < MSG_COUNT; ++code) {
        ASSERT_NE(MessageText(code), nullptr) << code;
        info.Report(code);
    }
    info.Report(-1);
    info.Report(MSG_COUNT);
    EXPECT_EQ(MessageText(-1), nullptr);
    EXPECT_EQ(MessageText(MSG_COUNT), nullptr);
    std::string all = Ruviz();
    size_t lines = 0;
    for (size_t at = all.find("\r\n"); at != std::string::npos; at = all.find("\r\n", at + 2))
        ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(MSG_COUNT));
    EXPECT_NE(all.find("[ERRO 29]*INFO DA BALAN\xC7" "A ERRADA*\r\n"), std::string::npos);
    EXPECT_NE(all.find("[ERRO 58]*Indice invalido*\r\n"), std::string::npos);
    EXPECT_NE(all.find("[ERRO 22]*MOEDA FORA DO RANGE*\r\n"), std::string::npos);
    EXPECT_EQ(std::string(MessageText(MSG_RECEIVE_ACK)), "[ERRO 81]*ERRO RECEBENDO A CONFIRMACAO*");
}

TEST_F(ReportFileTest, ModeChanges) {
    CInfo info;
    EXPECT_EQ(info.SetMode(REPORT_CONSOLE), REPORT_UNSET);
    EXPECT_EQ(info.SetMode(REPORT_FILE), REPORT_CONSOLE);
    EXPECT_EQ(info.SetMode(REPORT_CLOSED), 4);
    EXPECT_EQ(info.SetMode(0), 4);
    EXPECT_EQ(info.Mode(), REPORT_FILE);
}

TEST_F(ReportFileTest, ConsoleOnlyLinesStayOutOfTheFile) {
    CInfo info;
    info.SetMode(REPORT_FILE);
    info.Phase("a");
    info.Ok("b");
    info.Warn("c");
    info.ConsoleLine("d");
    EXPECT_FALSE(dir.Exists("RUVIZ.DAT"));
    EXPECT_EQ(info.phase, 0);
}

TEST_F(ReportFileTest, ReplyBlocksInTheFile) {
    CInfo info;
    info.SetMode(REPORT_FILE);
    CEnqReq enq;
    info.LogReply(&enq);  // empty block: the prefix alone
    const char reply[] = "A1\nB2";
    enq.SetData(reply, 5);
    enq.blockNumber = 12;
    info.LogReply(&enq);
    CRequest version('V');
    version.SetData("x", 1);
    version.blockNumber = -3;
    info.LogReply(&version);
    info.LogReply(nullptr);
    EXPECT_EQ(Ruviz(), "[ 000000]\r\n[ 000012]A1\r\nB2\r\n[V-00003]x\r\n");
}

TEST(ReportPrefix, Formats) {
    CInfo info;
    struct Case {
        char command;
        int32_t block;
        const char* prefix;
    } cases[] = {
        {CMD_ENQ, 1, "[ 000001]"},  {'V', 0, "[V000000]"},          {'V', 999999, "[V999999]"},
        {'V', 1234567, "[V999999]"}, {'s', -3, "[s-00003]"},         {'S', -123456, "[S-99999]"},
        {'V', INT32_MIN, "[V-99999]"}, {0x7F, 5, "[ 000005]"},
    };
    for (const Case& c : cases) {
        CRequest r(c.command);
        r.blockNumber = c.block;
        char buffer[32];
        info.FormatPrefix(buffer, &r);
        EXPECT_STREQ(buffer, c.prefix) << c.block;
    }
    char buffer[8] = "junk";
    info.FormatPrefix(buffer, nullptr);
    EXPECT_STREQ(buffer, "");
    info.FormatPrefix(nullptr, nullptr);  // nothing to write into
}

TEST(ReportConsole, CharacterTableExceptions) {
    struct Case {
        uint8_t in, out;
    } cases[] = {
        {0xC7, 0x80}, {0x0D, 0xFE}, {0xFE, 0xE8}, {0xDE, 0xE7}, {0x04, 0x03}, {0xA6, '|'},
        {0xB8, ','},  {0xBA, 0xF8}, {0x00, 0xFE}, {0x01, 0xFE}, {0x09, 0xFE}, {0x0A, 0xFE},
        {0x1A, 0xFE}, {0x1F, 0xFE}, {0x80, 0xFE}, {0x9F, 0xFE}, {0xA0, 0xFE}, {0x02, 0x02},
        {0x05, 0x05}, {0x10, 0x10}, {0x19, 0x19}, {0x7F, 0x7F}, {0xE7, 0x87}, {0xE3, 0xC6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConsoleCharTable[c.in], c.out) << std::hex << int(c.in);
    for (int b = 0x20; b < 0x7F; ++b)
        EXPECT_EQ(ConsoleCharTable[b], b);
}

TEST(ReportConsole, RawBytesOnAByteTerminal) {
    CInfo info;
    info.SetMode(REPORT_CONSOLE);
    ConsoleCapture out(info, 0);
    const char text[] = "A\xC7\r\xFE";
    info.WriteConsole(text, 0, 1);
    info.WriteConsole(nullptr, 0, 1);
    info.WriteConsole("AB", 1, 0);
    EXPECT_EQ(out.Text(), std::string("A\x80\xFE\xE8\r\n\r\nA"));
}

// On a UTF-8 terminal every Latin-1 character of the text shows as itself
// (the table and code page 850 agree), apart from the table's exceptions.
TEST(ReportConsole, Utf8TerminalShowsTheCharacters) {
    CInfo info;
    info.SetMode(REPORT_CONSOLE);
    for (int b = 0xA1; b <= 0xFF; ++b) {
        if (b == 0xA6 || b == 0xB8 || b == 0xBA || b == 0xDE || b == 0xFE)
            continue;
        ConsoleCapture out(info, 1);
        char text[2] = {static_cast<char>(b), 0};
        info.WriteConsole(text, 1, 0);
        std::string shown = out.Text();
        ASSERT_EQ(shown.size(), 2u) << b;
        int code = ((shown[0] & 0x1F) << 6) | (shown[1] & 0x3F);
        EXPECT_EQ(code, b);
    }
}

TEST(ReportConsole, Utf8TerminalNeverGetsRawControlBytes) {
    CInfo info;
    info.SetMode(REPORT_CONSOLE);
    ConsoleCapture out(info, 1);
    info.Report(MSG_BAD_SCALE_INFO);
    std::string bytes;
    for (int b = 0; b < 0x20; ++b)
        bytes += static_cast<char>(b);
    info.WriteConsole(bytes.data(), static_cast<int>(bytes.size()), 1);
    std::string shown = out.Text();
    const std::string line = "[ERRO 29]*INFO DA BALAN\xC3\x87" "A ERRADA*\r\n";
    ASSERT_EQ(shown.substr(0, line.size()), line);
    std::string controls = shown.substr(line.size(), shown.size() - line.size() - 2);
    for (char c : controls)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << int(c);
    // 0x03 and 0x04 show as a heart, 0x10 as a right pointer, the rest as a square.
    EXPECT_NE(controls.find("\xE2\x99\xA5\xE2\x99\xA5"), std::string::npos);
    EXPECT_NE(controls.find("\xE2\x96\xBA"), std::string::npos);
    EXPECT_NE(controls.find("\xE2\x96\xA0"), std::string::npos);
    EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n");
}

TEST(ReportConsole, LinesPhasesAndBanner) {
    CInfo info;
    info.SetMode(REPORT_CONSOLE);
    ConsoleCapture out(info, 0);
    info.Begin("index_fanout.exe");
    info.Ok("Nome do arquivo mantido");
    info.Warn("Arquivo inexistente");
    info.ConsoleLine("[TX     ]*max=0, min=0, tot=0 (bytes)*");
    info.End("index_fanout.exe");
    EXPECT_EQ(out.Text(), kDashes + "\r\nindex_fanout - ver 2.307\r\n" + kDashes +
                              "\r\n"
                              "[OK     ]*Nome do arquivo mantido*\n"
                              "[AVISO  ]*Arquivo inexistente*\n"
                              "[TX     ]*max=0, min=0, tot=0 (bytes)*\r\n"
                              "Encerrando index_fanout.exe\r\n");
}

// Phases, notes and warnings are plain Windows-1252 text, like the menus'.
TEST(ReportConsole, PlainLinesSkipTheCharacterTable) {
    CInfo info;
    info.SetMode(REPORT_CONSOLE);
    {
        ConsoleCapture out(info, 0);
        info.Ok("BALAN\xC7" "A");
        EXPECT_EQ(out.Text(), "[OK     ]*BALAN\xC7" "A*\n");
    }
    ConsoleCapture out(info, 1);
    info.Warn("BALAN\xC7" "A");
    EXPECT_EQ(out.Text(), "[AVISO  ]*BALAN\xC3\x87" "A*\n");
}

TEST(ReportConsole, PhaseCounterWraps) {
    CInfo info;
    info.SetMode(REPORT_CONSOLE);
    ConsoleCapture out(info, 0);
    for (int i = 0; i < 101; ++i)
        info.Phase("x");
    std::string text = out.Text();
    EXPECT_EQ(text.substr(0, 14), "[FASE 00]*x*\n[");
    EXPECT_NE(text.find("[FASE 99]*x*\n[FASE 00]*x*\n"), std::string::npos);
    EXPECT_EQ(info.phase, 1);
}

TEST(ReportConsole, ShowDataCutsLinesAt79) {
    CInfo info;
    info.SetMode(REPORT_CONSOLE);
    ConsoleCapture out(info, 0);
    CRequest r('V');
    r.blockNumber = 7;
    for (int i = 0; i < 150; ++i)
        r.AppendData(static_cast<uint8_t>('a' + i % 26));
    info.ShowData(&r);
    std::string text = out.Text();
    std::string expected;
    for (int at = 0; at < 150; at += 70) {
        int n = 150 - at < 70 ? 150 - at : 70;
        expected += "[V000007]" + std::string(reinterpret_cast<const char*>(r.data.Read()) + at, n) + "\r\n";
    }
    EXPECT_EQ(text, expected);
}

TEST(ReportConsole, ShortAndEmptyBlocks) {
    CInfo info;
    info.SetMode(REPORT_CONSOLE);
    ConsoleCapture out(info, 0);
    CEnqReq enq;
    info.LogReply(&enq);
    enq.SetData("OK\t", 3);
    enq.blockNumber = 2;
    info.LogReply(&enq);
    EXPECT_EQ(out.Text(), "[ 000000]\r\n[ 000002]OK\xFE\r\n");
}

// Every result code crossed with the command letters of each group.
TEST(ReportResultTable, MessagesByResultAndLetter) {
    struct Group {
        const char* letters;
        int success;
    } groups[] = {
        {"\x05" "EMSVXcs", MSG_COMMAND_SENT}, {"A", MSG_RECIPES_CLEARED},
        {"B", MSG_STAMP_SET},                 {"CHIKOQUYefnr", MSG_LOAD_DONE},
        {"DFGLNRd", MSG_UNLOAD_DONE},         {"J", MSG_CURRENCY_LOADED},
        {"P", MSG_SCALE_CONFIGURED},          {"T", MSG_TOTALS_CLEARED},
        {"W", MSG_CLOCK_SET},                 {"Zz", MSG_INDICES_CLEARED},
    };
    struct Failure {
        int result;
        int message;
    } failures[] = {
        {BAD_CON, MSG_NO_CONNECTION},      {BAD_BAUD, MSG_BAD_BAUD},
        {BAD_PARITY, MSG_BAD_PARITY},      {BAD_DATABIT, MSG_BAD_DATABITS},
        {BAD_STOPBIT, MSG_BAD_STOPBITS},   {BAD_CHANNEL, MSG_BAD_PORT},
        {BAD_SCALE, MSG_BAD_SCALE},        {BAD_DATE, MSG_BAD_DATE},
        {BAD_HOUR, MSG_BAD_TIME},          {BAD_INIIDX, MSG_NO_FIRST_INDEX},
        {BAD_ENDIDX, MSG_NO_LAST_INDEX},   {BAD_RANGE, MSG_FIRST_AFTER_LAST},
        {BAD_COMMAND, MSG_BAD_COMMAND},    {BAD_REQUEST, MSG_SEND_COMMAND},
        {BAD_STATE, MSG_SEND_COMMAND},     {BAD_MEMORY, MSG_SEND_COMMAND},
        {BAD_SEND, MSG_SEND_COMMAND},      {BAD_PARAMETER, MSG_SEND_COMMAND},
        {BAD_DATA, MSG_SEND_COMMAND},      {BAD_BCC, MSG_SEND_COMMAND},
        {STATE_WAIT, MSG_SEND_COMMAND},    {STATE_TIMEOUT, MSG_SEND_COMMAND},
        {CANT_EXECUTE, MSG_SEND_COMMAND},
    };
    for (const Group& g : groups) {
        for (const char* l = g.letters; *l; ++l) {
            EXPECT_EQ(CInfo::ResultMessage(SUCCESS, *l), g.success) << *l;
            for (const Failure& f : failures)
                EXPECT_EQ(CInfo::ResultMessage(f.result, *l), f.message) << *l << " " << f.result;
        }
    }
    // A letter that no tool sends is an invalid command whatever happened.
    for (char l : {'a', 'b', 'x', '1', '\0'}) {
        EXPECT_EQ(CInfo::ResultMessage(SUCCESS, l), MSG_BAD_COMMAND);
        EXPECT_EQ(CInfo::ResultMessage(BAD_CON, l), MSG_BAD_COMMAND);
    }
}

TEST(ReportResultTable, NoMachineNoLine) {
    TempDir dir;
    dir.ChangeTo();
    CInfo info;
    CRequest r('U');
    EXPECT_EQ(info.ReportResult(&r), 0);
    EXPECT_EQ(info.ReportResult(nullptr), 0);
    EXPECT_FALSE(dir.Exists("RUVIZ.DAT"));
}

namespace {

// Waits for the children and returns the exit code of each; -1 for one that
// did not end by itself within deadlineMs (it is killed) or was killed.
std::vector<int> WaitAll(const std::vector<pid_t>& children, int deadlineMs) {
    std::vector<int> codes(children.size(), -1);
    std::vector<bool> ended(children.size(), false);
    size_t left = children.size();
    for (int waited = 0; left > 0; waited += 10) {
        for (size_t i = 0; i < children.size(); ++i) {
            int status = 0;
            if (ended[i] || waitpid(children[i], &status, WNOHANG) != children[i])
                continue;
            ended[i] = true;
            --left;
            codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (left == 0)
            break;
        if (waited >= deadlineMs) {
            for (size_t i = 0; i < children.size(); ++i) {
                if (!ended[i]) {
                    kill(children[i], SIGKILL);
                    waitpid(children[i], nullptr, 0);
                }
            }
            break;
        }
        usleep(10000);
    }
    return codes;
}

// Children started at once: each is forked, then waits until every one of
// them exists before it runs body. Returns the exit code of each child (-1
// for one that did not end by itself within deadlineMs and was killed).
std::vector<int> RunTogether(int count, const std::function<void(int)>& body, int deadlineMs = 60000) {
    int gate[2];
    EXPECT_EQ(0, pipe(gate));
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char c;
            while (read(gate[0], &c, 1) < 0 && errno == EINTR) {
            }
            body(i);
            _exit(0);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);  // every child reads the end of the pipe and goes
    return WaitAll(children, deadlineMs);
}

// The lines of a text whose lines end with CR LF; a piece after the last
// line end is a line of its own.
std::vector<std::string> CrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", at)) {
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    if (at < text.size())
        lines.push_back(text.substr(at));
    return lines;
}

}  // namespace

TEST_F(ReportFileTest, LinesOfWritersAtOnceStayWhole) {
    // Reply blocks as long as a block can be: every line is one append, or
    // the lines of other writers come into it.
    constexpr int kWriters = 40;
    constexpr int kLines = 10;
    std::vector<int> codes = RunTogether(kWriters, [](int i) {
        CInfo info;
        info.SetMode(REPORT_FILE);
        CRequest r('V');
        std::string block(REQ_DATA_SIZE - 1, static_cast<char>('A' + i % 26));
        r.SetData(block.data(), static_cast<int32_t>(block.size()));
        r.blockNumber = i;
        for (int k = 0; k < kLines; ++k) {
            info.LogReply(&r);
            info.Report(MSG_COMMAND_SENT);
        }
    });
    for (int code : codes)
        EXPECT_EQ(0, code);
    std::map<std::string, int> expected;
    for (int i = 0; i < kWriters; ++i) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "[V%6.6d]", i);
        expected[prefix + std::string(REQ_DATA_SIZE - 1, static_cast<char>('A' + i % 26))] = kLines;
    }
    expected[MessageText(MSG_COMMAND_SENT)] = kWriters * kLines;
    std::map<std::string, int> found;
    for (const std::string& line : CrLfLines(Ruviz()))
        ++found[line];
    EXPECT_TRUE(expected == found) << found.size() << " different lines";
}

namespace {

// A run's report as the console shows it: each line ends with "\n".
std::string ConsoleLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// The lines of a whole command-line run: the start lines, the given lines
// and the end line.
std::vector<std::string> RunLines(const std::string& fileName, const std::vector<std::string>& lines) {
    return CrLfLines(RunReport(fileName, lines));
}

// A command-line run that the report file takes no line of: its lines
// between the start and end lines, and its exit code.
struct RunOnStandardError {
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> lines;
    int exitCode;
    // Runs it (under a file-size limit of limitBlocks, when not 0) and checks
    // that standard error shows said, then the whole run.
    void Check(const std::string& said, int limitBlocks = 0, const std::vector<std::string>& env = {}) const {
        SCOPED_TRACE(program);
        PipedResult r =
            limitBlocks ? RunUnderShellLimit(limitBlocks, ToolPath(program), args) : RunTool(program, args, env);
        EXPECT_EQ(exitCode, r.exitCode);
        EXPECT_EQ(said + ConsoleLines(RunLines(std::string(program) + ".exe", lines)), r.output);
    }
};

}  // namespace

namespace {

// Whole runs of the programs, each against a simulated scale of its own.
class ReportFileRuns : public ReportFileTest {
protected:
    ToolScales scales;
};

}  // namespace

TEST_F(ReportFileRuns, LoadsRunAtOnceInOneFolderWriteWholeLines) {
    constexpr int kRuns = 100;
    dir.Write("plu.txt", "0001*abc\r\n");
    std::vector<std::string> links;
    for (int i = 0; i < kRuns; ++i)
        links.push_back(LoopbackLink(scales.Add(i + 1).Port()));
    // Started one right after the other, without waiting: each run's lines
    // go to the file while most of the others' do.
    const std::string program = ToolPath("index_fanout");
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&quiet, 1, 2);
    std::vector<pid_t> children;
    for (int i = 0; i < kRuns; ++i) {
        std::string id = std::to_string(i + 1);
        std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(links[i].c_str()),
                                const_cast<char*>(id.c_str()), const_cast<char*>("plu.txt"),
                                const_cast<char*>("0"), const_cast<char*>("0"), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(0, posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv.data(), environ));
        children.push_back(pid);
    }
    posix_spawn_file_actions_destroy(&quiet);
    std::vector<int> codes = WaitAll(children, 60000);
    for (int code : codes)
        EXPECT_EQ(0, code);
    // Each run's lines, whole, in any order among the others'.
    std::map<std::string, int> expected;
    for (const std::string& line :
         CrLfLines(RunReport("index_fanout.exe", {"[OK     ]*COMANDO ENVIADO*", "[OK     ]*CARGA TERMINADA COM SUCESSO*",
                                                  "[ 000000]00000000", "[OK     ]*COMANDO ENVIADO*",
                                                  "[OK     ]*COMANDO ENVIADO*"})))
        expected[line] += kRuns;
    std::map<std::string, int> found;
    for (const std::string& line : CrLfLines(Ruviz()))
        ++found[line];
    EXPECT_TRUE(expected == found) << Ruviz().substr(0, 2000);
}

TEST_F(ReportFileRuns, AReportFileThatCannotBeWrittenIsSaidOnce) {
    // The failure is said once, and then every line of the run is shown on
    // standard error in place of the file.
    SimScale& sim = scales.Add(7);
    sim.SetReply('V', {"EPROM 3.21"});
    sim.SetReply('s', {"123456"});
    sim.SetReply('S', {"S0012 OK"});
    const std::string link = LoopbackLink(sim.Port());
    const struct {
        const char* name;
        std::function<void()> make;
        int error;
        std::vector<std::string> env;
    } cases[] = {
        {"a full disk", [&] { dir.Write("RUVIZ.DAT", ""); }, ENOSPC,
         PreloadEnv(SCALE_FILE_FAULTS, {"FULL_DISK_FOR=RUVIZ.DAT"})},
        {"a device", [&] { ASSERT_EQ(0, symlink("/dev/full", dir.File("RUVIZ.DAT").c_str())); }, EPERM, {}},
        {"a folder of that name", [&] { ASSERT_EQ(0, mkdir(dir.File("RUVIZ.DAT").c_str(), 0755)); }, EISDIR, {}},
        {"a folder that is not there",
         [&] { ASSERT_EQ(0, symlink("missing/RUVIZ.DAT", dir.File("RUVIZ.DAT").c_str())); }, ENOENT, {}},
    };
    const std::string lost = "[ERRO 13]*ERRO GRAVANDO ARQUIVO*";
    const RunOnStandardError runs[] = {
        // The exit code stays the run's: a success, and refused arguments.
        {"formula_wipe", {link, "7"}, {"[OK     ]*CAMPO DE RECEITAS ZERADO*"}, 0},
        {"firmware_read", {link}, {"[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"}, 238},
        // The read programs are run for the reply's line: without it in the
        // file the run fails (BAD_DATA).
        {"firmware_read", {link, "7"}, {"[V000000]EPROM 3.21", lost}, 237},
        {"password_read", {link, "7"}, {"[s000000]123456", lost}, 237},
        {"condition_read", {link, "7"}, {"[S000000]S0012 OK", lost}, 237},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const std::string said = lost + " RUVIZ.DAT: " + std::strerror(c.error) + "\n";
        for (const auto& run : runs)
            run.Check(said, 0, c.env);
        if (remove(dir.File("RUVIZ.DAT").c_str()) != 0)
            rmdir(dir.File("RUVIZ.DAT").c_str());
    }
}

TEST_F(ReportFileRuns, ALineThatDoesNotFitIsTakenOutAgain) {
    // The report file can grow by 20 bytes only (a file-size limit set by
    // the shell, as on a disk that is full): no line fits whole, and none
    // stays in part, so the lines of a later run begin lines of their own.
    // Each run's lines are shown on standard error instead.
    SimScale& sim = scales.Add(7);
    sim.SetReply('D', {"0001 PAO"});
    sim.SetReply('V', {"EPROM 3.21"});
    const std::string link = LoopbackLink(sim.Port());
    const long limit = ShellFileLimit(1);
    ASSERT_GE(limit, 512);
    const std::string old = std::string(limit - 22, 'x') + "\r\n";
    const std::string said = std::string("[ERRO 13]*ERRO GRAVANDO ARQUIVO* RUVIZ.DAT: ") + std::strerror(EFBIG) + "\n";
    const RunOnStandardError runs[] = {
        {"formula_wipe", {link, "7"}, {"[OK     ]*CAMPO DE RECEITAS ZERADO*"}, 0},
        {"descarga", {link, "7", "out.txt", "0", "1", "D"}, {"[OK     ]*DESCARGA TERMINADA COM SUCESSO*"}, 0},
        {"fanout_enter",
         {"COM2", "2"},
         {"[EDITAR ]*CRIANDO A LISTA DE BROADCAST*", "[EDITAR ]*COPIANDO O ARQUIVO PARA A LISTA DE BROADCAST*",
          "[EDITAR ]*BALANCA INSERIDA NO ARQUIVO DE BROADCAST*", "[EDITAR ]*ARQUIVO DE BROADCAST GRAVADO*"},
         0},
        {"formula_wipe", {link}, {"[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"}, 238},
    };
    dir.Write("RUVIZ.DAT", old);
    for (const auto& run : runs) {
        run.Check(said, 1);
        EXPECT_EQ(old, Ruviz());
    }
    EXPECT_EQ("0001 PAO\r\n", dir.Read("out.txt"));
    EXPECT_EQ("COM2:19200,n,8,1,0 2\r\n", dir.Read("BROAD.DAT"));

    // Space again: the next run's lines follow the old ones.
    PipedResult r = RunTool("firmware_read", {link, "7"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(old + RunReport("firmware_read.exe", {"[V000000]EPROM 3.21", "[OK     ]*COMANDO ENVIADO*"}), Ruviz());
}

TEST_F(ReportFileRuns, AppendersTakeTheirTurnsOnTheReportFile) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    // While another appender holds the report file, a program waits for its
    // turn to append, and its lines come whole after it lets go.
    SimScale& sim = scales.Add(7);
    dir.Write("RUVIZ.DAT", "");
    const int held = open(dir.File("RUVIZ.DAT").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, flock(held, LOCK_EX));
    ChildProcess run;
    ASSERT_TRUE(run.Start({ToolPath("formula_wipe"), LoopbackLink(sim.Port()), "7"}));
    // Waits until the program sits in the lock's wait (or has written
    // without one).
    const std::string state = "/proc/" + std::to_string(run.Pid()) + "/syscall";
    const std::string inFlock = std::to_string(SYS_flock) + " ";
    bool waiting = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !waiting && Ruviz().empty() && std::chrono::steady_clock::now() < end;) {
        std::ifstream in(state);
        std::string call;
        std::getline(in, call);
        waiting = call.compare(0, inFlock.size(), inFlock) == 0;
        if (!waiting)
            usleep(1000);
    }
    EXPECT_TRUE(waiting);
    EXPECT_EQ("", Ruviz());
    ASSERT_EQ(6, write(held, "held\r\n", 6));
    close(held);
    EXPECT_EQ(0, run.Wait());
    EXPECT_EQ("held\r\n" + RunReport("formula_wipe.exe", {"[OK     ]*CAMPO DE RECEITAS ZERADO*"}), Ruviz());
}

TEST_F(ReportFileRuns, AfterALineThatDoesNotFitTheRestOfTheRunGoesToStandardError) {
    // The report file has room for the first lines of a run and not for the
    // next one, while a shorter line after it would still fit: the file
    // keeps the lines up to the one that did not fit, and that line and all
    // that follow it are shown on standard error, after the line that says
    // why. Every line of the run is then found in one place or the other,
    // in its order.
    SimScale& sim = scales.Add(7);
    const std::string reply(60, 'R');
    sim.SetReply('V', {reply});
    const std::string status(40, 'S');
    sim.SetStatus(status);
    const std::string link = LoopbackLink(sim.Port());
    dir.Write("plu.txt", "0001*abc\r\n");
    const long limit = ShellFileLimit(1);
    ASSERT_GE(limit, 512);
    const std::string said = std::string("[ERRO 13]*ERRO GRAVANDO ARQUIVO* RUVIZ.DAT: ") + std::strerror(EFBIG) + "\n";
    const struct {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        std::vector<std::string> lines;  // the whole run as the file would hold it
        size_t fit;                      // the lines that the file has room for
        int exitCode;
    } cases[] = {
        {"a refused range: its error line, then a shorter end line",
         "item_wipe",
         {link, "7", "5", "3"},
         RunLines("item_wipe.exe", {"[ERRO 06]*INDICE INICIAL > INDICE FINAL*",
                                    "[ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-13*"}),
         2,
         243},
        {"a broadcast load that fails, then leaves the broadcast state",
         "index_fanout",
         {link, "7", "plu.txt", "0", "5"},
         RunLines("index_fanout.exe", {"[OK     ]*COMANDO ENVIADO*", "[ERRO 10]*ERRO ENVIANDO O COMANDO*",
                                       "[ESTADO ]*tip=30, log=5, tmo=0, stp=7, err=-19*",
                                       "[OK     ]*COMANDO ENVIADO*"}),
         3,
         237},
        // The reply's line is the job of a read program: without it in the
        // file the run fails, as it always did.
        {"a reply block's line",
         "firmware_read",
         {link, "7"},
         RunLines("firmware_read.exe", {"[V000000]" + reply, "[ERRO 13]*ERRO GRAVANDO ARQUIVO*"}),
         2,
         237},
        // The status reply's line is the ENQ's; the load went through.
        {"the line of the status reply",
         "index_fanout",
         {link, "7", "plu.txt", "0", "0"},
         RunLines("index_fanout.exe", {"[OK     ]*COMANDO ENVIADO*", "[OK     ]*CARGA TERMINADA COM SUCESSO*",
                                       "[ 000000]" + status, "[OK     ]*COMANDO ENVIADO*",
                                       "[OK     ]*COMANDO ENVIADO*"}),
         4,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.fit, c.lines.size());
        std::string kept;
        for (size_t i = 0; i < c.fit; ++i)
            kept += c.lines[i] + "\r\n";
        // Room for the kept lines and for all but the last byte of the next.
        const long room = static_cast<long>(kept.size() + c.lines[c.fit].size() + 2 - 1);
        ASSERT_GT(limit - room, 2);
        const std::string old = std::string(static_cast<size_t>(limit - room - 2), 'x') + "\r\n";
        dir.Write("RUVIZ.DAT", old);
        PipedResult r = RunUnderShellLimit(1, ToolPath(c.program), c.args);
        EXPECT_EQ(c.exitCode, r.exitCode);
        EXPECT_EQ(old + kept, Ruviz());
        EXPECT_EQ(said + ConsoleLines({c.lines.begin() + static_cast<long>(c.fit), c.lines.end()}), r.output);
    }
}
