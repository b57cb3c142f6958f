// diet_wipe, item_wipe, tally_wipe and formula_wipe as processes against the
// simulated scale: the command each sends with its range, the argument
// outcomes and the validation's refusals, and a menu session of a range
// program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "protocol/ControlBytes.h"

namespace {

// Each test runs its tools in a temporary directory that becomes the working directory, so any
// RUVIZ.DAT a tool writes lands there. The simulated scale answers as scale 3 and listens on TCP.
// link holds the text the tools take as their first argument, built from the port the simulator
// reports.
class ClearTools : public ::testing::Test {
protected:
    // The working directory changes before any tool runs. Listening and starting come before
    // Port() is read, so the link text names the port actually in use.
    void SetUp() override {
        dir.ChangeTo();
        sim.SetScaleId(3);
        ASSERT_TRUE(sim.ListenTcp());
        ASSERT_TRUE(sim.Start());
        link = LoopbackLink(sim.Port());
    }
    // Bodies of the SOH frames the scale took.
    std::vector<std::string> Commands() const {
        // Only frames whose lead byte is SOH are kept, in the order the simulator recorded them.
        // An empty result therefore means no command reached the scale, even if frames with other
        // leads did.
        std::vector<std::string> out;
        for (const SimFrame& f : sim.Frames())
            if (f.lead == SOH)
                out.push_back(f.body);
        return out;
    }
    TempDir dir;
    SimScale sim;
    std::string link;
};

// Each case gives the tool, the arguments that follow the link and scale "3", the one command body
// expected and the report line. For example, tally_wipe with "+7" and "0040" must send "T7*40*":
// the sign and the leading zeros are gone from the range on the wire. formula_wipe takes no range
// and sends only "A".
TEST_F(ClearTools, EachClearSendsItsCommandAndRange) {
    const struct {
        const char* program;
        std::vector<std::string> own;
        const char* body;
        const char* line;
    } cases[] = {
        {"item_wipe", {"0", "0"}, "Z0*0*", "[OK     ]*INDICES SOLICITADOS ZERADOS*"},
        {"diet_wipe", {"12", "3999"}, "z12*3999*", "[OK     ]*INDICES SOLICITADOS ZERADOS*"},
        {"tally_wipe", {"+7", "0040"}, "T7*40*", "[OK     ]*TOTAIS SOLICITADOS ZERADOS*"},
        {"formula_wipe", {}, "A", "[OK     ]*CAMPO DE RECEITAS ZERADO*"},
        // Arguments after the full count are not looked at.
        {"formula_wipe", {"x", "y"}, "A", "[OK     ]*CAMPO DE RECEITAS ZERADO*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.body);
        // RUVIZ.DAT is emptied and the recorded frames cleared before every case. That way the
        // report comparison and Commands() see only this run's output, not the previous case's.
        dir.Write("RUVIZ.DAT", "");
        sim.ClearFrames();
        std::vector<std::string> args{link, "3"};
        args.insert(args.end(), c.own.begin(), c.own.end());
        PipedResult r = RunTool(c.program, args);
        EXPECT_EQ(0, r.exitCode) << r.output;
        // Exactly one command is expected, so a repeated or extra frame fails the case.
        EXPECT_EQ(std::vector<std::string>{c.body}, Commands());
        // The whole file must equal the report built from the program name with ".exe" and the
        // single OK line.
        EXPECT_EQ(RunReport(std::string(c.program) + ".exe", {c.line}), dir.Read("RUVIZ.DAT"));
    }
}

TEST_F(ClearTools, RefusedRangesSendNothing) {
    // Only the first three cases, refused by the range validation, add an [ESTADO ] line with
    // their err value. A non-numeric last index with the full count is reported like an
    // unavailable last index: ERRO 05 and the same exit code as 4000. A bad first index with an
    // extra argument is instead a parameter error, like too few arguments.
    const ReportCase cases[] = {
        {"first above last",
         {link, "3", "5", "2"},
         {"[ERRO 06]*INDICE INICIAL > INDICE FINAL*", "[ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-13*"},
         243},
        {"negative first index counts, the validation refuses it",
         {link, "3", "-1", "2"},
         {"[ERRO 04]*INDICE INICIAL NAO DISPONIVEL*", "[ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-11*"},
         245},
        {"last index beyond platform E",
         {link, "3", "0", "4000"},
         {"[ERRO 05]*INDICE FINAL NAO DISPONIVEL*", "[ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-12*"},
         244},
        {"last index not a number, full count",
         {link, "3", "1", "x"},
         {"[ERRO 05]*INDICE FINAL NAO DISPONIVEL*"},
         244},
        {"first index not a number, more than the full count",
         {link, "3", "x", "2", "extra"},
         {"[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"},
         238},
        {"too few", {link, "3", "1"}, {"[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"}, 238},
    };
    CheckReportCases(dir, "tally_wipe", "tally_wipe.exe", cases);
    // Checked once after all cases: no refused range sends any frame at all.
    EXPECT_EQ(0u, sim.FrameCount());
}

TEST_F(ClearTools, OnlyPlatformEClearsNutrition) {
    // The scale text "3,D" picks platform D. diet_wipe refuses it as an invalid command, with a
    // status line, before anything is sent.
    const ReportCase dietD[] = {
        {"diet_wipe on D",
         {link, "3,D", "0", "1"},
         {"[ERRO 80]*COMANDO INVALIDO*", "[ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-16*"},
         240},
    };
    CheckReportCases(dir, "diet_wipe", "diet_wipe.exe", dietD);
    // formula_wipe validates its link and scale alone when one is refused:
    // the scale text's parser names the fault, then the validation.
    const ReportCase formula[] = {
        {"formula_wipe, scale refused",
         {link, "x"},
         {"[ERRO 03]*No. BALANCA INVALIDO*", "[ERRO 03]*No. BALANCA INVALIDO*"},
         248},
    };
    CheckReportCases(dir, "formula_wipe", "formula_wipe.exe", formula);
    // Neither refusal in this test reaches the scale.
    EXPECT_EQ(0u, sim.FrameCount());
}

TEST_F(ClearTools, MenuSetsTheRangeAndClearsItOnEveryRun) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    PtyProcess p;
    // Started with no arguments, the tool opens its menu on the pseudo-terminal instead of
    // clearing. LC_ALL=C fixes the locale, and the temporary directory is its working directory.
    ASSERT_TRUE(p.Start({ToolPath("tally_wipe")}, {"LC_ALL=C"}, dir.Path()));
    ASSERT_TRUE(p.WaitFor("Item = "));
    // The whole main menu text is matched, including the 41-dash rule under the title, so any
    // change to its layout shows up here.
    EXPECT_NE(std::string::npos,
              p.Screen().find("\n    Zerando os totais de uma ou mais balancas\n    " + std::string(41, '-') +
                              "\n P. configura o Programa\n B. zera os totais da(s) Balanca(s)\n"
                              " E. Encerra o programa\n\nItem = "))
        << p.Screen();
    std::string screen = TypeKeys(p, "p");
    EXPECT_NE(std::string::npos, screen.find("\n I. indice Inicial a zerar               [  ????]\n"
                                             " F. indice Final a zerar                 [  ????]\n"
                                             " E. Encerra este menu\n"))
        << screen;
    // The menu's scale settings are pointed at the simulator's port, with scale 3.
    SetLoopbackScale(p, sim.Port(), 3);
    // The last index first; then a first index above it is refused, and
    // one below it is taken. 9999 is taken here and refused at the run.
    TypeKeys(p, "f", "= ");
    // Setting the last index to 2 first means the first index is checked against it: 5 is refused
    // as above 2, and 1 is accepted.
    EXPECT_NE(std::string::npos, TypeKeys(p, "2\r").find("[OK     ]*Indice final alterado*"));
    TypeKeys(p, "i", "= ");
    EXPECT_NE(std::string::npos, TypeKeys(p, "5\r").find("[ERRO 06]*INDICE INICIAL > INDICE FINAL*"));
    TypeKeys(p, "i", "= ");
    screen = TypeKeys(p, "1\r");
    EXPECT_NE(std::string::npos, screen.find("[OK     ]*Indice inicial alterado*"));
    // Accepted indices are shown right-aligned and zero-padded to four digits: 1 becomes 0001 and
    // 2 becomes 0002.
    EXPECT_NE(std::string::npos, screen.find(" I. indice Inicial a zerar               [  0001]\n"
                                             " F. indice Final a zerar                 [  0002]\n"))
        << screen;
    TypeKeys(p, "e");
    // Lower and upper case "b" both clear, and each run sends the stored range again as "T1*2*".
    EXPECT_NE(std::string::npos, TypeKeys(p, "b").find("[OK     ]*TOTAIS SOLICITADOS ZERADOS*"));
    EXPECT_NE(std::string::npos, TypeKeys(p, "B").find("[OK     ]*TOTAIS SOLICITADOS ZERADOS*"));
    TypeKeys(p, "p");
    TypeKeys(p, "f", "= ");
    // The menu stores 9999 without checking it against the platform. The clear run then refuses it
    // with ERRO 05 and sends no frame.
    EXPECT_NE(std::string::npos, TypeKeys(p, "9999\r").find(" F. indice Final a zerar                 [  9999]"));
    TypeKeys(p, "e");
    EXPECT_NE(std::string::npos, TypeKeys(p, "b").find("[ERRO 05]*INDICE FINAL NAO DISPONIVEL*"));
    // Leaving the main menu ends the tool. Its exit code, 244, is the one the unavailable last
    // index gives on the command line, and it comes from the last refused run.
    TypeKeys(p, "e", "tally_wipe.exe\n");
    EXPECT_EQ(244, p.Wait());
    EXPECT_EQ((std::vector<std::string>{"T1*2*", "T1*2*"}), Commands());
    // A menu session writes its results to the screen only and creates no RUVIZ.DAT.
    EXPECT_FALSE(dir.Exists("RUVIZ.DAT"));
}

}  // namespace
