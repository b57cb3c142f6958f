// formula_send and formula_fanout as processes against simulated scales: the
// recipe file sent in full blocks with its line ends as CR, the ENQ that
// platform D leaves out for good, the broadcast run, the argument outcomes
// and a menu session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "LoopbackPort.h"
#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "protocol/ControlBytes.h"

namespace {

const char kSendExe[] = "formula_send.exe";
const char kFanoutExe[] = "formula_fanout.exe";
const char kEnqReply[] = "[ 000000]00000000";
const char kLoaded[] = "[OK     ]*CARGA TERMINADA COM SUCESSO*";
const char kSent[] = "[OK     ]*COMANDO ENVIADO*";

// Two recipes: the first ends on a line of its own, a blank line follows it.
const char kRecipes[] = "Bolo\r\nfarinha 200g\r\n@\r\n\r\nPao@\r\n";
const char kRecipesSent[] = "Bolo\rfarinha 200g\r@\rPao@";

// Bodies of the data frames that a scale took.
std::vector<std::string> Data(const SimScale& sim) {
    std::vector<std::string> out;
    for (const SimFrame& f : sim.Frames())
        if (f.lead == STX && f.addressed)
            out.push_back(f.body);
    return out;
}

// Frames of this lead (and, for SOH, this letter) addressed to the scale:
// every frame goes to every open link of a broadcast.
int Addressed(const SimScale& sim, uint8_t lead, char letter = 0) {
    int n = 0;
    for (const SimFrame& f : sim.Frames())
        if (f.addressed && f.lead == lead && (lead != SOH || f.body == std::string(1, letter)))
            ++n;
    return n;
}

// Ten recipe lines of 49 characters, an '@' alone after every fifth: 502
// bytes once every line end is one CR.
std::string LongFile() {
    std::string s;
    for (int i = 0; i < 10; ++i)
        s += std::string(49, static_cast<char>('a' + i)) + (i % 5 == 4 ? "\n@\n" : "\n");
    return s;
}

class FormulaLoad : public ::testing::Test {
protected:
    void SetUp() override { dir.ChangeTo(); }
    SimScale& Scale(int32_t id, bool onPty = false, SimPlatform platform = SimPlatform::E) {
        return scales.Add(id, onPty, platform);
    }
    std::string Com(const SimScale& s, int n) { return scales.Com(s, n); }
    PipedResult Run(const std::string& program, const std::vector<std::string>& args) {
        return RunTool(program, args, scales.Env());
    }

    TempDir dir;
    ToolScales scales;
};

TEST_F(FormulaLoad, SendLoadsTheWholeFileThenAsksForTheStatus) {
    SimScale& sim = Scale(7);
    dir.Write("receitas.txt", LongFile());
    PipedResult r = Run("formula_send", {LoopbackLink(sim.Port()), "7", "receitas.txt"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    std::vector<std::string> data = Data(sim);
    ASSERT_EQ(3u, data.size());
    EXPECT_EQ(230u, data[0].size());
    EXPECT_EQ(230u, data[1].size());
    EXPECT_EQ(42u, data[2].size());
    std::string expected;
    for (int i = 0; i < 10; ++i)
        expected += std::string(49, static_cast<char>('a' + i)) + (i % 5 == 4 ? "\r@" : "\r");
    EXPECT_EQ(expected, data[0] + data[1] + data[2]);
    EXPECT_EQ(1, sim.CountFrames(SOH, 'I'));
    EXPECT_EQ(1, sim.CountFrames(ENQ));
    EXPECT_EQ(RunReport(kSendExe, {kLoaded, kEnqReply, kSent}), dir.Read("RUVIZ.DAT"));
}

TEST_F(FormulaLoad, SendOnPlatformDLeavesTheEnqOut) {
    SimScale& sim = Scale(7, true, SimPlatform::D);
    dir.Write("receitas.txt", kRecipes);
    PipedResult r = Run("formula_send", {Com(sim, 2), "7,D", "receitas.txt"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    std::vector<std::string> frames;
    for (const SimFrame& f : sim.Frames()) {
        frames.push_back(std::string(1, static_cast<char>('0' + f.lead)) + " " + f.body);
        EXPECT_TRUE(f.checksOk);
    }
    EXPECT_EQ((std::vector<std::string>{"1 I", std::string("2 ") + kRecipesSent, "4 "}), frames);
    EXPECT_EQ(RunReport(kSendExe, {kLoaded}), dir.Read("RUVIZ.DAT"));
}

TEST_F(FormulaLoad, FanoutLoadsEveryListedScaleAndTheCommandLineOne) {
    SimScale& listed = Scale(11, true);
    SimScale& named = Scale(12);
    dir.Write("receitas.txt", kRecipes);
    dir.Write("BROAD.DAT", Com(listed, 3) + ",0 11\r\n");
    PipedResult r = Run("formula_fanout", {LoopbackLink(named.Port()), "12", "receitas.txt"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    for (SimScale* s : {&listed, &named}) {
        EXPECT_EQ((std::vector<std::string>{kRecipesSent}), Data(*s));
        EXPECT_EQ(1, Addressed(*s, SOH, 'E'));
        EXPECT_EQ(1, Addressed(*s, SOH, 'M'));
        EXPECT_EQ(1, Addressed(*s, ENQ));
    }
    EXPECT_EQ(1, named.CountFrames(SOH, 'Q'));
    EXPECT_EQ(RunReport(kFanoutExe, {kSent, kSent, kLoaded, kEnqReply, kSent, kSent, kEnqReply, kSent, kSent}),
              dir.Read("RUVIZ.DAT"));
}

TEST_F(FormulaLoad, FanoutOnPlatformDNumbersItsBlocks) {
    SimScale& sim = Scale(5, true, SimPlatform::D);
    dir.Write("receitas.txt", LongFile());
    PipedResult r = Run("formula_fanout", {Com(sim, 3), "5,D", "receitas.txt"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    std::vector<std::string> data = Data(sim);
    ASSERT_EQ(3u, data.size());
    EXPECT_EQ("1*", data[0].substr(0, 2));
    EXPECT_EQ("2*", data[1].substr(0, 2));
    EXPECT_EQ("3*", data[2].substr(0, 2));
    EXPECT_EQ(232u, data[0].size());
    EXPECT_EQ(44u, data[2].size());
    EXPECT_EQ(RunReport(kFanoutExe, {kSent, kLoaded, kEnqReply, kSent, kSent}), dir.Read("RUVIZ.DAT"));
}

TEST_F(FormulaLoad, FilesThatCannotBeLoaded) {
    SimScale& sim = Scale(7);
    std::string link = LoopbackLink(sim.Port());
    dir.Write("receitas.txt", kRecipes);
    // A line of 57 characters: the blocks before it go out, then the load
    // fails; the ENQ does not follow, the scale still leaves the broadcast.
    dir.Write("longa.txt", LongFile() + std::string(57, 'z') + "@\n");
    dir.Write("vazia.txt", "");
    const char kFailed[] = "[ERRO 10]*ERRO ENVIANDO O COMANDO*";
    const char kBadData[] = "[ESTADO ]*tip=30, log=5, tmo=0, stp=7, err=-19*";
    const ReportCase sendCases[] = {
        {"line too long", {link, "7", "longa.txt"}, {kFailed, kBadData}, 237},
        {"empty file", {link, "7", "vazia.txt"}, {kFailed, kBadData}, 237},
        // The validation of the load covers no file: the refused name is
        // what the report names.
        {"file missing, full count", {link, "7", "ausente.txt"}, {"[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*"}, 237},
        {"too few arguments", {link, "7"}, {"[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"}, 238},
        {"more arguments with one refused",
         {link, "7", "ausente.txt", "extra"},
         {"[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"},
         238},
    };
    CheckReportCases(dir, "formula_send", kSendExe, sendCases);
    EXPECT_EQ(0, sim.CountFrames(ENQ));
    // The block that holds the line too long is never sent.
    std::vector<std::string> data = Data(sim);
    ASSERT_EQ(2u, data.size());
    EXPECT_EQ(230u, data[1].size());
    sim.ClearFrames();
    const ReportCase fanoutCases[] = {
        {"line too long", {link, "7", "longa.txt"}, {kSent, kFailed, kBadData, kSent}, 237},
        {"extra arguments after the full count are ignored",
         {link, "7", "receitas.txt", "what", "ever"},
         {kSent, kLoaded, kEnqReply, kSent, kSent},
         0},
    };
    CheckReportCases(dir, "formula_fanout", kFanoutExe, fanoutCases);
    EXPECT_EQ(2, sim.CountFrames(SOH, 'M'));
}

const char kSendMain[] =
    "\n    Carga das receitas de uma balanca\n    ---------------------------------\n"
    " P. configura o Programa\n B. envia as receitas a Balanca\n"
    " E. Encerra o programa\n\nItem = ";

TEST_F(FormulaLoad, SendMenuSessionKeepsTheEnqOutAfterAPlatformDRun) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    SimScale& sim = Scale(7);
    RefusingPort nobody;
    ASSERT_NE(0, nobody.port);
    dir.Write("receitas.txt", kRecipes);
    PtyProcess p;
    ASSERT_TRUE(p.Start({ToolPath("formula_send")}, {"LC_ALL=C"}, dir.Path()));
    ASSERT_TRUE(p.WaitFor("Item = "));
    std::string dashes(79, '-');
    EXPECT_EQ(dashes + "\nformula_send - ver 2.307\n" + dashes + "\n" + kSendMain, p.Screen());
    // The command menu: the file option's line, no name stored yet.
    std::string screen = TypeKeys(p, "p");
    EXPECT_NE(std::string::npos,
              screen.find("\n A. Arquivo que contem as receitas       [" + std::string(35, ' ') + "?]\n E. "))
        << screen;
    TypeKeys(p, "a", "arquivo:\n");
    EXPECT_NE(std::string::npos, TypeKeys(p, "receitas.txt\r").find("[OK     ]*Nome do arquivo alterado*"));
    // First a platform D scale that cannot be reached.
    SetLoopbackScale(p, nobody.port, 7);
    TypeKeys(p, "p");
    TypeKeys(p, "1");
    TypeKeys(p, "e");
    EXPECT_EQ(std::string("E\n\n") + kSendMain, TypeKeys(p, "e"));
    std::string run = TypeKeys(p, "b");
    EXPECT_NE(std::string::npos, run.find("[ERRO 02]*CONEXAO NAO DISPONIVEL*")) << run;
    // Then the platform E scale: the recipes go, still without the ENQ.
    TypeKeys(p, "p");
    SetLoopbackScale(p, sim.Port(), 7);
    TypeKeys(p, "p");
    TypeKeys(p, "2");
    TypeKeys(p, "e");
    TypeKeys(p, "e");
    run = TypeKeys(p, "b");
    // The block is shown through the console's character table, which has
    // a sign of its own for CR.
    EXPECT_NE(std::string::npos, run.find("\n[I000000]Bolo")) << run;
    EXPECT_NE(std::string::npos, run.find(std::string("Pao@\n") + kLoaded + "\n")) << run;
    EXPECT_EQ(std::string::npos, run.find(kEnqReply)) << run;
    TypeKeys(p, "e", "formula_send.exe\n");
    EXPECT_EQ(0, p.Wait());
    EXPECT_EQ((std::vector<std::string>{kRecipesSent}), Data(sim));
    EXPECT_EQ(0, sim.CountFrames(ENQ));
    EXPECT_FALSE(dir.Exists("RUVIZ.DAT"));
}

}  // namespace
