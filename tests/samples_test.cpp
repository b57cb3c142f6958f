// The sample files of samples/ (one of each kind that a program reads), each
// loaded through its program into the simulated scale: a sample that stops
// being valid, or that a program stops taking, fails here. The samples are
// copied from the source tree into the test's temporary folder, so that the
// programs' files (RUVIZ.DAT, a rewritten BROAD.DAT, unloads) stay there.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ReportLines.h"
#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "protocol/ControlBytes.h"

namespace {

const char kLoadDone[] = "[OK     ]*CARGA TERMINADA COM SUCESSO*";
const char kUnloadDone[] = "[OK     ]*DESCARGA TERMINADA COM SUCESSO*";
// The simulated scale's answer to the status poll, as the report shows it.
const char kStatusLine[] = "[ 000000]00000000";
// The keys of samples/keymap.txt as a map load sends them.
const std::string kKeys = "1*2*3*4*5*6*7*8*9*10*11*12*13*14*15*16*17*18*19*20*21*22*23*24*25*26*27*28*";

// A file of samples/, as it is stored.
std::string Sample(const std::string& name) {
    std::ifstream in(std::string(SCALE_SAMPLES_DIR) + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The text with every line end as CR LF, as the programs write text files.
std::string WithCrLf(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

class Samples : public ::testing::Test {
protected:
    void SetUp() override {
        dir.ChangeTo();
        for (const char* name : {"plu_index.txt", "nutrition.txt", "recipes.txt", "keymap.txt", "label.txt",
                                 "footer.txt", "GORVEKU.MSG", "RUVIZ.CFG", "BROAD.DAT"}) {
            const std::string bytes = Sample(name);
            ASSERT_FALSE(bytes.empty()) << "samples/" << name << " is missing or empty";
            // BROAD.DAT would make every load a broadcast to its scales.
            dir.Write(std::string(name) == "BROAD.DAT" ? "BROAD.sample" : name, bytes);
        }
        sim.SetScaleId(17);
        ASSERT_TRUE(sim.ListenTcp());
        ASSERT_TRUE(sim.Start());
        link = LoopbackLink(sim.Port());
    }
    // The frames that the scale took: commands as "SOH" and their body, and
    // "ENQ"; data frames are left out (their bodies: Data).
    std::vector<std::string> Commands() const {
        std::vector<std::string> out;
        for (const std::string& frame : TakenFrames(sim))
            if (frame.compare(0, 3, "STX") != 0 && frame != "EOT")
                out.push_back(frame);
        return out;
    }
    // The bodies of the data frames that the scale took, joined.
    std::string Data() const {
        std::string out;
        for (const SimFrame& f : sim.Frames())
            if (f.lead == STX && f.addressed)
                out += f.body;
        return out;
    }

    TempDir dir;
    SimScale sim;
    std::string link;
};

// One sample loaded by one program: the program's own arguments after the
// link and scale texts, the report lines between the start and end lines,
// the commands and the data that the scale must have received.
struct SampleLoad {
    const char* program;
    std::vector<std::string> args;
    std::string version;
    std::vector<std::string> lines;
    std::vector<std::string> commands;
    std::string data;
};

TEST_F(Samples, EachSampleLoadsThroughItsProgram) {
    // One scale: the load, then the status poll with its line.
    const std::vector<std::string> loadAndStatus = {kLoadDone, kStatusLine, kSent};
    // Broadcast: the E, the load, the status with the poll's line, the M.
    const std::vector<std::string> broadcast = {kSent, kLoadDone, kStatusLine, kSent, kSent};
    const std::string recipes =
        "PAO DE QUEIJO\r500G POLVILHO AZEDO\r250ML LEITE\r2 OVOS\r@"
        "BOLO DE FUBA\r2 XICARAS DE FUBA\r3 OVOS\r@";
    const SampleLoad cases[] = {
        {"index_fanout", {"plu_index.txt", "0", "11"}, "2.307", broadcast,
         {"SOH E", "SOH U0*11*", "ENQ", "SOH M"}, JoinedLines(Sample("plu_index.txt"))},
        {"diet_send", {"nutrition.txt", "0", "2"}, "2.307", loadAndStatus, {"SOH n0*2*", "ENQ"},
         "000001*100G*250KCAL*12G*30G*8G*1G*300MG*@*000002*100G*340KCAL*21G*0G*28G*15G*620MG*@*"
         "000003*100G*52KCAL*0G*14G*0G*0G*1MG*@*"},
        {"formula_send", {"recipes.txt"}, "2.307", loadAndStatus, {"SOH I", "ENQ"}, recipes},
        {"formula_fanout", {"recipes.txt"}, "2.307", broadcast, {"SOH E", "SOH Q", "ENQ", "SOH M"}, recipes},
        // The first 28 keys go in the command, any others in data frames.
        {"keymap_send", {"keymap.txt"}, "2.307", loadAndStatus, {"SOH K" + kKeys, "ENQ"}, ""},
        {"keymap_fanout", {"keymap.txt"}, "2.307", broadcast, {"SOH E", "SOH O" + kKeys, "ENQ", "SOH M"}, ""},
        {"label_send", {"label.txt"}, "2.308", loadAndStatus, {"SOH e", "ENQ"},
         "MERCADO BOA VISTA\rRUA DAS FLORES, 120\rCNPJ 00.000.000/0001-00\r@"},
        {"footer_send", {"footer.txt"}, "2.307", loadAndStatus, {"SOH r", "ENQ"},
         "OBRIGADO PELA PREFERENCIA\rVOLTE SEMPRE\r@"},
        // GORVEKU.MSG is the message file when none is named.
        {"promo_send", {}, "2.307", {kSent},
         {"SOH X0" + std::string(20, ' ') + "OFERTA DA SEMANA\rQUEIJO MUSSARELA R$ 39,90 O KG\r"}, ""},
        // RUVIZ.CFG is the configuration file when none is named; a platform
        // E scale takes its first 29 characters.
        {"scale_setup", {"8603"}, "2.309", {"[OK     ]*BALANCA CONFIGURADA*"},
         {"SOH P01020304050607080910111213141"}, ""},
    };
    for (const SampleLoad& c : cases) {
        SCOPED_TRACE(c.program);
        sim.ClearFrames();
        dir.Write("RUVIZ.DAT", "");
        std::vector<std::string> args = {link, "17"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        PipedResult r = RunTool(c.program, args, {"SCALE_SETUP_ACCESS_CODE="});
        EXPECT_EQ(0, r.exitCode) << r.output;
        EXPECT_EQ(RunReport(std::string(c.program) + ".exe", c.lines, c.version), dir.Read("RUVIZ.DAT"));
        // The host's last ACK of a status block may still be on its way.
        ASSERT_TRUE(sim.WaitConnectionsClosed(20000));
        EXPECT_EQ(c.commands, Commands());
        EXPECT_EQ(c.data, Data());
    }
}

TEST_F(Samples, BroadcastListSampleIsReadAndKeptByTheListEditor) {
    // The editor reads the list whole and writes it back with the new scale
    // at its end: each line as it stood, every line end as CR LF.
    const std::string sample = Sample("BROAD.DAT");
    dir.Write("BROAD.DAT", sample);
    PipedResult r = RunTool("fanout_enter", {link, "42"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(RunReport("fanout_enter.exe", {"[EDITAR ]*CRIANDO A LISTA DE BROADCAST*",
                                             "[EDITAR ]*COPIANDO O ARQUIVO PARA A LISTA DE BROADCAST*",
                                             "[EDITAR ]*BALANCA INSERIDA NO ARQUIVO DE BROADCAST*",
                                             "[EDITAR ]*ARQUIVO DE BROADCAST GRAVADO*"}),
              dir.Read("RUVIZ.DAT"));
    EXPECT_EQ(WithCrLf(sample) + link + " 42\r\n", dir.Read("BROAD.DAT"));
    EXPECT_EQ(0u, sim.FrameCount());  // the editor opens no link
}

TEST_F(Samples, UnloadedRecipesAndKeyboardMapAreFilesTheLoadsTakeBack) {
    // The scale answers with what the sample loads sent it: the recipe
    // unload writes the recipe sample again (with CR LF line ends), and the
    // map unload a file that the map load sends unchanged.
    sim.SetReply('N', {"PAO DE QUEIJO\r500G POLVILHO AZEDO\r250ML LEITE\r2 OVOS\r@BOLO DE FUBA\r2 XICA",
                       "RAS DE FUBA\r3 OVOS\r@"});
    sim.SetReply('L', {kKeys.substr(0, 40), kKeys.substr(40)});
    PipedResult r = RunTool("formula_fetch", {link, "17", "fetched_recipes.txt", "1", "2"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(WithCrLf(Sample("recipes.txt")), dir.Read("fetched_recipes.txt"));
    r = RunTool("keymap_fetch", {link, "17", "fetched_keys.txt"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(kKeys.substr(0, 40) + "\r\n" + kKeys.substr(40) + "\r\n", dir.Read("fetched_keys.txt"));
    EXPECT_EQ(RunReport("formula_fetch.exe", {kUnloadDone}) + RunReport("keymap_fetch.exe", {kUnloadDone}),
              dir.Read("RUVIZ.DAT"));

    ASSERT_TRUE(sim.WaitConnectionsClosed(20000));
    sim.ClearFrames();
    dir.Write("RUVIZ.DAT", "");
    r = RunTool("formula_send", {link, "17", "fetched_recipes.txt"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    r = RunTool("keymap_send", {link, "17", "fetched_keys.txt"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(RunReport("formula_send.exe", {kLoadDone, kStatusLine, kSent}) +
                  RunReport("keymap_send.exe", {kLoadDone, kStatusLine, kSent}),
              dir.Read("RUVIZ.DAT"));
    ASSERT_TRUE(sim.WaitConnectionsClosed(20000));
    EXPECT_EQ((std::vector<std::string>{"SOH I", "ENQ", "SOH K" + kKeys, "ENQ"}), Commands());
}

TEST(SamplesPlatformD, ConfigurationAndIndexOverASerialPort) {
    // A platform D scale takes the first 17 characters of the configuration,
    // and numbers the data blocks of the index load ("1*", "2*", ...).
    TempDir dir;
    dir.ChangeTo();
    for (const char* name : {"plu_index.txt", "RUVIZ.CFG"})
        dir.Write(name, Sample(name));
    ToolScales scales;
    SimScale& sim = scales.Add(17, true, SimPlatform::D);
    const std::string com = scales.Com(sim, 2);
    PipedResult r = RunTool("scale_setup", {com, "17,D", "8603"}, scales.Env());
    EXPECT_EQ(0, r.exitCode) << r.output;
    r = RunTool("index_fanout", {com, "17,D", "plu_index.txt", "0", "11"}, scales.Env());
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(RunReport("scale_setup.exe", {"[OK     ]*BALANCA CONFIGURADA*"}, "2.309") +
                  RunReport("index_fanout.exe", {kSent, kLoadDone, kStatusLine, kSent, kSent}),
              dir.Read("RUVIZ.DAT"));
    std::vector<std::string> commands;
    std::string data;
    int block = 0;
    for (const std::string& frame : TakenFrames(sim)) {
        if (frame.compare(0, 4, "STX ") != 0) {
            commands.push_back(frame);
            continue;
        }
        const std::string number = std::to_string(++block) + "*";
        EXPECT_EQ(number, frame.substr(4, number.size()));
        data += frame.substr(4 + number.size());
    }
    EXPECT_EQ((std::vector<std::string>{"SOH P01020304050607080", "SOH E", "SOH U0*11*", "ENQ", "SOH M"}), commands);
    EXPECT_EQ(JoinedLines(Sample("plu_index.txt")), data);
}

}  // namespace
