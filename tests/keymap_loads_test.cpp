// keymap_send and keymap_fanout as processes against simulated scales: the
// map file is read and checked whole before anything is sent, then loaded
// into one scale (with its ENQ, none on platform D) or into the broadcast
// list; the loader's faults, the argument outcomes and a menu session.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "PtyProcess.h"
#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "protocol/ControlBytes.h"

namespace {

const char kSendExe[] = "keymap_send.exe";
const char kFanoutExe[] = "keymap_fanout.exe";
const char kEnqReply[] = "[ 000000]00000000";
const char kLoaded[] = "[OK     ]*CARGA TERMINADA COM SUCESSO*";
const char kSent[] = "[OK     ]*COMANDO ENVIADO*";
const char kContent[] = "[ERRO 14]*CONTEUDO DO ARQUIVO INVALIDO*";
const char kTooLong[] = "[ERRO 15]*EXCESSO DE DADOS NO ARQUIVO*";
const char kOpen[] = "[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*";

// The keys first to last, each followed by '*' on a line of its own.
std::string Keys(int first, int last, const std::string& lineEnd = "\r\n") {
    std::string out;
    for (int k = first; k <= last; ++k)
        out += std::to_string(k) + "*" + lineEnd;
    return out;
}

// The same keys as the scale receives them: no line ends.
std::string Sent(int first, int last) { return Keys(first, last, ""); }

// Leads of the frames that a scale took, with the letter of commands.
std::vector<std::string> Taken(const SimScale& sim) { return TakenFrames(sim, false); }

// The map that reached a scale: the fields of the load command's body after
// its letter, and of the data frames that followed it, in order. In a
// broadcast every scale's link carries the command addressed to the command
// line's scale.
std::string MapTaken(const SimScale& sim, char letter) {
    std::string out;
    bool inLoad = false;
    for (const SimFrame& f : sim.Frames()) {
        if (f.lead == SOH) {
            inLoad = f.Letter() == letter;
            if (inLoad)
                out += f.body.substr(1);
        } else if (f.lead == STX && inLoad) {
            out += f.body;
        } else if (f.lead != STX) {
            inLoad = inLoad && f.lead != EOT;
        }
    }
    return out;
}

class KeymapLoads : public ::testing::Test {
protected:
    void SetUp() override { dir.ChangeTo(); }
    SimScale& Scale(int32_t id, bool onPty = false, SimPlatform platform = SimPlatform::E) {
        return scales.Add(id, onPty, platform);
    }
    std::string Com(const SimScale& s, int n) { return scales.Com(s, n); }
    std::vector<std::string> Env() const { return scales.Env(); }

    TempDir dir;
    ToolScales scales;
};

TEST_F(KeymapLoads, SendLoadsTheMapThenAsksForTheStatus) {
    SimScale& sim = Scale(42);
    sim.SetStatus("S1234");
    // A key split by a line end is one key; digits after the last '*' are
    // an unfinished key that is sent too (the machine closes it).
    dir.Write("map.txt", Keys(1, 27) + "12\r\n345*\r\n99");
    PipedResult r = RunTool("keymap_send", {LoopbackLink(sim.Port()), "42", "map.txt"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ((std::vector<std::string>{"SOH K", "STX", "EOT", "ENQ"}), Taken(sim));
    EXPECT_EQ(Sent(1, 27) + "12345*99*", MapTaken(sim, 'K'));
    EXPECT_EQ(RunReport(kSendExe, {kLoaded, "[ 000000]S1234", kSent}), dir.Read("RUVIZ.DAT"));
}

TEST_F(KeymapLoads, SendOnPlatformDLeavesTheEnqOut) {
    SimScale& sim = Scale(7, true, SimPlatform::D);
    dir.Write("map.txt", Keys(1, 30, "\n"));
    PipedResult r = RunTool("keymap_send", {Com(sim, 2), "7,D", "map.txt"}, Env());
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(0, sim.CountFrames(ENQ));
    EXPECT_EQ(1, sim.CountFrames(SOH, 'K'));
    for (const SimFrame& f : sim.Frames())
        EXPECT_TRUE(f.checksOk);
    EXPECT_EQ(RunReport(kSendExe, {kLoaded}), dir.Read("RUVIZ.DAT"));
}

TEST_F(KeymapLoads, FanoutOnPlatformD) {
    SimScale& sim = Scale(7, true, SimPlatform::D);
    dir.Write("map.txt", Keys(1, 30, "\n"));
    PipedResult r = RunTool("keymap_fanout", {Com(sim, 2), "7,D", "map.txt"}, Env());
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(1, sim.CountFrames(SOH, 'O'));
    for (const SimFrame& f : sim.Frames())
        EXPECT_TRUE(f.checksOk);
    EXPECT_EQ(RunReport(kFanoutExe, {kSent, kLoaded, kEnqReply, kSent, kSent}), dir.Read("RUVIZ.DAT"));
}

TEST_F(KeymapLoads, FanoutLoadsEveryListedScaleAndTheCommandLineOne) {
    // One listed scale on TCP, the command line's on a COM port.
    SimScale& listed = Scale(11);
    SimScale& named = Scale(12, true);
    dir.Write("BROAD.DAT", LoopbackLink(listed.Port()) + " 11\r\n");
    dir.Write("map.txt", Keys(1, 40));
    PipedResult r = RunTool("keymap_fanout", {Com(named, 3), "12", "map.txt"}, Env());
    EXPECT_EQ(0, r.exitCode) << r.output;
    for (SimScale* s : {&listed, &named}) {
        EXPECT_EQ(Sent(1, 40), MapTaken(*s, 'O'));
        std::vector<std::string> taken = Taken(*s);
        ASSERT_GE(taken.size(), 4u);
        EXPECT_EQ("SOH E", taken.front());
        EXPECT_EQ("ENQ", taken[taken.size() - 2]);
        EXPECT_EQ("SOH M", taken.back());
    }
    EXPECT_EQ(1, named.CountFrames(SOH, 'O'));
    EXPECT_EQ(RunReport(kFanoutExe, {kSent, kSent, kLoaded, kEnqReply, kSent, kSent, kEnqReply, kSent, kSent}),
              dir.Read("RUVIZ.DAT"));
}

TEST_F(KeymapLoads, FanoutWithoutBroadcastList) {
    SimScale& sim = Scale(5);
    dir.Write("map.txt", Keys(1, 28));
    PipedResult r = RunTool("keymap_fanout", {LoopbackLink(sim.Port()), "5,E", "map.txt"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ((std::vector<std::string>{"SOH E", "SOH O", "STX", "EOT", "ENQ", "SOH M"}), Taken(sim));
    EXPECT_EQ(Sent(1, 28), MapTaken(sim, 'O'));
    EXPECT_EQ(RunReport(kFanoutExe, {kSent, kLoaded, kEnqReply, kSent, kSent}), dir.Read("RUVIZ.DAT"));
}

TEST_F(KeymapLoads, MapsThatAreRefusedBeforeAnythingIsSent) {
    // A full map of five-digit keys fills the data block but for its last
    // byte: 682 keys and three digits make 4095 bytes.
    std::string full;
    for (int k = 0; k < 682; ++k)
        full += "12345*\n";
    struct Case {
        const char* name;
        std::string map;
        const char* line;  // null: the map loads
    } cases[] = {
        {"keys 1 to 28 on lines of their own", Keys(1, 28), nullptr},
        {"the largest map the data block holds", full + "123", nullptr},
        {"27 keys", Keys(1, 27), kContent},
        {"27 keys and an unfinished one", Keys(1, 27) + "5", kContent},
        {"a key of six digits", Keys(1, 27) + "123456*", kContent},
        {"two stars in a row", Keys(1, 14) + "*" + Keys(15, 28), kContent},
        {"a star first", "*" + Keys(1, 28), kContent},
        {"a blank", Keys(1, 14) + " " + Keys(15, 28), kTooLong},
        {"a letter", Keys(1, 28) + "1a*", kTooLong},
        {"a tab before the line end", Keys(1, 28, "\t\n"), kTooLong},
        // No key at all is as short of 28 keys as any other map.
        {"an empty file", "", kContent},
        {"line ends only", "\r\n\n\r\n", kContent},
        // A map that the data block cannot hold is never sent cut short.
        {"one byte more than the data block holds", full + "1234", kTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimScale sim;
        sim.SetScaleId(5);
        ASSERT_TRUE(sim.ListenTcp() && sim.Start());
        for (const char* program : {"keymap_send", "keymap_fanout"}) {
            SCOPED_TRACE(program);
            std::string exe = std::string(program) + ".exe";
            dir.Write("map.txt", c.map);
            dir.Write("RUVIZ.DAT", "");
            sim.ClearFrames();
            PipedResult r = RunTool(program, {LoopbackLink(sim.Port()), "5", "map.txt"});
            if (c.line) {
                EXPECT_EQ(RunReport(exe, {c.line}), dir.Read("RUVIZ.DAT"));
                EXPECT_EQ(237, r.exitCode);  // a failed load is no success
                EXPECT_EQ(0u, sim.FrameCount());
            } else {
                EXPECT_EQ(0, r.exitCode) << r.output;
                char letter = std::string(program) == "keymap_send" ? 'K' : 'O';
                std::string expected;
                for (char ch : c.map)
                    if (ch != '\r' && ch != '\n')
                        expected += ch;
                if (expected.back() != '*')
                    expected += '*';
                EXPECT_EQ(expected, MapTaken(sim, letter));
            }
        }
    }
}

TEST_F(KeymapLoads, ArgumentOutcomes) {
    SimScale& sim = Scale(5);
    dir.Write("map.txt", Keys(1, 28));
    std::string link = LoopbackLink(sim.Port());
    for (const char* program : {"keymap_send", "keymap_fanout"}) {
        SCOPED_TRACE(program);
        const ReportCase cases[] = {
            {"too few", {link, "5"}, {"[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"}, 238},
            {"more than the full count with the file refused",
             {link, "5", "absent.txt", "extra"},
             {"[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"},
             238},
            // The validation runs on a data block that no load filled, which
            // the keyboard map check refuses; the file is named first.
            {"full count, map file missing",
             {link, "5", "absent.txt"},
             {kOpen, "[ERRO 10]*ERRO ENVIANDO O COMANDO*"},
             237},
            {"full count, map file missing, scale text refused",
             {link, "x", "absent.txt"},
             {"[ERRO 03]*No. BALANCA INVALIDO*", kOpen, "[ERRO 03]*No. BALANCA INVALIDO*"},
             248},
            {"full count, scale text refused",
             {link, "x", "map.txt"},
             {"[ERRO 03]*No. BALANCA INVALIDO*", "[ERRO 03]*No. BALANCA INVALIDO*"},
             248},
        };
        CheckReportCases(dir, program, std::string(program) + ".exe", cases);
        // The arguments after the full count are not looked at.
        dir.Write("RUVIZ.DAT", "");
        PipedResult r = RunTool(program, {link, "5", "map.txt", "what", "ever"});
        EXPECT_EQ(0, r.exitCode) << r.output;
    }
    EXPECT_EQ(Sent(1, 28) + Sent(1, 28), MapTaken(sim, 'K') + MapTaken(sim, 'O'));
}

// The command menu's screen with the given link, scale and map file.
std::string CommandScreen(const std::string& link, const std::string& id, const std::string& ok,
                          const std::string& file) {
    return ToolCommandScreen(link, id, ok, " T. arquivo que contem o mapa do Teclado [" + FileField(file) + "]\n");
}

const char kSendMainScreen[] =
    "\n    Carga do mapa do teclado em uma balanca\n    ---------------------------------------\n"
    " P. configura o Programa\n B. envia o mapa do teclado a Balanca\n"
    " E. Encerra o programa\n\nItem = ";

TEST_F(KeymapLoads, SendMenuSession) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    SimScale& sim = Scale(5);
    dir.Write("map.txt", Keys(1, 28));
    PtyProcess p;
    ASSERT_TRUE(p.Start({ToolPath("keymap_send")}, {"LC_ALL=C"}, dir.Path()));
    ASSERT_TRUE(p.WaitFor("Item = "));
    std::string dashes(79, '-');
    EXPECT_EQ(dashes + "\nkeymap_send - ver 2.307\n" + dashes + "\n" + kSendMainScreen, p.Screen());
    auto step = [&p](const std::string& keys, const std::string& until = "Item = ") {
        return TypeKeys(p, keys, until);
    };
    std::string tcp = "TCP - 127.0.0.1";
    EXPECT_EQ("P\n\n" + CommandScreen("???", "??????", "??", "?"), step("p"));
    SetLoopbackScale(p, sim.Port(), 5);
    // The map option: a name that names no file is kept with a warning.
    EXPECT_EQ("T\n\nDigite o nome do arquivo:\n", step("t", "arquivo:\n"));
    EXPECT_EQ("absent.txt\n\n[AVISO  ]*Arquivo inexistente*\n\n" +
                  CommandScreen(tcp, "000005", "OK", "absent.txt"),
              step("absent.txt\r"));
    EXPECT_EQ(std::string("E\n\n") + kSendMainScreen, step("e"));
    // The job cannot read that file: it says so, and nothing is sent.
    std::string run = step("b");
    EXPECT_NE(std::string::npos, run.find(std::string("\n") + kOpen + "\n")) << run;
    EXPECT_EQ(0u, sim.FrameCount());
    step("p");
    step("T", "arquivo:\n");
    EXPECT_EQ("map.txt\n\n[OK     ]*Nome do arquivo alterado*\n\n" + CommandScreen(tcp, "000005", "OK", "map.txt"),
              step("map.txt\r"));
    step("\x1b");
    run = step("b");
    EXPECT_NE(std::string::npos, run.find(std::string("\n") + kLoaded + "\n")) << run;
    // The map is read again at every run.
    dir.Write("map.txt", Keys(11, 38));
    run = step("B");
    EXPECT_NE(std::string::npos, run.find(std::string("\n") + kLoaded + "\n")) << run;
    std::string end = step("e", "keymap_send.exe\n");
    EXPECT_NE(std::string::npos, end.find("]*Encerrando o programa*\nEncerrando keymap_send.exe\n")) << end;
    EXPECT_EQ(0, p.Wait());
    EXPECT_EQ(2, sim.CountFrames(ENQ));
    std::vector<std::string> loads;
    for (const SimFrame& f : sim.Frames())
        if (f.Letter() == 'K')
            loads.push_back(f.body.substr(1));
    EXPECT_EQ((std::vector<std::string>{Sent(1, 28), Sent(11, 38)}), loads);
    EXPECT_FALSE(dir.Exists("RUVIZ.DAT"));
}

}  // namespace
