// The label, footer and message loads: the whole-file loaders in this
// process, and label_send, footer_send and promo_send as processes against
// the simulated scale (TCP loopback, and platform D on a pseudo-terminal).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PtyPair.h"
#include "PtyProcess.h"
#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "protocol/ControlBytes.h"
#include "run/CInfo.h"
#include "tools/frontend/CTxTextReq.h"

namespace {

const char kOpenFailed[] = "[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*";
const char kTooMuch[] = "[ERRO 15]*EXCESSO DE DADOS NO ARQUIVO*";
const char kBadContent[] = "[ERRO 14]*CONTEUDO DO ARQUIVO INVALIDO*";

// n lines of the text, each ended by the line end (the last one only when
// lastEnd is set).
std::string Lines(int n, const std::string& text, bool lastEnd = true, const char* end = "\n") {
    std::string out;
    for (int i = 0; i < n; ++i) out += text + (i + 1 < n || lastEnd ? end : "");
    return out;
}

// ---------------------------------------------------------------------------
// The label and footer loader, in this process.

class TextLoader : public ::testing::Test {
protected:
    void SetUp() override {
        dir.ChangeTo();
        theInfo.SetMode(REPORT_FILE);
    }
    // Loads the file content with the request; the count returned.
    int Load(CTextReq& req, const std::string& content) {
        dir.Write("text.txt", content);
        dir.Write("RUVIZ.DAT", "");
        EXPECT_NE(0, req.SetFileName("text.txt"));
        return req.LoadFile();
    }
    std::string Data(const CTextReq& req) const {
        return std::string(reinterpret_cast<const char*>(req.data.Read()), static_cast<size_t>(req.dataLength));
    }
    TempDir dir;
};

struct TextCase {
    const char* name;
    bool footer;
    std::string content;
    std::string data;     // what the data block holds; empty: refused
    const char* message;  // the report line of a refusal
};

TEST_F(TextLoader, LinesBecomeCrEndedLinesClosedByTheEndMark) {
    const std::string w56(56, 'f'), w2048(2048, 'l');
    const TextCase cases[] = {
        {"empty file", false, "", "@", nullptr},
        {"two lines", false, "um\ndois\n", "um\rdois\r@", nullptr},
        {"no newline at the end", false, "um\ndois", "um\rdois\r@", nullptr},
        {"CR LF and a lone CR", false, "um\r\ndois\rtres", "um\rdois\rtres\r@", nullptr},
        {"a line end alone", false, "\n", "\r@", nullptr},
        {"blank lines kept", true, "a\n\nb\n", "a\r\rb\r@", nullptr},
        {"text after the mark ignored", false, "um\ndo@is\nxx\x01", "um\rdo\r@", nullptr},
        {"mark at the start of a line", true, "um\n@resto", "um\r@", nullptr},
        {"footer of 10 lines", true, Lines(10, "x"), Lines(10, "x", true, "\r") + "@", nullptr},
        {"footer of 11 lines", true, Lines(11, "x"), "", kTooMuch},
        // The loader counts line ends: the 11th line without its newline is
        // taken, and the validation of 'r' refuses the text later.
        {"footer of 11 lines, the last open", true, Lines(11, "x", false), Lines(11, "x", true, "\r") + "@",
         nullptr},
        {"footer line of 56", true, w56 + "\n", w56 + "\r@", nullptr},
        {"footer line of 57", true, w56 + "f\n", "", kTooMuch},
        {"footer line of 57 without newline", true, w56 + "f", "", kTooMuch},
        {"label of 100 lines", false, Lines(100, ""), std::string(100, '\r') + "@", nullptr},
        {"label of 101 lines", false, Lines(101, ""), "", kTooMuch},
        {"label line of 2048", false, w2048, w2048 + "\r@", nullptr},
        {"label line of 2049", false, w2048 + "l\n", "", kTooMuch},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTxEtiqReq label;
        CTxFootReq footer;
        CTextReq& req = c.footer ? static_cast<CTextReq&>(footer) : label;
        int count = Load(req, c.content);
        EXPECT_EQ(static_cast<int>(c.data.size()), count);
        EXPECT_EQ(c.data, Data(req));
        std::string report = c.message ? std::string(c.message) + "\r\n" : "";
        EXPECT_EQ(report, dir.Read("RUVIZ.DAT"));
    }
}

TEST_F(TextLoader, ALabelLongerThanTheDataBlockIsRefusedNotCut) {
    // Two lines of 2046 characters make 4094 bytes with their CRs; the mark
    // fills the block's last byte. One character more cannot be sent whole.
    const std::string line(2046, 'l');
    CTxEtiqReq req;
    EXPECT_EQ(4095, Load(req, line + "\n" + line + "\n"));
    EXPECT_EQ('@', req.data[4094]);
    EXPECT_EQ(0, Load(req, line + "\n" + line + "l\n"));
    EXPECT_EQ(0, req.dataLength);
    EXPECT_EQ(std::string(kTooMuch) + "\r\n", dir.Read("RUVIZ.DAT"));
    EXPECT_EQ(0, Load(req, Lines(3, line)));
    EXPECT_EQ(0, req.dataLength);
}

TEST_F(TextLoader, FileThatCannotBeReadIsReportedAndEmptiesTheData) {
    CTxFootReq req;
    ASSERT_EQ(7, Load(req, "texto"));  // texto, CR, @
    dir.Write("RUVIZ.DAT", "");
    req.SetFileName("absent.txt");
    EXPECT_EQ(0, req.LoadFile());
    EXPECT_EQ(0, req.dataLength);
    req.SetFileName("");
    EXPECT_EQ(0, req.LoadFile());
    EXPECT_EQ(std::string(kOpenFailed) + "\r\n" + kOpenFailed + "\r\n", dir.Read("RUVIZ.DAT"));
}

// ---------------------------------------------------------------------------
// The programs as processes.

class TextLoads : public ::testing::Test {
protected:
    void SetUp() override {
        dir.ChangeTo();
        sim.SetScaleId(42);
        sim.SetStatus("S77");
        ASSERT_TRUE(sim.ListenTcp());
        ASSERT_TRUE(sim.Start());
        link = LoopbackLink(sim.Port());
    }
    // The data frames' bodies, joined.
    std::string Sent() const {
        std::string out;
        for (const SimFrame& f : sim.Frames())
            if (f.lead == STX && f.addressed) out += f.body;
        return out;
    }
    std::vector<char> Letters() const {
        std::vector<char> out;
        for (const SimFrame& f : sim.Frames())
            out.push_back(f.lead == SOH ? f.Letter() : static_cast<char>(f.lead));
        return out;
    }
    std::string Report(const std::string& exe, const std::vector<std::string>& lines) const {
        return RunReport(exe, lines, exe == "label_send.exe" ? "2.308" : "2.307");
    }

    TempDir dir;
    SimScale sim;
    std::string link;
};

TEST_F(TextLoads, LabelAndFooterAreSentThenTheScaleIsAskedForItsStatus) {
    const struct {
        const char* program;
        char letter;
    } programs[] = {{"label_send", 'e'}, {"footer_send", 'r'}};
    for (const auto& p : programs) {
        SCOPED_TRACE(p.program);
        std::string exe = std::string(p.program) + ".exe";
        sim.ClearFrames();
        dir.Write("RUVIZ.DAT", "");
        dir.Write("Texto.txt", "Pao frances\r\nkg\r\n@rascunho\r\n");
        PipedResult r = RunTool(p.program, {link, "42", "Texto.txt"});
        EXPECT_EQ(0, r.exitCode) << r.output;
        EXPECT_EQ((std::vector<char>{p.letter, STX, EOT, ENQ}), Letters());
        EXPECT_EQ("Pao frances\rkg\r@", Sent());
        EXPECT_EQ(Report(exe, {"[OK     ]*CARGA TERMINADA COM SUCESSO*", "[ 000000]S77",
                               "[OK     ]*COMANDO ENVIADO*"}),
                  dir.Read("RUVIZ.DAT"));
    }
}

TEST_F(TextLoads, RunsThatSendNothing) {
    dir.Write("ok.txt", "texto\n");
    dir.Write("wide.txt", std::string(57, 'x') + "\n");
    dir.Write("eleven.txt", Lines(11, "x", false));
    const struct {
        const char* program;
        ReportCase c;
    } cases[] = {
        // The loader refuses the file; the exit code tells the failure.
        {"footer_send", {"line too wide", {link, "42", "wide.txt"}, {kTooMuch}, 237}},
        // Taken by the loader, refused by the validation of the footer.
        {"footer_send",
         {"eleven lines, the last open",
          {link, "42", "eleven.txt"},
          {"[ERRO 10]*ERRO ENVIANDO O COMANDO*", "[ESTADO ]*tip=10, log=6, tmo=0, stp=1, err=-19*"},
          237}},
        // A file that does not exist is not counted: the validation alone
        // runs, and finds no text to send; the file is named before it.
        {"label_send",
         {"file missing, full count",
          {link, "42", "absent.txt"},
          {kOpenFailed, "[ERRO 10]*ERRO ENVIANDO O COMANDO*"},
          237}},
        {"footer_send",
         {"file missing, one more argument",
          {link, "42", "absent.txt", "x"},
          {"[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"},
          238}},
        // Only platform E knows the label and footer texts.
        {"label_send",
         {"platform D",
          {link, "42,D", "ok.txt"},
          {"[ERRO 80]*COMANDO INVALIDO*", "[ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-16*"},
          240}},
        {"label_send",
         {"too few arguments", {link, "42"}, {"[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"}, 238}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.c.name);
        dir.Write("RUVIZ.DAT", "");
        PipedResult r = RunTool(k.program, k.c.args);
        EXPECT_EQ(k.c.exitCode, r.exitCode) << r.output;
        std::string exe = std::string(k.program) + ".exe";
        EXPECT_EQ(Report(exe, k.c.lines), dir.Read("RUVIZ.DAT"));
    }
    EXPECT_EQ(0u, sim.FrameCount());
}

TEST_F(TextLoads, MessageFileGivenOrTakenByDefault) {
    const std::string blanks(20, ' ');
    const std::string m200(200, 'm');
    dir.Write("GORVEKU.MSG", "Oferta\r\nde hoje\n");
    dir.Write("own.msg", "Outra");
    dir.Write("m200.msg", m200);
    TempDir data;
    data.Write("GORVEKU.MSG", "Da pasta de dados");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string text;  // after the 'X' command's "X0" and 20 blanks
    } cases[] = {
        {"the default file", {link, "42"}, "Oferta\rde hoje\r"},
        {"a file named", {link, "42", "own.msg", "ignored"}, "Outra"},
        {"200 characters", {link, "42", "m200.msg"}, m200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.ClearFrames();
        dir.Write("RUVIZ.DAT", "");
        PipedResult r = RunTool("promo_send", c.args);
        EXPECT_EQ(0, r.exitCode) << r.output;
        std::vector<SimFrame> frames = sim.Frames();
        ASSERT_EQ(1u, frames.size());  // the message alone, no status poll
        EXPECT_EQ(SOH, frames[0].lead);
        EXPECT_EQ("X0" + blanks + c.text, frames[0].body);
        EXPECT_EQ(RunReport("promo_send.exe", {"[OK     ]*COMANDO ENVIADO*"}), dir.Read("RUVIZ.DAT"));
    }
    // The default name, absent from the current folder, is looked for in the
    // data folder.
    TempDir other;
    other.ChangeTo();
    sim.ClearFrames();
    PipedResult r = RunTool("promo_send", {link, "42"}, {"TRAMONTEL_DIR=" + data.Path()});
    EXPECT_EQ(0, r.exitCode) << r.output;
    ASSERT_EQ(1u, sim.FrameCount());
    EXPECT_EQ("X0" + blanks + "Da pasta de dados", sim.Frames()[0].body);
}

TEST_F(TextLoads, MessagesThatAreNotSent) {
    dir.Write("m201.msg", std::string(201, 'm'));
    dir.Write("m200nl.msg", std::string(200, 'm') + "\n");
    dir.Write("empty.msg", "");
    dir.Write("lines.msg", std::string(300, '\n'));
    const ReportCase cases[] = {
        {"default file missing", {link, "42"}, {kOpenFailed}, 237},
        {"file named missing", {link, "42", "absent.msg"}, {kOpenFailed}, 237},
        {"name too long to store", {link, "42", std::string(300, 'n')}, {kOpenFailed}, 237},
        {"201 characters", {link, "42", "m201.msg"}, {kTooMuch}, 237},
        {"empty file", {link, "42", "empty.msg"}, {kBadContent}, 237},
        // Line ends are taken past the 200; the validation refuses the text.
        {"200 characters and a newline",
         {link, "42", "m200nl.msg"},
         {"[ERRO 10]*ERRO ENVIANDO O COMANDO*", "[ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-19*"},
         237},
        {"only line ends",
         {link, "42", "lines.msg"},
         {"[ERRO 10]*ERRO ENVIANDO O COMANDO*", "[ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-19*"},
         237},
        // The file is not counted: two arguments are the full count, and a
        // refused scale text with a third is a wrong set of arguments.
        {"bad scale, full count", {link, "42x"}, {"[ERRO 03]*No. BALANCA INVALIDO*"}, 238},
        {"bad scale and a file",
         {link, "42x", "m201.msg"},
         {"[ERRO 03]*No. BALANCA INVALIDO*", "[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"},
         238},
        {"link text alone", {link}, {"[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"}, 238},
    };
    CheckReportCases(dir, "promo_send", "promo_send.exe", cases);
    EXPECT_EQ(0u, sim.FrameCount());
}

TEST(TextLoadsPlatformD, MessageOverASerialPort) {
    TempDir dir;
    dir.ChangeTo();
    SimScale sim(SimPlatform::D);
    sim.SetScaleId(42);
    ASSERT_TRUE(sim.OpenPty() && sim.Start());
    ComDir com;
    com.Link(3, sim.PtyPath());
    dir.Write("GORVEKU.MSG", "Promocao\n");
    PipedResult r = RunTool("promo_send", {"COM3:9600,n,8,1", "42,D"}, {"SCALE_COM_DIR=" + com.Path()});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(1, sim.CountFrames(SOH, 'X'));
    EXPECT_EQ(RunReport("promo_send.exe", {"[OK     ]*COMANDO ENVIADO*"}), dir.Read("RUVIZ.DAT"));
}

// ---------------------------------------------------------------------------
// A menu session: the message file's default name is stored before the menu
// opens, and every run reads the file afresh.

const char kPromoMain[] =
    "\n    Envia a mensagem promocional a balanca\n    --------------------------------------\n"
    " P. configura o Programa\n B. envia a mensagem a Balanca\n E. Encerra o programa\n\nItem = ";

TEST(TextLoadsMenu, PromoSession) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    TempDir dir;
    SimScale sim;
    sim.SetScaleId(5);
    ASSERT_TRUE(sim.ListenTcp() && sim.Start());
    dir.Write("GORVEKU.MSG", "primeira");
    PtyProcess p;
    ASSERT_TRUE(p.Start({ToolPath("promo_send")}, {"LC_ALL=C"}, dir.Path()));
    ASSERT_TRUE(p.WaitFor("Item = "));
    std::string dashes(79, '-');
    EXPECT_EQ(dashes + "\npromo_send - ver 2.307\n" + dashes + "\n" + kPromoMain, p.Screen());
    auto step = [&p](const std::string& keys, const std::string& until = "Item = ") {
        return TypeKeys(p, keys, until);
    };
    char field[64];
    std::snprintf(field, sizeof field, "%36.36s", "gorveku.msg");
    std::string screen = step("p");
    EXPECT_NE(std::string::npos,
              screen.find(std::string(" A. Arquivo que contem a mensagem        [") + field + "]\n"))
        << screen;
    SetLoopbackScale(p, sim.Port(), 5);
    EXPECT_EQ("A\n\nNome do arquivo corrente:\ngorveku.msg\n\nDigite o nome do arquivo:\n",
              step("a", "arquivo:\n"));
    step("GORVEKU.MSG\r");
    step("E");
    EXPECT_NE(std::string::npos, step("b").find("\n[OK     ]*COMANDO ENVIADO*\n"));
    dir.Write("GORVEKU.MSG", "");
    EXPECT_NE(std::string::npos, step("B").find(std::string("\n") + kBadContent + "\n"));
    dir.Write("GORVEKU.MSG", "segunda");
    step("b");
    step("e", "promo_send.exe\n");
    EXPECT_EQ(0, p.Wait());
    std::vector<std::string> bodies;
    for (const SimFrame& f : sim.Frames()) bodies.push_back(f.body);
    EXPECT_EQ((std::vector<std::string>{"X0" + std::string(20, ' ') + "primeira",
                                        "X0" + std::string(20, ' ') + "segunda"}),
              bodies);
    EXPECT_FALSE(dir.Exists("RUVIZ.DAT"));
}

}  // namespace
