// The setting programs as processes against the simulated scale: the
// configuration ('P') with its access code and configuration file, the clock
// ('W') and change stamp ('B'), the password ('c') and the currency ('J');
// their argument outcomes and their menus.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "ComputerClock.h"
#include "PtyProcess.h"
#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "platform/ptime.h"

namespace {

// A configuration of 31 bytes besides its line ends.
const char kConfig[] = "0123456789\r\nabcdefghijklmnopqrstu\r\n";
const char kConfigBytes[] = "0123456789abcdefghijklmnopqrstu";

class SettingTools : public ::testing::Test {
protected:
    void SetUp() override {
        dir.ChangeTo();
        sim.SetScaleId(5);
        ASSERT_TRUE(sim.ListenTcp());
        ASSERT_TRUE(sim.Start());
        link = LoopbackLink(sim.Port());
    }
    // Bodies of the commands the scale received.
    std::vector<std::string> Commands() const {
        std::vector<std::string> out;
        for (const SimFrame& f : sim.Frames())
            if (f.Letter())
                out.push_back(f.body);
        return out;
    }

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> lines;
        int exitCode;
        std::vector<std::string> sent;  // command bodies the scale received
        std::vector<std::string> env = {};
    };
    // Runs each case with an empty RUVIZ.DAT and a scale that has received
    // nothing yet. No secret text (an access code, a password) may show in
    // a case's report or on its console.
    template <size_t N>
    void Check(const std::string& program, const std::string& version, const Case (&cases)[N],
               const std::vector<std::string>& secrets = {}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            dir.Write("RUVIZ.DAT", "");
            sim.ClearFrames();
            PipedResult r = RunTool(program, c.args, c.env);
            const std::string report = dir.Read("RUVIZ.DAT");
            EXPECT_EQ(c.exitCode, r.exitCode) << r.output;
            EXPECT_EQ(RunReport(program + ".exe", c.lines, version), report);
            EXPECT_EQ(c.sent, Commands());
            for (const std::string& secret : secrets) {
                EXPECT_EQ(std::string::npos, report.find(secret)) << secret;
                EXPECT_EQ(std::string::npos, r.output.find(secret)) << secret;
            }
        }
    }

    TempDir dir;
    SimScale sim;
    std::string link;
};

TEST_F(SettingTools, ScaleSetupSendsItsConfigurationOnlyWithTheAccessCode) {
    TempDir data;
    data.Write("remote.cfg", "remote configuration of 29 bytes");
    dir.Write("RUVIZ.CFG", kConfig);
    dir.Write("long.cfg", std::string(5000, 'x'));
    dir.Write("lines.cfg", std::string("\r\n\r\n\n"));
    dir.Write("empty.cfg", "");
    dir.Write("short.cfg", "0123456789abcdefghi\r\n");
    dir.Write("sixteen.cfg", "0123456789abcdef");
    const std::string sent = std::string("P") + std::string(kConfigBytes, 29);
    const std::string folder = "TRAMONTEL_DIR=" + data.Path();
    const Case cases[] = {
        {"access code and the default file", {link, "5", "8603"}, {"[OK     ]*BALANCA CONFIGURADA*"}, 0, {sent}},
        {"arguments after the file are not looked at",
         {link, "5", "8603", "RUVIZ.CFG", "more"},
         {"[OK     ]*BALANCA CONFIGURADA*"},
         0,
         {sent}},
        // A refused access code: nothing is sent, and the run does not end as
        // if the configuration had been sent.
        {"wrong access code", {link, "5", "8604"}, {"[ERRO 23]*SENHA ERRADA*"}, 238, {}},
        {"access code with more", {link, "5", "86030"}, {"[ERRO 23]*SENHA ERRADA*"}, 238, {}},
        {"wrong access code and a file",
         {link, "5", "0000", "RUVIZ.CFG"},
         {"[ERRO 23]*SENHA ERRADA*", "[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"},
         238,
         {}},
        {"no access code", {link, "5"}, {"[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"}, 238, {}},
        // -19 as the exit code: the system keeps only its low byte.
        {"file missing", {link, "5", "8603", "absent.cfg"}, {"[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*"}, 237, {}},
        {"file of line ends alone", {link, "5", "8603", "lines.cfg"}, {"[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*"}, 237, {}},
        {"empty file and a wrong count", {link, "5", "1", "empty.cfg", "x"},
         {"[ERRO 23]*SENHA ERRADA*", "[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*"}, 237, {}},
        {"long file: its first bytes", {link, "5", "8603", "long.cfg"}, {"[OK     ]*BALANCA CONFIGURADA*"}, 0,
         {"P" + std::string(29, 'x')}},
        // A shorter file sends its bytes, a NUL and zeros.
        {"short file", {link, "5", "8603", "short.cfg"}, {"[OK     ]*BALANCA CONFIGURADA*"}, 0,
         {"P0123456789abcdefghi" + std::string(10, '\0')}},
        {"sixteen bytes are too few",
         {link, "5", "8603", "sixteen.cfg"},
         {"[ERRO 10]*ERRO ENVIANDO O COMANDO*", "[ESTADO ]*tip=10, log=4, tmo=0, stp=1, err=-19*"},
         237,
         {}},
        {"bare name from the data folder", {link, "5", "8603", "remote.cfg"}, {"[OK     ]*BALANCA CONFIGURADA*"}, 0,
         {"Premote configuration of 29 by"}, {folder}},
        {"a folder part is never looked for elsewhere", {link, "5", "8603", "./remote.cfg"},
         {"[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*"}, 237, {}, {folder}},
        // The access code is a setting; the built-in one then no longer opens.
        {"access code from the setting", {link, "5", "c0de-77"}, {"[OK     ]*BALANCA CONFIGURADA*"}, 0, {sent},
         {"SCALE_SETUP_ACCESS_CODE=c0de-77"}},
        {"built-in code once another is set", {link, "5", "8603"}, {"[ERRO 23]*SENHA ERRADA*"}, 238, {},
         {"SCALE_SETUP_ACCESS_CODE=c0de-77"}},
    };
    Check("scale_setup", "2.309", cases, {"8603", "8604", "c0de-77", "0000"});
}

TEST_F(SettingTools, ScaleSetupWithoutItsDefaultFile) {
    const Case cases[] = {
        {"link and scale alone", {link, "5"}, {"[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*"}, 237, {}},
        {"with the access code", {link, "5", "8603"}, {"[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*"}, 237, {}},
    };
    Check("scale_setup", "2.309", cases);
}

TEST_F(SettingTools, ClockAndStamp) {
    const Case cases[] = {
        {"clock", {link, "5", "120525", "235959"}, {"[OK     ]*RELOGIO DA BALANCA PROGRAMADO*"}, 0,
         {"W120525235959"}},
        {"midnight", {link, "5", "010100", "0"}, {"[OK     ]*RELOGIO DA BALANCA PROGRAMADO*"}, 0,
         {"W010100000000"}},
        {"date that fails its check", {link, "5", "320125", "120000"},
         {"[ERRO 54]*Data invalida*", "[ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-9*"}, 247, {}},
        // The validation alone runs and names the date it finds unset.
        {"unparsable date", {link, "5", "12.05.25", "120000"}, {"[ERRO 54]*Data invalida*"}, 247, {}},
        {"neither parses", {link, "5", "hoje", "agora"}, {"[ERRO 54]*Data invalida*", "[ERRO 56]*Hora invalida*"},
         238, {}},
        {"date alone", {link, "5", "120525"}, {"[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*"}, 238, {}},
    };
    Check("clock_send", "2.307", cases);
    const Case stamp[] = {
        {"stamp", {link, "5", "290224", "081500"}, {"[OK     ]*DATA E HORA DA PLU PROGRAMADA*"}, 0,
         {"B290224081500"}},
        {"no February 29", {link, "5", "290223", "081500"},
         {"[ERRO 54]*Data invalida*", "[ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-9*"}, 247, {}},
    };
    Check("stamp_send", "2.307", stamp);
}

TEST_F(SettingTools, NegativeDateAndTimeTakeTheComputersClock) {
    for (const char* program : {"clock_send", "stamp_send"}) {
        SCOPED_TRACE(program);
        sim.ClearFrames();
        PipedResult r = RunTool(program, {link, "5", "-7", "-1"});
        EXPECT_EQ(0, r.exitCode) << r.output;
        std::vector<std::string> sent = Commands();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(program[0] == 'c' ? 'W' : 'B', sent[0][0]);
        ASSERT_EQ(13u, sent[0].size());
        EXPECT_EQ(std::string::npos, sent[0].find_first_not_of("0123456789", 1)) << sent[0];
    }
}

TEST_F(SettingTools, PasswordAndCurrency) {
    const Case password[] = {
        {"twelve characters", {link, "5", "abcdefghijkl"}, {"[OK     ]*COMANDO ENVIADO*"}, 0, {"cabcdefghijkl"}},
        // A password that is not stored is not reported as sent.
        {"thirteen characters", {link, "5", "abcdefghijklm"}, {"[ERRO 52]*Senha indefinida*"}, 238, {}},
        {"empty", {link, "5", ""}, {"[ERRO 52]*Senha indefinida*"}, 238, {}},
        {"platform D", {link, "5,D", "1234"},
         {"[ERRO 80]*COMANDO INVALIDO*", "[ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-16*"}, 240, {}},
    };
    Check("password_send", "2.307", password, {"abcdefghijk", "1234"});
    const Case currency[] = {
        {"nine characters", {link, "5", "R$ reais."}, {"[OK     ]*MOEDA CARREGADA COM SUCESSO*"}, 0,
         {"JR$ reais."}},
        // Not stored: the validation of the empty data block refuses it.
        {"ten characters", {link, "5", "0123456789"}, {"[ERRO 10]*ERRO ENVIANDO O COMANDO*"}, 237, {}},
    };
    Check("currency_send", "2.307", currency);
}

// The trace masks the password's own bytes and nothing else: the TX record
// is the frame as sent (radio preamble, lead byte, address, sequence number,
// command letter, ETX, check bytes and the final NUL) with '*' for each byte
// of the password, and the scale's answer is traced as read.
TEST_F(SettingTools, TheTraceMasksThePasswordButNotTheCurrency) {
    dir.Write("LogBuffer.txt", "");
    PipedResult r = RunTool("password_send", {link, "5", "Zq7secret"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    std::vector<SimFrame> frames = sim.Frames();
    ASSERT_EQ(1u, frames.size());
    const std::string sent = frames[0].raw;  // lead byte to the XOR byte
    ASSERT_EQ(std::string("\x01" "000005\x02" "0*cZq7secret\x03"), sent.substr(0, sent.size() - 2));
    EXPECT_TRUE(frames[0].checksOk);
    const std::string trace = dir.Read("LogBuffer.txt");
    const std::string preamble = std::string(10, '\x55') + "\xff\xff";
    EXPECT_EQ((std::vector<std::string>{preamble + "\x01" "000005\x02" "0*c*********\x03" + sent.substr(sent.size() - 2) +
                                        std::string(1, '\0')}),
              TraceRecords(trace, "TX"));
    std::string read;
    for (const std::string& record : TraceRecords(trace, "RX"))
        read += record;
    EXPECT_EQ(RxShown(SimPlatE::Frame(ACK, 0, "")), read);
    r = RunTool("currency_send", {link, "5", "Zq7secret"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, dir.Read("LogBuffer.txt").find("JZq7secret"));
}

// A program's menus on a terminal: keys typed as an operator would.
class Menu {
public:
    bool Start(const std::string& program, const TempDir& dir) {
        return p.Start({ToolPath(program)}, {"LC_ALL=C"}, dir.Path()) && p.WaitFor("Item = ");
    }
    // Types keys; returns what was shown up to the next until text.
    std::string Step(const std::string& keys, const std::string& until = "Item = ") {
        std::string shown;
        bool ok = p.Type(keys, until, shown);
        EXPECT_TRUE(ok) << "no " << until << " after " << keys << ":\n" << shown;
        return ok ? shown : std::string();
    }
    // From the main menu: the command menu, with the scale's TCP link and
    // identifier 5 set; the command menu stays open.
    void SetLink(int port) {
        Step("p");
        Step("n");
        Step("t");
        Step("x");
        Step("i", "= ");
        Step("127.0.0.1\r");
        Step("a", "= ");
        Step(std::to_string(port) + "\r");
        Step("e");
        Step("e");
        Step("b", "= ");
        Step("5\r");
    }
    PtyProcess p;
};

// The command menu's link and scale lines once SetLink has run, and the
// program's own lines.
std::string CommandScreen(const std::string& own) {
    return "\n    Configura o programa\n    --------------------\n"
           " N. tipo da coNexao                      [TCP - 127.0.0.1]\n"
           " B. configura o identificador da Balanca [000005]\n"
           " P. configura a Plataforma da Balanca    [PLAT_E]\n"
           " R. uso do protocolo para Radio          [SIM]\n"
           " C. Configuracao da conexao              [OK]\n" +
           own + " E. Encerra este menu\n\nItem = ";
}

TEST_F(SettingTools, ScaleSetupMenu) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    dir.Write("RUVIZ.CFG", kConfig);
    Menu m;
    ASSERT_TRUE(m.Start("scale_setup", dir));
    EXPECT_NE(std::string::npos, m.p.Screen().find("scale_setup - ver 2.309\n"));
    const char kMain[] =
        "\n    Configura uma balanca\n    ---------------------\n"
        " P. configura o Programa\n B. configura a Balanca\n E. Encerra o programa\n\nItem = ";
    EXPECT_NE(std::string::npos, m.p.Screen().find(kMain));
    // Nothing is read or sent before the access code was given.
    EXPECT_EQ(std::string("B\n\n[ERRO 23]*SENHA ERRADA*\n") + kMain, m.Step("b"));
    m.SetLink(sim.Port());
    const std::string fileLine = " A. o Arquivo com a configuracao         [" + std::string(27, ' ') + "ruviz.cfg]\n";
    const std::string refused = " S. Senha de acesso                      [??????]\n" + fileLine;
    const std::string granted = " S. Senha de acesso                      [OK    ]\n" + fileLine;
    EXPECT_EQ("S\n\nSenha de acesso = ", m.Step("s", "= "));
    EXPECT_EQ("\n[ERRO 52]*Senha indefinida*\n\n" + CommandScreen(refused), m.Step("\r"));
    m.Step("S", "= ");
    EXPECT_EQ("****\n[ERRO 23]*SENHA ERRADA*\n\n" + CommandScreen(refused), m.Step("1234\r"));
    m.Step("s", "= ");
    EXPECT_EQ("****\n[OK     ]*Senha alterada*\n\n" + CommandScreen(granted), m.Step("8603\r"));
    m.Step("s", "= ");
    EXPECT_EQ("****\n[OK     ]*Senha mantida*\n\n" + CommandScreen(granted), m.Step("8603\r"));
    // At most four characters are read for the built-in code.
    m.Step("s", "= ");
    EXPECT_EQ("****\n[OK     ]*Senha mantida*\n\n" + CommandScreen(granted), m.Step("86031\r"));
    // Another file: no existence test; it is read at the next B.
    m.Step("a", "arquivo:\n");
    EXPECT_EQ("Other.CFG\n\n[OK     ]*Nome do arquivo alterado*\n\n" +
                  CommandScreen(" S. Senha de acesso                      [OK    ]\n"
                                " A. o Arquivo com a configuracao         [" +
                                std::string(27, ' ') + "other.cfg]\n"),
              m.Step("Other.CFG\r"));
    m.Step("e");
    EXPECT_EQ(std::string("B\n\n[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*\n") + kMain, m.Step("b"));
    dir.Write("Other.CFG", "second configuration\r\nof the scale\r\n");
    std::string run = m.Step("b");
    EXPECT_NE(std::string::npos, run.find("[OK     ]*BALANCA CONFIGURADA*\n")) << run;
    // A file changed while the menu runs is sent as it then stands.
    dir.Write("Other.CFG", "third configuration of the scale\r\n");
    run = m.Step("b");
    EXPECT_NE(std::string::npos, run.find("[OK     ]*BALANCA CONFIGURADA*\n")) << run;
    m.Step("e", "scale_setup.exe\n");
    EXPECT_EQ(0, m.p.Wait());
    EXPECT_EQ((std::vector<std::string>{"Psecond configurationof the sc", "Pthird configuration of the sc"}),
              Commands());
    // The codes typed never show; the scale's port, typed and shown, may hold
    // the same digits.
    std::string screen = m.p.Screen();
    const std::string port = std::to_string(sim.Port());
    for (size_t at; (at = screen.find(port)) != std::string::npos;)
        screen.erase(at, port.size());
    EXPECT_EQ(std::string::npos, screen.find("8603"));
    EXPECT_EQ(std::string::npos, screen.find("1234"));
}

TEST_F(SettingTools, PasswordMenuNeverShowsThePassword) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    Menu m;
    ASSERT_TRUE(m.Start("password_send", dir));
    m.SetLink(sim.Port());
    EXPECT_EQ("S\n\nSenha de acesso = ", m.Step("s", "= "));
    EXPECT_EQ("************\n\n[OK     ]*Senha de acesso alterada*\n\n" +
                  CommandScreen(" S. Senha de acesso                      [************]\n"),
              m.Step("Zq7longpass!\r"));
    m.Step("s", "= ");
    EXPECT_EQ("***\n\n[OK     ]*Senha de acesso alterada*\n\n" +
                  CommandScreen(" S. Senha de acesso                      [         ***]\n"),
              m.Step("Kx9\r"));
    m.Step("s", "= ");
    EXPECT_EQ("***\n\n[OK     ]*Senha de acesso mantida*\n\n" +
                  CommandScreen(" S. Senha de acesso                      [         ***]\n"),
              m.Step("Kx9\r"));
    m.Step("s", "= ");
    EXPECT_EQ("\n\n[ERRO 52]*Senha indefinida*\n\n" +
                  CommandScreen(" S. Senha de acesso                      [         ***]\n"),
              m.Step("\r"));
    m.Step("e");
    std::string run = m.Step("b");
    EXPECT_NE(std::string::npos, run.find("[OK     ]*COMANDO ENVIADO*\n")) << run;
    m.Step("e", "password_send.exe\n");
    EXPECT_EQ(0, m.p.Wait());
    // The shorter password alone is sent.
    EXPECT_EQ((std::vector<std::string>{"cKx9"}), Commands());
    EXPECT_EQ(std::string::npos, m.p.Screen().find("Zq7"));
    EXPECT_EQ(std::string::npos, m.p.Screen().find("Kx9"));
}

// A currency text typed with control bytes is sent as typed; its field shows
// those bytes as their echo does, one character each, never as they are.
TEST_F(SettingTools, CurrencyMenuShowsControlBytesAsTheirEcho) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    Menu m;
    ASSERT_TRUE(m.Start("currency_send", dir));
    m.SetLink(sim.Port());
    EXPECT_EQ("M\n\nUnidade Monetaria = ", m.Step("m", "= "));
    // the Esc's echo shows that it was read alone, not as an Alt+key
    m.Step("R\x1b", "R\xfe");
    EXPECT_EQ("c\xfe\n\n[OK     ]*Unidade monetaria alterada*\n\n" +
                  CommandScreen(" M. unidade Monetaria                    [     R\xfe" "c\xfe]\n"),
              m.Step("c\x01\r"));
    m.Step("e");
    std::string run = m.Step("b");
    EXPECT_NE(std::string::npos, run.find("[OK     ]*MOEDA CARREGADA COM SUCESSO*\n")) << run;
    m.Step("e", "currency_send.exe\n");
    EXPECT_EQ(0, m.p.Wait());
    EXPECT_EQ((std::vector<std::string>{"JR\x1b" "c\x01"}), Commands());
    EXPECT_EQ(std::string::npos, m.p.Raw().find_first_of("\x1b\x01")) << m.p.Raw();
}

// B before any password was set: nothing is sent, and the run ends as
// refused, not as a password sent.
TEST_F(SettingTools, PasswordMenuRunWithoutAPassword) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    const char kMain[] =
        "\n    Altera a senha de acesso da balanca\n    -----------------------------------\n"
        " P. configura o Programa\n B. envia a senha de acesso a Balanca\n E. Encerra o programa\n\nItem = ";
    Menu m;
    ASSERT_TRUE(m.Start("password_send", dir));
    m.SetLink(sim.Port());
    m.Step("e");
    EXPECT_EQ(std::string("B\n\n[ERRO 52]*Senha indefinida*\n") + kMain, m.Step("b"));
    m.Step("e", "password_send.exe\n");
    EXPECT_EQ(238, m.p.Wait());
    EXPECT_EQ(0u, sim.FrameCount());
}

TEST_F(SettingTools, ClockMenu) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    Menu m;
    ASSERT_TRUE(m.Start("clock_send", dir));
    EXPECT_NE(std::string::npos, m.p.Screen().find(" B. envia a data e hora para a(s) Balanca(s)\n"));
    m.SetLink(sim.Port());
    auto own = [](const std::string& date, const std::string& time, const std::string& now) {
        return " D. configura a data (DDMMAA)            [" + date + "]\n" +
               " H. configura a hora (HHMMSS)            [" + time + "]\n" +
               " U. Utilizar a data e hora do micro      [" + now + "]\n";
    };
    const std::string no = "   N\xC3O";
    EXPECT_EQ("D\n\nDigite o dia, mes e ano (\?\?\?\?\?\?) = ", m.Step("d", "= "));
    EXPECT_EQ("0\n[ERRO 53]*Data indefinida*\n\n" + CommandScreen(own("??????", "??????", "   SIM")),
              m.Step("0\r"));
    m.Step("h", "= ");
    EXPECT_EQ("0\n[OK     ]*Hora alterada*\n\n" + CommandScreen(own("??????", "000000", no)), m.Step("0\r"));
    m.Step("d", "= ");
    EXPECT_EQ("310425\n[ERRO 54]*Data invalida*\n\n" + CommandScreen(own("??????", "000000", no)),
              m.Step("310425\r"));
    m.Step("d", "= ");
    EXPECT_EQ("300425\n[OK     ]*Data alterada*\n\n" + CommandScreen(own("300425", "000000", no)),
              m.Step("300425\r"));
    EXPECT_EQ("H\n\nDigite a hora, minutos e segundos (000000) = ", m.Step("h", "= "));
    EXPECT_EQ("0\n[OK     ]*Hora mantida*\n\n" + CommandScreen(own("300425", "000000", no)), m.Step("0\r"));
    m.Step("e");
    m.Step("b");
    // U: the computer's clock again.
    m.Step("p");
    EXPECT_EQ("U\n\n" + CommandScreen(own("??????", "??????", "   SIM")), m.Step("u"));
    m.Step("e");
    m.Step("e", "clock_send.exe\n");
    EXPECT_EQ(0, m.p.Wait());
    EXPECT_EQ((std::vector<std::string>{"W300425000000"}), Commands());
}

// After U every B reads the computer's clock afresh, and the menu keeps
// showing the setting as the clock, not the values that a run read.
TEST_F(SettingTools, EveryRunReadsTheComputersClockAfterU) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    struct Program {
        const char* name;
        char letter;
        const char* success;
    };
    const Program programs[] = {
        {"clock_send", 'W', "[OK     ]*RELOGIO DA BALANCA PROGRAMADO*\n"},
        {"stamp_send", 'B', "[OK     ]*DATA E HORA DA PLU PROGRAMADA*\n"},
    };
    const std::string clock = " D. configura a data (DDMMAA)            [??????]\n"
                              " H. configura a hora (HHMMSS)            [??????]\n"
                              " U. Utilizar a data e hora do micro      [   SIM]\n";
    for (const Program& program : programs) {
        SCOPED_TRACE(program.name);
        sim.ClearFrames();
        Menu m;
        ASSERT_TRUE(m.Start(program.name, dir));
        m.SetLink(sim.Port());
        m.Step("d", "= ");
        m.Step("300425\r");
        m.Step("h", "= ");
        m.Step("120000\r");
        EXPECT_EQ("U\n\n" + CommandScreen(clock), m.Step("u"));
        m.Step("e");
        // Each run's body holds the clock as read during that run.
        std::vector<std::string> read;
        std::time_t after = 0;
        for (int run = 0; run < 2; ++run) {
            // The second run starts in a later second than the first read
            // the clock.
            while (run > 0 && std::time(nullptr) <= after)
                plat::RealSleep(20);
            const std::time_t before = std::time(nullptr);
            std::string shown = m.Step("b");
            after = std::time(nullptr);
            EXPECT_NE(std::string::npos, shown.find(program.success)) << shown;
            std::vector<std::string> sent = Commands();
            ASSERT_EQ(static_cast<size_t>(run + 1), sent.size());
            const std::string& body = sent.back();
            ASSERT_EQ(13u, body.size()) << body;
            EXPECT_EQ(program.letter, body[0]);
            EXPECT_TRUE(ClockReadBetween(body.substr(1), before, after)) << body;
            read.push_back(body.substr(1));
            // The setting is still the clock.
            EXPECT_EQ("P\n\n" + CommandScreen(clock), m.Step("p"));
            m.Step("e");
        }
        EXPECT_NE(read[0], read[1]);
        m.Step("e", std::string(program.name) + ".exe\n");
        EXPECT_EQ(0, m.p.Wait());
    }
}

}  // namespace
