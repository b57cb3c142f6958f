// index_fanout as a process against simulated scales over TCP loopback and
// pseudo-terminals: broadcast loads, the argument outcomes, the
// validation-only runs and a menu session.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "protocol/ControlBytes.h"

namespace {

const char kExe[] = "index_fanout.exe";
const char kEnqReply[] = "[ 000000]00000000";

// Leads and bodies of the frames that a scale took.
std::vector<std::string> Taken(const SimScale& sim) { return TakenFrames(sim); }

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
    // A scale with its identifier, listening on a loopback port, or on a
    // pseudo-terminal when it is to be reached as a COM port.
    SimScale& Scale(int32_t id, bool onPty = false, SimPlatform platform = SimPlatform::E) {
        return scales.Add(id, onPty, platform);
    }
    // The link text of a scale on a pseudo-terminal, as COM port n.
    std::string Com(const SimScale& s, int n) { return scales.Com(s, n); }
    PipedResult Run(const std::vector<std::string>& args) { return RunTool("index_fanout", args, scales.Env()); }

    TempDir dir;
    ToolScales scales;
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

TEST_F(IndexFanout, LoadToTwoListedScalesAndTheCommandLineOne) {
    // One listed scale on TCP, one on a COM port, the command line's on
    // another COM port: three links, each written every frame of the load.
    SimScale& a = Scale(11);
    SimScale& b = Scale(12, true);
    SimScale& c = Scale(13, true);
    std::string lines;
    for (int i = 0; i < 12; ++i)
        lines += "PLU" + std::string(17, static_cast<char>('a' + i)) + "\n";
    dir.Write("plu.txt", lines);
    dir.Write("BROAD.DAT", LoopbackLink(a.Port()) + " 11\r\n" + Com(b, 3) + ",0 12\r\n");
    PipedResult r = Run({Com(c, 4), "13,E,S", "plu.txt", "0", "11"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    // Every scale entered the broadcast state, took the same two blocks (nine
    // lines of 20 bytes, then three), and answered its ENQ and M.
    std::string first, second;
    for (int i = 0; i < 12; ++i)
        (i < 9 ? first : second) += "PLU" + std::string(17, static_cast<char>('a' + i));
    for (SimScale* s : {&a, &b, &c}) {
        EXPECT_EQ((std::vector<std::string>{first, second}), Data(*s));
        std::vector<std::string> taken = Taken(*s);
        ASSERT_GE(taken.size(), 4u);
        EXPECT_EQ("SOH E", taken.front());
        EXPECT_EQ("SOH M", taken.back());
        EXPECT_EQ("ENQ", taken[taken.size() - 2]);
        for (const SimFrame& f : s->Frames())
            EXPECT_FALSE(f.preamble);  // the command line's radio flag holds for every scale
    }
    EXPECT_EQ(1, c.CountFrames(SOH, 'U'));
    std::vector<std::string> ok(3, "[OK     ]*COMANDO ENVIADO*");
    ok.push_back("[OK     ]*CARGA TERMINADA COM SUCESSO*");
    for (int i = 0; i < 3; ++i) {
        ok.push_back(kEnqReply);
        ok.push_back("[OK     ]*COMANDO ENVIADO*");
        ok.push_back("[OK     ]*COMANDO ENVIADO*");
    }
    EXPECT_EQ(RunReport(kExe, ok), dir.Read("RUVIZ.DAT"));
}

TEST_F(IndexFanout, PlatformDOnASerialPort) {
    SimScale& sim = Scale(5, true, SimPlatform::D);
    dir.Write("plu.txt", "0001*abc\n0002*def\n");
    PipedResult r = Run({Com(sim, 3), "5,D", "plu.txt", "0", "1"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    std::vector<std::string> frames;
    for (const SimFrame& f : sim.Frames()) {
        frames.push_back(std::string(1, static_cast<char>('0' + f.lead)) + " " + f.body);
        EXPECT_TRUE(f.checksOk);
        EXPECT_FALSE(f.preamble);  // platform D sends no radio preamble
    }
    // Each command ends with its EOT; the data block carries its number.
    EXPECT_EQ(
        (std::vector<std::string>{"1 E", "4 ", "1 U0*1*", "2 1*0001*abc0002*def", "4 ", "5 ", "1 M", "4 "}),
        frames);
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

TEST_F(IndexFanout, ListedLinkWithoutItsScale) {
    // The listed scale before it stays in the queue; the entry whose scale
    // never came is refused by its validation, so no scale takes the load,
    // the entered scale leaves the broadcast state, and the refusal is the
    // exit code. A bare link on the last line without a line end is such an
    // entry too.
    SimScale& sim = Scale(2);
    dir.Write("plu.txt", "0001*abc\n");
    const std::string refused = "[ERRO 03]*No. BALANCA INVALIDO*";
    const std::string state = "[ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-8*";
    const std::string ok = "[OK     ]*COMANDO ENVIADO*";
    for (const char* end : {"\r\n", ""}) {
        SCOPED_TRACE(*end ? "line end" : "no line end");
        dir.Write("BROAD.DAT", LoopbackLink(sim.Port()) + " 2\r\nCOM3:19200,n,8,1" + end);
        dir.Write("RUVIZ.DAT", "");
        size_t before = Taken(sim).size();
        PipedResult r = Run({LoopbackLink(sim.Port()), "2,E", "plu.txt", "0", "0"});
        EXPECT_EQ(248, r.exitCode) << r.output;
        // E2, the refused E, then only the M requests: the refused M, M2.
        EXPECT_EQ(RunReport(kExe, {ok, refused, state, refused, state, ok}), dir.Read("RUVIZ.DAT"));
        std::vector<std::string> taken = Taken(sim);
        EXPECT_EQ((std::vector<std::string>{"SOH E", "SOH M"}),
                  std::vector<std::string>(taken.begin() + static_cast<long>(before), taken.end()));
    }
}

TEST_F(IndexFanout, RefusedListLoadsTheCommandScaleButDoesNotTellSuccess) {
    // The list cannot be read, so its scales are not loaded: the command
    // line's scale alone is, and the exit code is BAD_DATA's byte.
    SimScale& sim = Scale(5);
    dir.Write("plu.txt", "0001*abc\n");
    // A list that is there but cannot be opened is no missing list either.
    const std::string folder = "<folder>", dangling = "<dangling link>", loop = "<link loop>";
    const struct {
        const char* what;
        std::string list;
        std::string message;
    } cases[] = {
        {"bad baud", "COM1:4000,n,8,1 1\r\n", "[ERRO 24]*BAUD ERRADO*"},
        {"bad scale text", "COM1 1\r\nCOM2 2,X\r\n", "[ERRO 29]*INFO DA BALAN\xC7" "A ERRADA*"},
        {"token of 128", "COM1 1\r\n" + std::string(128, 'F') + " 2\r\n",
         "[ERRO 14]*CONTEUDO DO ARQUIVO INVALIDO*"},
        {"text after the end mark", "COM1 1\r\n\x1a" "COM2 2\r\n", "[ERRO 14]*CONTEUDO DO ARQUIVO INVALIDO*"},
        {"a folder", folder, "[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*"},
        {"a dangling link", dangling, "[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*"},
        {"a link loop", loop, "[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*"},
    };
    const std::string ok = "[OK     ]*COMANDO ENVIADO*";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove("BROAD.DAT");
        if (c.list == folder) {
            ASSERT_EQ(0, ::mkdir("BROAD.DAT", 0755));  // opens, but does not read
        } else if (c.list == dangling) {
            ASSERT_EQ(0, ::symlink("absent/list", "BROAD.DAT"));
        } else if (c.list == loop) {
            ASSERT_EQ(0, ::symlink("BROAD.DAT", "BROAD.DAT"));
        } else {
            dir.Write("BROAD.DAT", c.list);
        }
        dir.Write("RUVIZ.DAT", "");
        size_t before = Data(sim).size();
        PipedResult r = Run({LoopbackLink(sim.Port()), "5,E", "plu.txt", "0", "0"});
        EXPECT_EQ(237, r.exitCode) << r.output;
        EXPECT_EQ(RunReport(kExe, {c.message, ok, "[OK     ]*CARGA TERMINADA COM SUCESSO*", kEnqReply, ok, ok}),
                  dir.Read("RUVIZ.DAT"));
        EXPECT_EQ(before + 1, Data(sim).size());
        if (c.list[0] != '<') {
            EXPECT_EQ(c.list, dir.Read("BROAD.DAT"));
        }
    }
}

TEST_F(IndexFanout, ArgumentOutcomes) {
    SimScale& sim = Scale(5);
    dir.Write("plu.txt", "0001*abc\n");
    std::string link = LoopbackLink(sim.Port());
    const ReportCase cases[] = {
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
         237},
        // A refused text that its parser reported is not named twice.
        {"full count, scale text refused after its digits",
         {link, "5x", "plu.txt", "0", "0"},
         {"[ERRO 03]*No. BALANCA INVALIDO*"},
         238},
        {"full count, baud refused",
         {"COM1:4000,n,8,1", "5,E", "plu.txt", "0", "0"},
         {"[ERRO 24]*BAUD ERRADO*"},
         238},
        // The validation fails: its own line and result byte.
        {"full count, first index not a number",
         {link, "5,E", "plu.txt", "x", "0"},
         {"[ERRO 04]*INDICE INICIAL NAO DISPONIVEL*"},
         245},
        {"full count, last index not a number, first above the range",
         {link, "5,E", "plu.txt", "4000", "y"},
         {"[ERRO 04]*INDICE INICIAL NAO DISPONIVEL*"},
         245},
        {"full count, scale text refused",
         {link, "x", "plu.txt", "0", "0"},
         {"[ERRO 03]*No. BALANCA INVALIDO*", "[ERRO 03]*No. BALANCA INVALIDO*"},
         248},
        {"full count, link text empty, file missing",
         {"", "5,E", "absent.txt", "0", "0"},
         {"[ERRO 02]*CONEXAO NAO DISPONIVEL*"},
         254},
    };
    CheckReportCases(dir, "index_fanout", kExe, cases, scales.Env());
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

namespace {

// The command menu's screen with the given link, scale and own values.
std::string CommandScreen(const std::string& link, const std::string& id, const std::string& ok,
                          const std::string& first, const std::string& last, const std::string& file) {
    return ToolCommandScreen(link, id, ok,
                             " I. indice Inicial a carregar            [  " + first +
                                 "]\n"
                                 " F. indice Final a carregar              [  " +
                                 last +
                                 "]\n"
                                 " A. Arquivo com os indices a gravar      [" +
                                 FileField(file) + "]\n");
}

const char kMainScreen[] =
    "\n    Carga dos indices de PLU em BROADCAST\n    -------------------------------------\n"
    " P. configura o Programa\n B. envia os indices de PLU as Balancas em BROADCAST\n"
    " E. Encerra o programa\n\nItem = ";

}  // namespace

TEST_F(IndexFanout, MenuSession) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    SimScale& sim = Scale(5);
    dir.Write("plu.txt", "0001*abc\n0002*def\n");
    PtyProcess p;
    ASSERT_TRUE(p.Start({ToolPath("index_fanout")}, {"LC_ALL=C"}, dir.Path()));
    ASSERT_TRUE(p.WaitFor("Item = "));
    std::string dashes(79, '-');
    EXPECT_EQ(dashes + "\nindex_fanout - ver 2.307\n" + dashes + "\n" + kMainScreen, p.Screen());
    // Types keys and returns what was shown up to the next until text.
    auto step = [&p](const std::string& keys, const std::string& until = "Item = ") {
        return TypeKeys(p, keys, until);
    };
    std::string tcp = "TCP - 127.0.0.1";
    EXPECT_EQ("P\n\n" + CommandScreen("???", "??????", "??", "????", "????", "?"), step("p"));
    step("n");
    step("t");
    step("x");
    step("i", "= ");
    step("127.0.0.1\r");
    step("a", "= ");
    step(std::to_string(sim.Port()) + "\r");
    step("e");
    step("e");
    step("b", "= ");
    EXPECT_EQ("5\n[OK]*Identificador alterado*\n" + CommandScreen(tcp, "000005", "OK", "????", "????", "?"),
              step("5\r"));
    // Index dialogues: nothing typed, a value, a first index above the last.
    EXPECT_EQ("I\n\nDigite o indice inicial (\?\?\?\?) = ", step("i", "= "));
    EXPECT_EQ("\n\n[ERRO 04]*INDICE INICIAL NAO DISPONIVEL*\n\n\n" +
                  CommandScreen(tcp, "000005", "OK", "????", "????", "?").substr(1),
              step("\r"));
    step("f", "= ");
    EXPECT_EQ(
        "1\n\n[OK     ]*Indice final alterado*\n\n" + CommandScreen(tcp, "000005", "OK", "????", "0001", "?"),
        step("1\r"));
    EXPECT_EQ("I\n\nDigite o indice inicial (\?\?\?\?) = ", step("I", "= "));
    EXPECT_EQ("2\n\n[ERRO 06]*INDICE INICIAL > INDICE FINAL*\n\n\n" +
                  CommandScreen(tcp, "000005", "OK", "????", "0001", "?").substr(1),
              step("2\r"));
    step("i", "= ");
    step("0\r");
    // File dialogue: nothing typed, a name that names no file here (file
    // names are case sensitive), then the file's own name.
    EXPECT_EQ("A\n\nDigite o nome do arquivo:\n", step("a", "arquivo:\n"));
    EXPECT_EQ("\n\n[ERRO 57]*Nome do arquivo indefinido*\n\n\n" +
                  CommandScreen(tcp, "000005", "OK", "0000", "0001", "?").substr(1),
              step("\r"));
    step("a", "arquivo:\n");
    EXPECT_EQ("PLU.txt\n\n[AVISO  ]*Arquivo inexistente*\n\n" +
                  CommandScreen(tcp, "000005", "OK", "0000", "0001", "plu.txt"),
              step("PLU.txt\r"));
    EXPECT_EQ("A\n\nNome do arquivo corrente:\nplu.txt\n\nDigite o nome do arquivo:\n",
              step("a", "arquivo:\n"));
    EXPECT_EQ("plu.txt\n\n[OK     ]*Nome do arquivo alterado*\n\n" +
                  CommandScreen(tcp, "000005", "OK", "0000", "0001", "plu.txt"),
              step("plu.txt\r"));
    step("a", "arquivo:\n");
    EXPECT_EQ("Plu.TXT\n\n[OK     ]*Nome do arquivo mantido*\n\n" +
                  CommandScreen(tcp, "000005", "OK", "0000", "0001", "plu.txt"),
              step("Plu.TXT\r"));
    EXPECT_EQ(std::string("E\n\n") + kMainScreen, step("\x1b"));
    // The job, twice: each run reads the file afresh.
    std::string run = step("b");
    EXPECT_NE(std::string::npos,
              run.find("\n[U000000]0001*abc0002*def\n[OK     ]*CARGA TERMINADA COM SUCESSO*\n"))
        << run;
    dir.Write("plu.txt", "0009*xyz\n0002*def\n");
    run = step("B");
    EXPECT_NE(std::string::npos, run.find("\n[U000000]0009*xyz0002*def\n")) << run;
    EXPECT_EQ("E\n\n[FASE 08]*Encerrando o programa*\nEncerrando index_fanout.exe\n",
              step("e", "index_fanout.exe\n"));
    EXPECT_EQ(0, p.Wait());
    EXPECT_EQ((std::vector<std::string>{"0001*abc0002*def", "0009*xyz0002*def"}), Data(sim));
    EXPECT_FALSE(dir.Exists("RUVIZ.DAT"));  // the report went to the console
}
