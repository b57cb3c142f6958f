// index_fanout as a process against simulated scales: broadcast loads over
// TCP loopback, the argument outcomes and the validation-only runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "protocol/ControlBytes.h"

namespace {

const char kExe[] = "index_fanout.exe";
const char kEnqReply[] = "[ 000000]00000000";

// Leads and letters of the frames that a scale took (addressed to it, or data
// taken in the broadcast state).
std::vector<std::string> Taken(const SimScale& sim) {
    std::vector<std::string> out;
    for (const SimFrame& f : sim.Frames()) {
        if (!f.addressed)
            continue;
        switch (f.lead) {
        case SOH:
            out.push_back(std::string("SOH ") + f.body);
            break;
        case STX:
            out.push_back("STX " + f.body);
            break;
        case EOT:
            out.push_back("EOT");
            break;
        case ENQ:
            out.push_back("ENQ");
            break;
        default:
            out.push_back("?");
        }
    }
    return out;
}

// Bodies of the data frames that a scale took.
std::vector<std::string> Data(const SimScale& sim) {
    std::vector<std::string> out;
    for (const SimFrame& f : sim.Frames())
        if (f.lead == STX && f.addressed)
            out.push_back(f.body);
    return out;
}

class IndexFanout : public ::testing::Test {
protected:
    void SetUp() override { dir.ChangeTo(); }
    // A scale of platform E with its identifier on a loopback port.
    SimScale& Scale(int32_t id) {
        scales.emplace_back(new SimScale);
        SimScale& s = *scales.back();
        s.SetScaleId(id);
        EXPECT_TRUE(s.ListenTcp());
        EXPECT_TRUE(s.Start());
        return s;
    }
    PipedResult Run(const std::vector<std::string>& args) { return RunTool("index_fanout", args); }

    TempDir dir;
    std::vector<std::unique_ptr<SimScale>> scales;
};

TEST_F(IndexFanout, LoadWithoutBroadcastList) {
    SimScale& sim = Scale(5);
    dir.Write("plu.txt", "0001*abc\r\n0002*def\r\n0003*ghi\r\n");
    PipedResult r = Run({LoopbackLink(sim.Port()), "5,E", "plu.txt", "1", "2"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ((std::vector<std::string>{"SOH E", "SOH U1*2*", "STX 0002*def0003*ghi", "EOT", "ENQ", "SOH M"}),
              Taken(sim));
    for (const SimFrame& f : sim.Frames())
        EXPECT_TRUE(f.checksOk && f.preamble);
    EXPECT_EQ(RunReport(kExe, {"[OK     ]*COMANDO ENVIADO*", "[OK     ]*CARGA TERMINADA COM SUCESSO*",
                               kEnqReply, "[OK     ]*COMANDO ENVIADO*", "[OK     ]*COMANDO ENVIADO*"}),
              dir.Read("RUVIZ.DAT"));
}

TEST_F(IndexFanout, LoadThatTheScaleRefuses) {
    SimScale& sim = Scale(5);
    SimFaults faults;
    faults.faultFrom = 2;  // the U command: all its 20 tries are refused
    faults.nakFirst = 20;
    sim.SetFaults(faults);
    dir.Write("plu.txt", "0001*abc\n");
    PipedResult r = Run({LoopbackLink(sim.Port()), "5,E", "plu.txt", "0", "0"});
    std::string report = dir.Read("RUVIZ.DAT");
    EXPECT_EQ(
        RunReport(kExe, {"[OK     ]*COMANDO ENVIADO*", "[ERRO 10]*ERRO ENVIANDO O COMANDO*",
                         "[ESTADO ]*tip=30, log=2, tmo=0, stp=5, err=-17*", "[OK     ]*COMANDO ENVIADO*"}),
        report);
    EXPECT_EQ(20, sim.CountFrames(SOH, 'U'));
    EXPECT_EQ(0, sim.CountFrames(STX));  // no data after the refused command
    EXPECT_EQ(0, sim.CountFrames(ENQ));
    EXPECT_EQ(1, sim.CountFrames(SOH, 'M'));  // the scale still leaves the broadcast state
    EXPECT_EQ(239, r.exitCode);               // the load's failure, BAD_SEND
}

TEST_F(IndexFanout, ArgumentOutcomes) {
    SimScale& sim = Scale(5);
    dir.Write("plu.txt", "0001*abc\n");
    std::string link = LoopbackLink(sim.Port());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> lines;
        int exitCode;
    };
    const Case cases[] = {
        {"too few", {link, "5,E", "plu.txt", "0"}, {"[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"}, 238},
        {"too few, all refused",
         {"", "x"},
         {"[ERRO 03]*No. BALANCA INVALIDO*", "[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"},
         238},
        {"more than the full count with one refused",
         {link, "5,E", "plu.txt", "0", "x", "extra"},
         {"[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"},
         238},
        // The validation covers the link, the scale and the range, not the
        // file: it passes, so the refused file is what the report names.
        {"full count, input file missing",
         {link, "5,E", "absent.txt", "0", "0"},
         {"[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*"},
         238},
        {"full count, scale text refused after its digits",
         {link, "5x", "plu.txt", "0", "0"},
         {"[ERRO 03]*No. BALANCA INVALIDO*", "[ERRO 03]*No. BALANCA INVALIDO*"},
         238},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("RUVIZ.DAT", "");
        PipedResult r = Run(c.args);
        EXPECT_EQ(c.exitCode, r.exitCode);
        EXPECT_EQ(RunReport(kExe, c.lines), dir.Read("RUVIZ.DAT"));
    }
    EXPECT_EQ(0u, sim.FrameCount());  // nothing was ever sent
}

TEST_F(IndexFanout, ExtraArgumentsAfterAFullCountAreIgnored) {
    SimScale& sim = Scale(5);
    dir.Write("plu.txt", "0001*abc\n");
    PipedResult r = Run({LoopbackLink(sim.Port()), "5,E", "plu.txt", "0", "0", "what", "ever"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ((std::vector<std::string>{"0001*abc"}), Data(sim));
}

TEST_F(IndexFanout, LoadFailsOnARecordLargerThanABlock) {
    SimScale& sim = Scale(5);
    dir.Write("plu.txt", "0001*abc\n" + std::string(231, 'x') + "\n");
    PipedResult r = Run({LoopbackLink(sim.Port()), "5,E", "plu.txt", "0", "1"});
    // The block before the record goes out; the record itself never does.
    EXPECT_EQ((std::vector<std::string>{"0001*abc"}), Data(sim));
    EXPECT_EQ(1, sim.CountFrames(EOT));
    EXPECT_EQ(
        RunReport(kExe, {"[OK     ]*COMANDO ENVIADO*", "[ERRO 10]*ERRO ENVIANDO O COMANDO*",
                         "[ESTADO ]*tip=30, log=5, tmo=0, stp=7, err=-19*", "[OK     ]*COMANDO ENVIADO*"}),
        dir.Read("RUVIZ.DAT"));
    EXPECT_EQ(237, r.exitCode);  // BAD_DATA
}

TEST_F(IndexFanout, BareFileNameFoundInTheDataFolder) {
    SimScale& sim = Scale(5);
    TempDir data;
    data.Write("Plu.TXT", "0001*abc\n");
    PipedResult r = RunTool("index_fanout", {LoopbackLink(sim.Port()), "5,E", "Plu.TXT", "0", "0"},
                            {"TRAMONTEL_DIR=" + data.Path()});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ((std::vector<std::string>{"0001*abc"}), Data(sim));
}

}  // namespace
