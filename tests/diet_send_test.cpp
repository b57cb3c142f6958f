// diet_send as a process against the simulated scale, over TCP loopback and
// through the stand-in USB library: the nutrition load followed by the ENQ,
// and the runs that stop before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "protocol/ControlBytes.h"

namespace {

const char kExe[] = "diet_send.exe";

class DietSend : public ::testing::Test {
protected:
    void SetUp() override {
        dir.ChangeTo();
        sim.SetScaleId(42);
        ASSERT_TRUE(sim.ListenTcp());
        ASSERT_TRUE(sim.Start());
        link = LoopbackLink(sim.Port());
    }
    std::vector<std::string> Data() const {
        std::vector<std::string> out;
        for (const SimFrame& f : sim.Frames())
            if (f.lead == STX && f.addressed)
                out.push_back(f.body);
        return out;
    }

    TempDir dir;
    SimScale sim;
    std::string link;
};

TEST_F(DietSend, LoadThenEnq) {
    sim.SetStatus("S1234");
    dir.Write("diet.txt", "0001 sodio 10mg@ignored\r\n0002 ferro\r\n@\r\n0004 calcio@@\r\n");
    PipedResult r = RunTool("diet_send", {link, "42", "diet.txt", "0", "3"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ((std::vector<std::string>{"0001 sodio 10mg@*0002 ferro@*0004 calcio@*"}), Data());
    std::vector<SimFrame> frames = sim.Frames();
    ASSERT_EQ(4u, frames.size());
    EXPECT_EQ("n0*3*", frames[0].body);
    EXPECT_EQ(EOT, frames[2].lead);
    EXPECT_EQ(ENQ, frames[3].lead);
    EXPECT_EQ("000042", frames[3].id);
    EXPECT_EQ(RunReport(kExe, {"[OK     ]*CARGA TERMINADA COM SUCESSO*", "[ 000000]S1234",
                               "[OK     ]*COMANDO ENVIADO*"}),
              dir.Read("RUVIZ.DAT"));
}

TEST_F(DietSend, LoadThroughAUsbAdapter) {
    // The stand-in D2XX library bridges the adapter's serial number to the
    // scale's loopback port; the program loads the library by its name.
    dir.Write("diet.txt", "0001 sodio@\n0002 ferro@\n");
    PipedResult r = RunTool("diet_send", {"SCALE42:38400,n,8,1", "42", "diet.txt", "0", "1"},
                            {"LD_LIBRARY_PATH=" + std::string(SCALE_STANDIN_DIR),
                             "FTD2XX_STANDIN_DEVICES=SCALE42=127.0.0.1:" + std::to_string(sim.Port())});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ((std::vector<std::string>{"0001 sodio@*0002 ferro@*"}), Data());
    EXPECT_EQ(1, sim.CountFrames(ENQ));
    EXPECT_EQ(RunReport(kExe, {"[OK     ]*CARGA TERMINADA COM SUCESSO*", "[ 000000]00000000",
                               "[OK     ]*COMANDO ENVIADO*"}),
              dir.Read("RUVIZ.DAT"));
}

TEST_F(DietSend, RunsThatStopBeforeTheEnq) {
    dir.Write("diet.txt", "0001 sodio@\n");
    const ReportCase cases[] = {
        // Only platform E knows the nutrition load: refused before anything
        // is sent, and the ENQ does not follow a failed load.
        {"platform D",
         {link, "42,D", "diet.txt", "0", "0"},
         {"[ERRO 80]*COMANDO INVALIDO*", "[ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-16*"},
         240},
        {"range beyond the platform",
         {link, "42", "diet.txt", "0", "4000"},
         {"[ERRO 05]*INDICE FINAL NAO DISPONIVEL*", "[ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-12*"},
         244},
        {"input file missing, full count",
         {link, "42", "absent.txt", "0", "0"},
         {"[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*"},
         237},
        {"too few arguments", {link, "42", "diet.txt"}, {"[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"}, 238},
    };
    CheckReportCases(dir, "diet_send", kExe, cases);
    EXPECT_EQ(0u, sim.FrameCount());
}

TEST_F(DietSend, RangeBeyondTheFileFailsTheLoadAndTheEnqDoesNotFollow) {
    // The range passes the validation; that the file has no such lines is
    // found when the first block is asked for.
    dir.Write("diet.txt", "0001 sodio@\n");
    PipedResult r = RunTool("diet_send", {link, "42", "diet.txt", "5", "6"});
    EXPECT_EQ(237, r.exitCode);  // BAD_DATA: the file has no line 5
    EXPECT_EQ(0, sim.CountFrames(STX));
    EXPECT_EQ(0, sim.CountFrames(ENQ));
    EXPECT_EQ(RunReport(kExe, {"[ERRO 10]*ERRO ENVIANDO O COMANDO*",
                               "[ESTADO ]*tip=30, log=5, tmo=0, stp=7, err=-19*"}),
              dir.Read("RUVIZ.DAT"));
}

}  // namespace
