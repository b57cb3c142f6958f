// The report: result file bytes, console bytes, message table, reply block
// prefixes and the mapping of run results to report lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ResultFile.h"
#include "TempDir.h"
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
        expected += "[V000007]" + std::string(reinterpret_cast<const char*>(r.data) + at, n) + "\r\n";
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
