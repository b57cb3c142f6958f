// The mistakes people make in a broadcast list, a link or scale text and a
// program's own arguments, each told on a terminal in one line after its
// report line: where the mistake is (the command line, or BROAD.DAT and its
// line), what is wrong, and what was done without it. The same run through a
// pipe leaves the same RUVIZ.DAT and exit code, and a mistake changes no file
// that the run would not have changed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "LoopbackPort.h"
#include "SimScale.h"
#include "TempDir.h"
#include "TerminalTell.h"
#include "ToolRun.h"

namespace {

// One mistake: the case as CheckTold runs it, and the BROAD.DAT that the
// folder holds before each run, which the run leaves as it was (none when
// not given).
struct Mistake {
    // The case that CheckTold runs, built in the tests from a description, a tool name, its
    // arguments, an exit code and the text expected on the terminal; Check uses its name to tag
    // the checks that follow the run.
    TellCase run;
    // When empty, nothing writes BROAD.DAT before a run, and Check then expects no BROAD.DAT to
    // exist afterwards, so the mistake must not create the file.
    std::optional<std::string> list;
};

// Each test gets a fresh temporary folder as its working directory and one simulated scale on
// loopback TCP, which serves the links built with LoopbackLink(sim.Port()).
class MistakeTold : public ::testing::Test {
protected:
    // Changing into the folder first makes relative names such as BROAD.DAT, RUVIZ.DAT and plu.txt
    // refer to it, both here and in the tools the tests start. A failed ASSERT in SetUp stops the
    // test before its body runs.
    void SetUp() override {
        dir.ChangeTo();
        // The scale answers request 'D' with this one record. Listening has to succeed before the
        // scale is started, and both happen before any tool can connect to sim.Port().
        sim.SetReply('D', {"0001 PAO"});
        ASSERT_TRUE(sim.ListenTcp());
        ASSERT_TRUE(sim.Start());
        // One index record with CRLF line ends, which the load argument vectors name as their
        // file.
        dir.Write("plu.txt", "000001*ITEM*00001000*1*\r\n");
    }
    // The stand-in USB library is found, and knows no adapter.
    std::vector<std::string> Env() const {
        // LC_ALL=C fixes the locale of the tools' messages. SCALE_SETUP_ACCESS_CODE holds the same
        // value that the scale_setup case passes as its third argument. With the adapter list
        // empty, a link read as a USB serial number finds nothing, which gives the 254 exit of the
        // dot-for-comma case.
        return {"LC_ALL=C", "TRAMONTEL_DIR=" + dir.File("data"), "LD_LIBRARY_PATH=" + std::string(SCALE_STANDIN_DIR),
                "FTD2XX_STANDIN_DEVICES=", "SCALE_SETUP_ACCESS_CODE=8603"};
    }
    // Every case runs through CheckTold, with a lambda that rewrites BROAD.DAT before each run.
    // This keeps runs from depending on one another even if an earlier run touched the file. After
    // the runs, the case's own checks look at the files left behind.
    void Check(const std::vector<Mistake>& mistakes) {
        for (const Mistake& m : mistakes) {
            CheckTold(dir, m.run, Env(), [&] {
                if (m.list)
                    dir.Write("BROAD.DAT", *m.list);
            });
            // Only the EXPECTs below this line carry the case name. Failures inside CheckTold are
            // reported without it.
            SCOPED_TRACE(m.run.name);
            // A refused edit tells of no list written.
            EXPECT_EQ(std::string::npos, dir.Read("RUVIZ.DAT").find("[EDITAR ]*ARQUIVO DE BROADCAST GRAVADO*"));
            // This buffer only receives lstat's output. A nonzero result means no directory entry
            // exists. Because lstat does not follow links, even a dangling link would count as a
            // file. The streamed Read shows any content that a run wrongly wrote.
            struct stat there;
            if (m.list)
                EXPECT_EQ(*m.list, dir.Read("BROAD.DAT"));
            else
                EXPECT_NE(0, ::lstat(dir.File("BROAD.DAT").c_str(), &there)) << dir.Read("BROAD.DAT");
        }
    }
    // Made the current directory by SetUp, so every file name written or read here lives inside
    // it.
    TempDir dir;
    // The scale that the load and data-send cases reach. Its reply to 'D' is set in SetUp.
    SimScale sim;
};

// Appended to each BROAD.DAT line message in which the list is dropped and the load still goes to
// the scale given on the command line.
const char kLoadOnly[] = "; the list was not used: the load goes to the command line's scale alone\n";

TEST_F(MistakeTold, ABroadcastListThatCannotBeUsedSaysWhereAndThatItWasLeftOut) {
    // Its port number goes into the list line that has no scale identifier, and into that case's
    // expected text.
    RefusingPort closed;
    const std::string port = std::to_string(closed.port);
    const std::vector<std::string> load = {LoopbackLink(sim.Port()), "1", "plu.txt", "0", "0"};
    // Starts with a closing quote, because it follows the link text inside the quoted phrase "the
    // link \"...".
    const std::string noScale = "\" has no scale identifier after it (each line is a link, a blank and a scale "
                                "identifier)";
    // The entry kept without a scale shows as scale -1 in this prefix, because the failing request
    // 'E' is made for that entry and not for the command line's scale.
    const std::string where = "scale -1 at 127.0.0.1 port " + port + ", request 'E' (enter the broadcast state): ";
    // Built as std::string so that + can join it to the literals around it. It always follows the
    // word BROAD.DAT.
    const std::string unused = std::string(" is left as it is\n");
    // The list-format cases exit 237 and still load the command line's scale. The entry kept
    // without a scale exits 248 and ends with a state line instead. The two editor cases also exit
    // 237, and leave their unreadable list untouched.
    const std::vector<Mistake> mistakes = {
        {{"a colon for the comma of an IP address's port", "index_fanout", load, 237,
          "index_fanout: [ERRO 02]*CONEXAO NAO DISPONIVEL*\n"
          "index_fanout: BROAD.DAT line 1: link \"127.0.0.1:4001\": an IP address takes no serial settings after "
          "':' (character 10); its port follows a ',': 127.0.0.1,4001" + std::string(kLoadOnly)},
         "127.0.0.1:4001 2\r\n"},
        {{"a letter in a scale identifier, on the second line", "index_fanout", load, 237,
          "index_fanout: [ERRO 03]*No. BALANCA INVALIDO*\n"
          "index_fanout: BROAD.DAT line 2: scale \"3a\": 'a' (character 2): a scale identifier is a number of "
          "digits alone, 0 to 999999 (no sign, no blank)" + std::string(kLoadOnly)},
         "127.0.0.2,4001 2\r\n127.0.0.3,4001 3a\r\n"},
        {{"a baud rate that is none", "index_fanout", load, 237,
          "index_fanout: [ERRO 24]*BAUD ERRADO*\n"
          "index_fanout: BROAD.DAT line 1: link \"COM1:4000,n\": 4000 is no baud rate (50 to 115200 on a serial "
          "port, 300 to 921600 on a USB adapter, such as 9600 or 19200)" + std::string(kLoadOnly)},
         "COM1:4000,n 3\r\n"},
        // The entry stays without a scale: its check refuses it, and the
        // load after it does not run.
        {{"a link without its scale identifier", "index_fanout", load, 248,
          "index_fanout: [ERRO 03]*No. BALANCA INVALIDO*\n"
          "index_fanout: " + where + "BROAD.DAT line 1: the link \"127.0.0.1," + port + noScale +
              "; the entry is kept without a scale, which its check refuses, so the load goes to no scale\n"
              "index_fanout: [ESTADO ]*tip=10, log=1, tmo=0, stp=1, err=-8*\n"},
         "127.0.0.1," + port + "\r\n"},
        {{"an editor with a list that cannot be read", "fanout_enter", {"127.0.0.1,4002", "4"}, 237,
          "fanout_enter: [ERRO 02]*CONEXAO NAO DISPONIVEL*\n"
          "fanout_enter: BROAD.DAT line 1: link \"127.0.0.1:4001\": an IP address takes no serial settings after "
          "':' (character 10); its port follows a ',': 127.0.0.1,4001; BROAD.DAT" + unused +
              "fanout_enter: [ERRO 14]*CONTEUDO DO ARQUIVO INVALIDO*\n"
              "fanout_enter: [EDITAR ]*ERRO EDITANDO BALANCA NO ARQUIVO DE BROADCAST*\n"},
         "127.0.0.1:4001 2\r\n"},
        {{"an editor with a link without its scale", "fanout_leave", {"127.0.0.1,4002", "2"}, 237,
          "fanout_leave: [ERRO 14]*CONTEUDO DO ARQUIVO INVALIDO*\n"
          "fanout_leave: BROAD.DAT line 2: the link \"127.0.0.3,4001" + noScale + "; BROAD.DAT" + unused +
              "fanout_leave: [EDITAR ]*ERRO EDITANDO BALANCA NO ARQUIVO DE BROADCAST*\n"},
         "127.0.0.2,4001 2\r\n127.0.0.3,4001\r\n"},
    };
    Check(mistakes);
}

// Here only the channel case provides a list. Every other case has none, so the check also proves
// that a failed or empty edit creates no BROAD.DAT.
TEST_F(MistakeTold, ACommandLineMistakeSaysHowItWasRead) {
    // The exit codes differ by case. For example, "127.0.0.1.4001" has five dot-separated numbers,
    // so it is no IPv4 address and is read as a USB serial number. No adapter is listed, so the
    // case ends with 254 and a state line, where the colon case stops at 238 with a usage line.
    // Likewise, 1000000 is one above the largest identifier, 999999.
    const std::vector<Mistake> mistakes = {
        {{"a colon for the comma of an IP address's port", "condition_read", {"127.0.0.1:4001", "1"}, 238,
          "condition_read: [ERRO 02]*CONEXAO NAO DISPONIVEL*\n"
          "condition_read: link \"127.0.0.1:4001\": an IP address takes no serial settings after ':' (character "
          "10); its port follows a ',': 127.0.0.1,4001\n"
          "usage: condition_read LINK SCALE   (condition_read --help tells more)\n"},
         std::nullopt},
        {{"a dot for the comma, read as a USB serial number", "condition_read", {"127.0.0.1.4001", "1"}, 254,
          "condition_read: [ERRO 02]*CONEXAO NAO DISPONIVEL*\n"
          "condition_read: scale 1 at USB adapter 127.0.0.1.4001: \"127.0.0.1.4001\" is no IPv4 address (four "
          "numbers 0 to 255, the port after a ',': 192.168.1.20,4001), so it was taken for a USB adapter's serial "
          "number; as that: no adapter with this serial number is connected\n"
          "condition_read: [ESTADO ]*tip=-1, log=-1, tmo=0, stp=0, err=-2*\n"},
         std::nullopt},
        {{"an IPv6 address", "condition_read", {"::1,5000", "1"}, 254,
          "condition_read: [ERRO 28]*PORTA OU CANAL ERRADO*\n"
          "condition_read: link \"::1,5000\": no address before the ':'; a link starts with its address (COM1, "
          "192.168.1.20 or a USB adapter's serial number; IPv6 addresses are not taken)\n"
          "condition_read: [ERRO 02]*CONEXAO NAO DISPONIVEL*\n"
          "usage: condition_read LINK SCALE   (condition_read --help tells more)\n"},
         std::nullopt},
        // The report keeps the parser's line and the check's verdict; the
        // terminal tells the same line once.
        {{"a sign before a scale identifier", "condition_read", {"127.0.0.1,1", "-1"}, 248,
          "condition_read: [ERRO 03]*No. BALANCA INVALIDO*\n"
          "condition_read: scale \"-1\": '-' (character 1): a scale identifier is a number of digits alone, 0 to "
          "999999 (no sign, no blank)\n"
          "usage: condition_read LINK SCALE   (condition_read --help tells more)\n"},
         std::nullopt},
        {{"a currency text too long", "currency_send", {"127.0.0.1,1", "1", "ABCDEFGHIJ"}, 237,
          "currency_send: [ERRO 10]*ERRO ENVIANDO O COMANDO*\n"
          "currency_send: TEXT \"ABCDEFGHIJ\" has 10 characters: it is the currency unit, 1 to 9 characters; the "
          "check before sending refused the request, and nothing was sent\n"
          "usage: currency_send LINK SCALE TEXT   (currency_send --help tells more)\n"},
         std::nullopt},
        {{"a scale that no list can hold, taken out", "fanout_leave", {"127.0.0.1,4001", "1000000"}, 238,
          "fanout_leave: [ERRO 03]*No. BALANCA INVALIDO*\n"
          "fanout_leave: scale 1000000 cannot be listed: scale identifiers are 0 to 999999; BROAD.DAT is left as "
          "it is\n"
          "fanout_leave: [EDITAR ]*ERRO LOCALIZANDO A BALANCA NO ARQUIVO DE BROADCAST*\n"},
         std::nullopt},
        // Not listed is as wanted; an empty list where there was none is
        // no file.
        {{"a scale that is not listed, taken out of no list", "fanout_leave", {"127.0.0.1,4001", "5"}, 0, ""},
         std::nullopt},
        {{"a TCP link without its port, put in a list", "fanout_enter", {"127.0.0.1", "1"}, 238,
          "fanout_enter: [ERRO 28]*PORTA OU CANAL ERRADO*\n"
          "fanout_enter: the link 127.0.0.1 has no port: write it after a ',' (127.0.0.1,4001); BROAD.DAT is left "
          "as it is\n"
          "fanout_enter: [EDITAR ]*ERRO EDITANDO BALANCA NO ARQUIVO DE BROADCAST*\n"},
         std::nullopt},
        {{"a multiplexer channel above 4, put in a list", "fanout_enter", {"COM1,7", "1"}, 238,
          "fanout_enter: [ERRO 28]*PORTA OU CANAL ERRADO*\n"
          "fanout_enter: the link COM1 has channel 7: a multiplexer channel is 0 to 4; BROAD.DAT is left as it is\n"
          "fanout_enter: [EDITAR ]*ERRO EDITANDO BALANCA NO ARQUIVO DE BROADCAST*\n"},
         "127.0.0.2,4001 2\r\n"},
    };
    Check(mistakes);
}

// A file that breaks its format is named with the line and the limit that it
// broke; the run sends nothing of it.
TEST_F(MistakeTold, AFileThatBreaksItsFormatSaysWhichLineAndLimit) {
    // The link to the fixture's simulated scale, shared by every case in this test.
    const std::string link = LoopbackLink(sim.Port());
    // The prefix of the data-send messages, in which the scale is named by its identifier, its
    // address and its port.
    const std::string scale = "scale 1 at 127.0.0.1 port " + std::to_string(sim.Port());
    std::string keys27, footer11;
    // Writes lines "1*" to "27*", one key short of the 28 that the message requires.
    for (int i = 1; i <= 27; ++i)
        keys27 += std::to_string(i) + "*\r\n";
    for (int i = 1; i <= 11; ++i)
        footer11 += "line " + std::to_string(i) + "\r\n";
    dir.Write("keys27.txt", keys27);
    dir.Write("keysx.txt", "1*\r\n12x*\r\n");
    dir.Write("footer11.txt", footer11);
    dir.Write("footerwide.txt", "ab\r\n" + std::string(57, 'x') + "\r\n");
    // promo_send takes no file argument and reads this fixed name from the working directory.
    dir.Write("GORVEKU.MSG", "");
    // Two line ends with no other characters, which the expected message calls a file of line ends
    // alone.
    dir.Write("RUVIZ.CFG", "\r\n\r\n");
    dir.Write("three.txt", "000001*A*1*1*\r\n000002*B*1*1*\r\n000003*C*1*1*\r\n");
    dir.Write("wide.txt", std::string(300, '0') + "\r\n");
    // The second line has 57 characters, one past the recipe line limit of 56.
    dir.Write("recipe.txt", "PAO\r\n" + std::string(57, 'x') + "\r\n@\r\n");
    // The first report line of the data-send cases, each of which also ends with dataState.
    const std::string load = "[ERRO 10]*ERRO ENVIANDO O COMANDO*\n";
    const std::string dataState = "[ESTADO ]*tip=30, log=5, tmo=0, stp=7, err=-19*\n";
    // No case provides a list, so each one also proves that sending a bad file creates no
    // BROAD.DAT.
    const std::vector<Mistake> mistakes = {
        {{"a keyboard map of 27 keys", "keymap_send", {link, "1", "keys27.txt"}, 237,
          "keymap_send: [ERRO 14]*CONTEUDO DO ARQUIVO INVALIDO*\n"
          "keymap_send: keys27.txt holds 27 keys: a keyboard map holds at least 28\n"},
         std::nullopt},
        {{"a keyboard map with a letter", "keymap_send", {link, "1", "keysx.txt"}, 237,
          "keymap_send: [ERRO 15]*EXCESSO DE DADOS NO ARQUIVO*\n"
          "keymap_send: keysx.txt line 2: 'x', which no keyboard map holds (digits, '*' and line ends only)\n"},
         std::nullopt},
        {{"a footer of 11 lines", "footer_send", {link, "1", "footer11.txt"}, 237,
          "footer_send: [ERRO 15]*EXCESSO DE DADOS NO ARQUIVO*\n"
          "footer_send: footer11.txt: line 11 ends with a line end, one more than the 10 that the text may hold\n"},
         std::nullopt},
        {{"a footer line of 57 characters", "footer_send", {link, "1", "footerwide.txt"}, 237,
          "footer_send: [ERRO 15]*EXCESSO DE DADOS NO ARQUIVO*\n"
          "footer_send: footerwide.txt: line 2 is longer than 56 characters, the most that a line may hold\n"},
         std::nullopt},
        {{"an empty message file", "promo_send", {link, "1"}, 237,
          "promo_send: [ERRO 14]*CONTEUDO DO ARQUIVO INVALIDO*\n"
          "promo_send: GORVEKU.MSG: the file is empty: there is no message to send\n"},
         std::nullopt},
        {{"a configuration of line ends alone", "scale_setup", {link, "1", "8603"}, 237,
          "scale_setup: [ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*\n"
          "scale_setup: RUVIZ.CFG holds nothing but line ends: there is no configuration to send\n"},
         std::nullopt},
        {{"an index file shorter than the range", "diet_send", {link, "1", "three.txt", "0", "9"}, 237,
          "diet_send: " + load + "diet_send: " + scale + ", request 'n': the last line of three.txt is line 2, and "
          "the load ends at line 9 (lines are counted from 0)\ndiet_send: " + dataState},
         std::nullopt},
        {{"a range after the end of the index file", "diet_send", {link, "1", "three.txt", "5", "9"}, 237,
          "diet_send: " + load + "diet_send: " + scale + ", request 'n': the last line of three.txt is line 2, and "
          "the load starts at line 5 (lines are counted from 0)\ndiet_send: " + dataState},
         std::nullopt},
        {{"an index line longer than a data block", "diet_send", {link, "1", "wide.txt", "0", "0"}, 237,
          "diet_send: " + load + "diet_send: " + scale + ", request 'n': wide.txt line 0 (counted from 0) is longer "
          "than the 230 bytes of a data block\ndiet_send: " + dataState},
         std::nullopt},
        {{"a recipe line of 57 characters", "formula_send", {link, "1", "recipe.txt"}, 237,
          "formula_send: " + load + "formula_send: " + scale + ", request 'I': recipe.txt: a line longer than 56 "
          "characters, the most that a recipe line holds\nformula_send: " + dataState},
         std::nullopt},
    };
    Check(mistakes);
}

// The search resumes one character after each match, so overlapping matches count. For example,
// "aa" in "aaaa" is found at 0, 1 and 2, which gives 3.
int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A scale that never answers: once its first try has run out, a terminal is
// told what is waited for and for how long at most, once; a pipe is not.
// Both runs are ended by SIGTERM after the scale has had its third try.
TEST_F(MistakeTold, ALongWaitIsToldOnceOnATerminal) {
    // The scale answers no request, so condition_read keeps retrying its 'S' request until it is
    // signalled.
    SimFaults silent;
    silent.silentAll = true;
    sim.SetFaults(silent);
    const std::vector<std::string> args = {ToolPath("condition_read"), LoopbackLink(sim.Port()), "1"};
    const std::string told = "condition_read: scale 1 at 127.0.0.1 port " + std::to_string(sim.Port()) +
                             ", request 'S': no answer to the first try in ";

    // Removing the report first means the report kept below comes from this run alone. Clearing
    // the frames means WaitFrames counts only this run's tries.
    std::remove(dir.File("RUVIZ.DAT").c_str());
    sim.ClearFrames();
    PtyProcess terminal;
    // Descriptor 1 goes to stdout.txt, which must stay empty, so the wait line seen on the screen
    // comes through another stream.
    terminal.StreamTo(1, dir.File("stdout.txt"));
    ASSERT_TRUE(terminal.Start(args, Env(), dir.Path()));
    // The wait line ends with "(Ctrl+C to stop)". It may take up to 60 s to appear, since it comes
    // only after the first try has run out.
    ASSERT_TRUE(terminal.WaitFor("(Ctrl+C to stop)\n", 60000)) << terminal.Screen();
    // Three frames mean the scale has received three tries, so the signal below comes after the
    // third, as the test's comment requires.
    ASSERT_TRUE(sim.WaitFrames(3, 60000));
    ASSERT_EQ(0, kill(terminal.Pid(), SIGTERM));
    // Kept so that the piped run below can be required to end with the same code.
    const int terminalEnd = terminal.Wait();
    const std::string screen = terminal.Screen();
    EXPECT_EQ(1, Occurrences(screen, told)) << screen;
    EXPECT_EQ(1, Occurrences(screen, "; now try 2 of 20, for at most about ")) << screen;
    // A single line end on the whole screen means the wait line is the only output, and it
    // appeared once.
    EXPECT_EQ(1, Occurrences(screen, "\n")) << screen;
    EXPECT_EQ("", dir.Read("stdout.txt"));
    // Kept for comparison with the report of the piped run.
    const std::string report = dir.Read("RUVIZ.DAT");

    std::remove(dir.File("RUVIZ.DAT").c_str());
    sim.ClearFrames();
    ChildProcess piped;
    piped.ErrorTo(dir.File("stderr.txt"));
    // Started without a folder argument, the child inherits the working directory that SetUp
    // changed to, so RUVIZ.DAT lands in the same place.
    ASSERT_TRUE(piped.Start(args, Env()));
    ASSERT_TRUE(sim.WaitFrames(3, 60000));
    piped.Signal(SIGTERM);
    // A terminal and a pipe must give the same exit code, the same report, and on the pipe no wait
    // line at all.
    EXPECT_EQ(terminalEnd, piped.Wait());
    EXPECT_EQ("", dir.Read("stderr.txt"));
    EXPECT_EQ(report, dir.Read("RUVIZ.DAT"));
}

}  // namespace
