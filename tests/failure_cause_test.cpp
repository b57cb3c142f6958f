// What a person at a terminal is told of a failure besides its report line:
// the cause, in one line after it (the file and why it did not open, with
// the folders where it was looked for; the address and port that refused;
// how long a scale kept silent; which scale and which request of a broadcast
// failed; a platform that is not supported), each failure once, in the
// terminal's character set; while the report, the exit code and standard
// output stay as they are.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LoopbackPort.h"
#include "PtyProcess.h"
#include "SimRunFixture.h"
#include "SimScale.h"
#include "TempDir.h"
#include "TerminalTell.h"
#include "ToolRun.h"
#include "run/CInfo.h"
#include "run/CRequest.h"

namespace {

class FailureCause : public ::testing::Test {
protected:
    void SetUp() override {
        dir.ChangeTo();
        ASSERT_EQ(0, mkdir(dir.File("data").c_str(), 0755));
    }
    std::vector<std::string> Env(const char* locale = "LC_ALL=C") const {
        return {locale, "TRAMONTEL_DIR=" + dir.File("data")};
    }
    // The stand-in USB library is found, and knows no adapter.
    std::vector<std::string> EnvWithUsb() const {
        std::vector<std::string> env = Env();
        env.push_back("LD_LIBRARY_PATH=" + std::string(SCALE_STANDIN_DIR));
        env.push_back("FTD2XX_STANDIN_DEVICES=");
        return env;
    }
    TempDir dir;
};

TEST_F(FailureCause, EachFailureIsToldWithItsCause) {
    RefusingPort closed;
    ASSERT_NE(0, closed.port);
    const std::string port = std::to_string(closed.port);
    const std::string refused = std::strerror(ECONNREFUSED);
    SimScale sim;
    sim.SetReply('D', {"0001 PAO"});
    ASSERT_TRUE(sim.ListenTcp());
    ASSERT_TRUE(sim.Start());
    dir.Write("plu.txt", "000001*ITEM*00001000*1*\r\n");
    const std::string scale7 = "scale 7 at 127.0.0.2 port " + port;
    const TellCase cases[] = {
        {"a file named with its folder is looked for there alone", "diet_send",
         {"127.0.0.1,1", "1", "sub/none.txt", "0", "9"}, 237,
         "diet_send: [ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*\n"
         "diet_send: cannot open sub/none.txt: " + std::string(std::strerror(ENOENT)) + "\n"
         "usage: diet_send LINK SCALE NUTRIFILE FIRST LAST   (diet_send --help tells more)\n"},
        {"a port that refuses", "formula_wipe", {"127.0.0.1," + port, "3"}, 254,
         "formula_wipe: [ERRO 02]*CONEXAO NAO DISPONIVEL*\n"
         "formula_wipe: scale 3 at 127.0.0.1 port " + port + ": cannot connect: " + refused + "\n"
         "formula_wipe: [ESTADO ]*tip=-1, log=-1, tmo=0, stp=0, err=-2*\n"},
        {"an output file in a folder that is not there", "descarga",
         {LoopbackLink(sim.Port()), "1", "nofolder/out.txt", "0", "1", "D"}, 237,
         "descarga: [ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*\n"
         "descarga: cannot write nofolder/out.txt: " + std::string(std::strerror(ENOENT)) + "\n"},
        {"a USB adapter that is not there", "formula_wipe", {"NOSUCH:38400,n,8,1", "3"}, 254,
         "formula_wipe: [ERRO 02]*CONEXAO NAO DISPONIVEL*\n"
         "formula_wipe: scale 3 at USB adapter NOSUCH: no adapter with this serial number is connected\n"
         "formula_wipe: [ESTADO ]*tip=-1, log=-1, tmo=0, stp=0, err=-2*\n"},
        {"platform C", "condition_read", {"127.0.0.1,1", "1,C"}, 235,
         "condition_read: scale 1 at 127.0.0.1 port 1: platform C is not supported (only D and E are)\n"
         "condition_read: failed with exit code 235\n"},
        // The list's scale refuses its 'E' and its 'M'; the command-line
        // scale answers its 'M'.
        {"a broadcast whose one scale refuses", "index_fanout",
         {LoopbackLink(sim.Port()), "1", "plu.txt", "0", "1"}, 254,
         "index_fanout: [ERRO 02]*CONEXAO NAO DISPONIVEL*\n"
         "index_fanout: " + scale7 + ", request 'E' (enter the broadcast state): cannot connect: " + refused + "\n"
         "index_fanout: [ESTADO ]*tip=-1, log=-1, tmo=0, stp=0, err=-2*\n"
         "index_fanout: [ERRO 02]*CONEXAO NAO DISPONIVEL*\n"
         "index_fanout: " + scale7 + ", request 'M' (leave the broadcast state): cannot connect: " + refused + "\n"
         "index_fanout: [ESTADO ]*tip=-1, log=-1, tmo=0, stp=0, err=-2*\n"},
    };
    for (const TellCase& c : cases)
        CheckTold(dir, c, EnvWithUsb(), [&] {
            if (std::string(c.program) == "index_fanout")
                dir.Write("BROAD.DAT", "127.0.0.2," + port + " 7\r\n");
        });
}

// When RUVIZ.DAT refuses the run's lines they go to standard error in its
// place, each failure with its cause after it, and are not told again at the
// end. Standard error that is no terminal gets the report's lines alone, as
// ever.
TEST_F(FailureCause, ALostReportShowsEachFailureOnce) {
    RefusingPort closed;
    ASSERT_NE(0, closed.port);
    const std::string link = LoopbackLink(closed.port);
    const std::string said = std::string("[ERRO 13]*ERRO GRAVANDO ARQUIVO* RUVIZ.DAT: ") + std::strerror(ENOENT);
    const std::string run = "*--------------------------------------------*\n"
                            "[INICIO ] condition_read.exe - ver 2.307  (WIN32)\n"
                            "[ERRO 02]*CONEXAO NAO DISPONIVEL*\n";
    const std::string rest = "[ESTADO ]*tip=-1, log=-1, tmo=0, stp=0, err=-2*\n"
                             "[FINAL  ] Encerrando condition_read.exe\n";
    // RUVIZ.DAT leads into a folder that is not there.
    ASSERT_EQ(0, symlink("missing/RUVIZ.DAT", dir.File("RUVIZ.DAT").c_str()));

    PipedResult piped = RunTool("condition_read", {link, "1"}, Env());
    EXPECT_EQ(254, piped.exitCode);
    EXPECT_EQ(said + "\n" + run + rest, piped.output);

    TerminalRun told = RunOnTerminal(dir, "condition_read", {link, "1"}, 1, Env());
    EXPECT_EQ(254, told.exitCode);
    // On a terminal, why the file was refused too.
    const std::string why = "condition_read: cannot write RUVIZ.DAT: it is a symbolic link to missing/RUVIZ.DAT, "
                            "which does not exist, and no file is made through a link\n";
    EXPECT_EQ(said + "\n" + why + run + "condition_read: scale 1 at 127.0.0.1 port " + std::to_string(closed.port) +
                  ": cannot connect: " + std::strerror(ECONNREFUSED) + "\n" + rest,
              told.screen);
    EXPECT_EQ("", told.file);
}

// Every byte that reaches the terminal is a character of its set: under
// LC_ALL=C plain ASCII (a letter without its accent, '?' for what has no
// stand-in), under a UTF-8 locale valid UTF-8. Files keep their bytes.
bool ValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > text.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

bool Ascii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

TEST_F(FailureCause, TheTerminalGetsItsOwnCharacterSet) {
    const bool utf8 = HasUtf8Locale("C.UTF-8");
    // The USB library is not to be found: its message names it.
    void* library = dlopen("libftd2xx.so", RTLD_NOW | RTLD_LOCAL);
    if (library)
        dlclose(library);
    struct Case {
        const char* name;
        const char* program;
        std::vector<std::string> args;
        std::string ascii;  // in the told text under LC_ALL=C
        std::string utf8;   // under LC_ALL=C.UTF-8
    };
    const std::string file = "p\xC3\xA3o.txt";  // a name typed on a UTF-8 terminal
    std::vector<Case> cases = {
        {"the report's cedilla", "condition_read", {"COM1", "1,X"}, "[ERRO 29]*INFO DA BALANCA ERRADA*\n",
         "[ERRO 29]*INFO DA BALAN\xC3\x87" "A ERRADA*\n"},
        {"a file name in UTF-8", "label_send", {"127.0.0.1,1", "1", file}, "cannot open p??o.txt: ",
         "cannot open " + file + ": "},
    };
    if (!library)
        cases.push_back({"the USB library's message", "condition_read", {"FT5XK2LA:38400,n,8,1", "1"},
                         "Ftd2xx.dll: Erro: A DLL nao pode ser utilizada!\n",
                         "Ftd2xx.dll: Erro: A DLL n\xC3\xA3o pode ser utilizada!\n"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(dir.File("RUVIZ.DAT").c_str());
        const std::string report = (RunTool(c.program, c.args, Env()), dir.Read("RUVIZ.DAT"));
        std::remove(dir.File("RUVIZ.DAT").c_str());
        TerminalRun ascii = RunOnTerminal(dir, c.program, c.args, 1, Env());
        EXPECT_TRUE(Ascii(ascii.screen)) << ascii.screen;
        EXPECT_NE(std::string::npos, ascii.screen.find(c.ascii)) << ascii.screen;
        EXPECT_EQ(report, dir.Read("RUVIZ.DAT"));
        if (!utf8)
            continue;
        std::remove(dir.File("RUVIZ.DAT").c_str());
        TerminalRun unicode = RunOnTerminal(dir, c.program, c.args, 1, Env("LC_ALL=C.UTF-8"));
        EXPECT_TRUE(ValidUtf8(unicode.screen)) << unicode.screen;
        EXPECT_NE(std::string::npos, unicode.screen.find(c.utf8)) << unicode.screen;
        EXPECT_EQ(report, dir.Read("RUVIZ.DAT"));
    }
    if (!utf8)
        GTEST_SKIP() << "this machine has no C.UTF-8 locale (locale -a): UTF-8 not checked";
}

// A scale that never answers is told as one that kept silent for so long,
// not as one that could not be sent to; one that answers every frame with a
// NAK as one that did not take it. The clock is injected: the time-outs take
// no real time, and the time told is the clock's.

// Runs the request in file mode and returns the cause told with its error
// line, which must be the failed send's; the status line after it has none.
std::string CauseOfFailedSend(CRequest& request) {
    TempDir dir;
    dir.ChangeTo();
    theInfo.SetMode(REPORT_FILE);
    EXPECT_EQ(BAD_SEND, theInfo.RunRequest(&request));
    const std::vector<CInfo::Failure>& failures = theInfo.Failures();
    if (failures.size() < 2) {
        ADD_FAILURE() << "no error line and status line";
        return "";
    }
    const CInfo::Failure& error = failures[failures.size() - 2];
    EXPECT_EQ("[ERRO 10]*ERRO ENVIANDO O COMANDO*", error.line);
    EXPECT_EQ("", failures.back().cause);
    return error.cause;
}

// The seconds of a "no answer after N s" cause, which must be told as such
// of the scale; -1 when it is not.
int SilentSeconds(const std::string& cause, const std::string& scale) {
    const std::string lead = scale + ": no answer after ";
    int seconds = -1;
    if (cause.compare(0, lead.size(), lead) != 0 || std::sscanf(cause.c_str() + lead.size(), "%d", &seconds) != 1 ||
        cause.substr(cause.size() - 2) != " s")
        return -1;
    return seconds;
}

std::string Where(Transport transport, uint16_t port) {
    switch (transport) {
    case Transport::Tcp: return "127.0.0.1 port " + std::to_string(port);
    case Transport::Pty: return "COM3";
    case Transport::Usb: return "USB adapter SCALE1";
    }
    return "";
}

class SilentScaleE : public SimRunFixture {
protected:
    SilentScaleE() : SimRunFixture(SimPlatform::E, 3, "SCALE1") {}
};

class SilentScaleD : public SimRunFixture {
protected:
    SilentScaleD() : SimRunFixture(SimPlatform::D, 3, "SCALE1") {}
    void Configure() override { sim.SetScaleId(1); }
};

TEST_P(SilentScaleE, ASilentScaleIsToldAsSilent) {
    const std::string scale = "scale 1 at " + Where(GetParam(), sim.Port());
    SimFaults silent;
    silent.silentAll = true;
    sim.SetFaults(silent);
    CRequest quiet('A');
    quiet.scaleId = 1;
    Point(quiet);
    // 20 tries, each waiting 600 ms for the answer (three times that over
    // TCP), at the least.
    const std::string told = CauseOfFailedSend(quiet);
    EXPECT_GE(SilentSeconds(told, scale), GetParam() == Transport::Tcp ? 36 : 12) << told;
    theConnectLine.ReleaseAll();

    SimFaults naks;
    naks.nakFirst = 1000;
    sim.SetFaults(naks);
    CRequest refused('A');
    refused.scaleId = 1;
    Point(refused);
    EXPECT_EQ(scale + ": the scale answered, but did not take the frame in all of its tries",
              CauseOfFailedSend(refused));
}

TEST_P(SilentScaleD, ASilentScaleIsToldAsSilent) {
    SimFaults silent;
    silent.silentAll = true;
    sim.SetFaults(silent);
    CRequest quiet('A');
    quiet.platform = PLAT_D;
    quiet.scaleId = 1;
    Point(quiet);
    const std::string told = CauseOfFailedSend(quiet);
    EXPECT_GE(SilentSeconds(told, "scale 1 at " + Where(GetParam(), sim.Port())), 1) << told;
}

INSTANTIATE_TEST_SUITE_P(Links, SilentScaleE, ::testing::Values(Transport::Tcp, Transport::Pty), TransportName);
INSTANTIATE_TEST_SUITE_P(Links, SilentScaleD, ::testing::Values(Transport::Tcp, Transport::Pty), TransportName);

}  // namespace
