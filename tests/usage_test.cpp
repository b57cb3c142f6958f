// What a person at a terminal is told: -h and --help of every program, and
// the failure of a command-line run on standard error when that is a
// terminal, with nothing new where it is not (a pipe, a file), and the report,
// the exit code and standard output as they always were.
#include <gtest/gtest.h>

#include <locale.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "EnvGuard.h"
#include "LoopbackPort.h"
#include "PtyProcess.h"
#include "TempDir.h"
#include "TerminalTell.h"
#include "ToolRun.h"

namespace {

// Every program with the arguments of its usage line.
struct ProgramUsage {
    const char* program;
    const char* arguments;
};

const ProgramUsage kPrograms[] = {
    {"clock_send", "LINK SCALE DDMMYY HHMMSS"},
    {"condition_read", "LINK SCALE"},
    {"currency_send", "LINK SCALE TEXT"},
    {"descarga", "LINK SCALE OUTFILE FIRST LAST D|F"},
    {"diet_fetch", "LINK SCALE OUTFILE FIRST LAST"},
    {"diet_send", "LINK SCALE NUTRIFILE FIRST LAST"},
    {"diet_wipe", "LINK SCALE FIRST LAST"},
    {"fanout_enter", "LINK SCALE [X]"},
    {"fanout_leave", "LINK SCALE"},
    {"firmware_read", "LINK SCALE"},
    {"footer_send", "LINK SCALE FOOTERFILE"},
    {"formula_fanout", "LINK SCALE RECIPEFILE"},
    {"formula_fetch", "LINK SCALE OUTFILE FIRST LAST"},
    {"formula_send", "LINK SCALE RECIPEFILE"},
    {"formula_wipe", "LINK SCALE"},
    {"index_fanout", "LINK SCALE INDEXFILE FIRST LAST"},
    {"item_wipe", "LINK SCALE FIRST LAST"},
    {"keymap_fanout", "LINK SCALE MAPFILE"},
    {"keymap_fetch", "LINK SCALE OUTFILE"},
    {"keymap_send", "LINK SCALE MAPFILE"},
    {"label_send", "LINK SCALE LABELFILE"},
    {"password_read", "LINK SCALE"},
    {"password_send", "LINK SCALE PASSWORD"},
    {"promo_send", "LINK SCALE [MESSAGEFILE]"},
    {"scale_setup", "LINK SCALE ACCESSCODE [CONFIGFILE]"},
    {"stamp_send", "LINK SCALE DDMMYY HHMMSS"},
    {"tally_fetch", "LINK SCALE OUTFILE FIRST LAST R|G"},
    {"tally_wipe", "LINK SCALE FIRST LAST"},
};

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class Usage : public ::testing::Test {
protected:
    void SetUp() override { dir.ChangeTo(); }
    TempDir dir;
};

// -h and --help alone: the usage on standard output, nothing on standard
// error, exit code 0, no report. The usage names the arguments that the
// program counts, in order, each on a line of its own with what it takes,
// and an example with a value for each counted one.
TEST_F(Usage, EveryProgramTellsItsArgumentsAndRunsNothing) {
    for (const ProgramUsage& u : kPrograms) {
        for (const char* ask : {"-h", "--help"}) {
            SCOPED_TRACE(std::string(u.program) + " " + ask);
            TerminalRun run = RunOnTerminal(dir, u.program, {ask}, 1, {"LC_ALL=C"});
            EXPECT_EQ(0, run.exitCode);
            EXPECT_EQ("", run.screen);
            EXPECT_FALSE(dir.Exists("RUVIZ.DAT"));

            const std::vector<std::string> lines = Lines(run.file);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(std::string("usage: ") + u.program + " " + u.arguments, lines[0]);
            // One line for each argument, in the usage line's order.
            size_t at = 1;
            int counted = 0;
            for (const std::string& name : Words(u.arguments)) {
                counted += name[0] != '[';
                while (at < lines.size() && lines[at].compare(0, 2 + name.size() + 2, "  " + name + "  ") != 0)
                    ++at;
                ASSERT_LT(at, lines.size()) << "no line for " << name;
                EXPECT_GT(Words(lines[at]).size(), 1u) << lines[at];
                ++at;
            }
            // The example gives a value for each counted argument.
            for (; at < lines.size() && lines[at].compare(0, 9, "example: ") != 0; ++at) {
            }
            ASSERT_LT(at, lines.size()) << "no example";
            std::vector<std::string> example = Words(lines[at].substr(9));
            ASSERT_FALSE(example.empty());
            EXPECT_EQ(u.program, example[0]);
            EXPECT_EQ(static_cast<size_t>(counted) + 1, example.size()) << lines[at];
        }
    }
}

// A usage that standard output does not take is no success.
TEST_F(Usage, HelpThatCannotBeWrittenFails) {
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "this machine has no writable /dev/full";
    PtyProcess p;
    p.StreamTo(1, "/dev/full");
    ASSERT_TRUE(p.Start({ToolPath("index_fanout"), "--help"}, {"LC_ALL=C"}, dir.Path()));
    EXPECT_EQ(237, p.Wait());
    EXPECT_FALSE(dir.Exists("RUVIZ.DAT"));
}

const char kIndexUsage[] = "usage: index_fanout LINK SCALE INDEXFILE FIRST LAST   (index_fanout --help tells more)\n";

TEST_F(Usage, AFailedRunIsToldOnATerminalAlone) {
    dir.Write("plu.txt", "0000001,000100,PAO\r\n");
    RefusingPort closed;
    ASSERT_NE(0, closed.port);
    const std::string refusing = LoopbackLink(closed.port);
    const std::string data = dir.File("data");
    const std::string scale = "scale 1 at 127.0.0.1 port " + std::to_string(closed.port) + ": ";
    const TellCase cases[] = {
        {"too few arguments", "index_fanout", {"a"}, 238,
         std::string("index_fanout: [ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*\n") + kIndexUsage},
        {"an input file that is not there", "diet_send", {"127.0.0.1,1", "1", "nofile.txt", "0", "9"}, 237,
         "diet_send: [ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*\n"
         "diet_send: " + NoInputFile("nofile.txt", data) + "\n"
         "usage: diet_send LINK SCALE NUTRIFILE FIRST LAST   (diet_send --help tells more)\n"},
        {"a parity that is no parity", "index_fanout", {"COM1:19200,q,8,1", "1", "plu.txt", "0", "1"}, 238,
         std::string("index_fanout: [ERRO 25]*PARIDADE ERRADA*\n"
                     "index_fanout: link \"COM1:19200,q,8,1\": 'q' (character 12) is no parity: n (none), i (odd), "
                     "p (even), m (mark) or e (space)\n") +
             kIndexUsage},
        {"two refused arguments", "index_fanout", {"1,X", "1", "nofile.txt", "0", "1"}, 238,
         std::string("index_fanout: [ERRO 28]*PORTA OU CANAL ERRADO*\n"
                     "index_fanout: link \"1,X\": 'X' (character 3) where the port or channel was expected "
                     "(digits, the last field)\n"
                     "index_fanout: [ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*\n"
                     "index_fanout: ") +
             NoInputFile("nofile.txt", data) + "\n" + kIndexUsage},
        {"a configuration file that is not there", "scale_setup", {"127.0.0.1,1", "1", "4242"}, 237,
         "scale_setup: [ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*\n"
         "scale_setup: " + NoInputFile("RUVIZ.CFG", data) + "\n"},
        {"a scale that refuses the connection", "condition_read", {refusing, "1"}, 254,
         "condition_read: [ERRO 02]*CONEXAO NAO DISPONIVEL*\n"
         "condition_read: " + scale + "cannot connect: " + std::strerror(ECONNREFUSED) + "\n"
         "condition_read: [ESTADO ]*tip=-1, log=-1, tmo=0, stp=0, err=-2*\n"},
        {"a failure with no report line", "condition_read", {refusing, "1,A"}, 235,
         "condition_read: " + scale + "platform A is not supported (only D and E are)\n"
         "condition_read: failed with exit code 235\n"},
        {"a run that went through", "fanout_enter", {"127.0.0.1,1", "5"}, 0, ""},
    };
    for (const TellCase& c : cases)
        CheckTold(dir, c, {"LC_ALL=C", "SCALE_SETUP_ACCESS_CODE=4242", "TRAMONTEL_DIR=" + data});
}

// The report's one non-ASCII character shows as itself on a UTF-8 terminal,
// as the console shows it; the report keeps its own byte.
TEST_F(Usage, TheReportsCharacterShowsRightOnAUtf8Terminal) {
    if (!HasUtf8Locale("C.UTF-8"))
        GTEST_SKIP() << "this machine has no C.UTF-8 locale (locale -a)";
    const TellCase c = {"ERRO 29", "condition_read", {"COM1", "1,X"}, 238,
                        "condition_read: [ERRO 29]*INFO DA BALAN\xC3\x87" "A ERRADA*\n"
                        "condition_read: scale \"1,X\": 'X' (character 3) after the ',': the platform (A to E) or "
                        "the radio letter (R or S) comes there\n"
                        "usage: condition_read LINK SCALE   (condition_read --help tells more)\n"};
    CheckTold(dir, c, {"LC_ALL=C.UTF-8"});
    EXPECT_NE(std::string::npos, dir.Read("RUVIZ.DAT").find("[ERRO 29]*INFO DA BALAN\xC7" "A ERRADA*\r\n"));
}

// The usage of a program as --help prints it.
std::string HelpOf(const std::string& program) {
    PipedResult r = RunTool(program, {"--help"}, {"LC_ALL=C"});
    EXPECT_EQ(0, r.exitCode) << program;
    return r.output;
}

// The line of the usage that begins, after its indent, with start; empty
// when there is none.
std::string LineStarting(const std::string& usage, const std::string& start) {
    for (const std::string& line : Lines(usage)) {
        size_t at = line.find_first_not_of(' ');
        if (at != std::string::npos && line.compare(at, start.size(), start) == 0)
            return line.substr(at);
    }
    return "";
}

// The example of every usage works as printed, once its link and scale are
// the user's own: here the simulated scale on a loopback port, answering
// every identifier, and the files that the example names, with the access
// code that scale_setup takes when none was set.
TEST_F(Usage, EveryExampleWorksAsPrinted) {
    EnvGuard code("SCALE_SETUP_ACCESS_CODE");
    ::unsetenv("SCALE_SETUP_ACCESS_CODE");
    ToolScales scales;
    SimScale& scale = scales.Add(-1);
    const std::string link = LoopbackLink(scale.Port());
    std::string nutrition;
    for (int i = 0; i < 100; ++i)
        nutrition += std::to_string(1000 + i) + " sodio@\r\n";
    std::string keys;
    for (int k = 1; k <= 40; ++k)
        keys += std::to_string(k) + "*\r\n";
    // The input files of the examples, each written afresh before every run
    // (an unload may write to a name that a load reads).
    const std::vector<std::pair<std::string, std::string>> files = {
        {"plu.txt", IndexLines(100)},
        {"nutri.txt", nutrition},
        {"footer.txt", "Obrigado\r\nVolte sempre\r\n"},
        {"label.txt", "Pao frances\r\nkg\r\n"},
        {"recipes.txt", "Farinha 500 g\r\nAgua 300 ml\r\n@\r\n"},
        {"keys.txt", keys},
        {"GORVEKU.MSG", "Oferta de hoje\r\n"},
        {"RUVIZ.CFG", "0123456789abcdefghijklmnopqrstuvwxyz\r\n"},
    };
    for (const ProgramUsage& u : kPrograms) {
        SCOPED_TRACE(u.program);
        const std::string example = LineStarting(HelpOf(u.program), "example: ");
        ASSERT_NE("", example);
        std::vector<std::string> args = Words(example.substr(9));
        ASSERT_GE(args.size(), 3u);
        ASSERT_EQ("COM1:19200,n,8,1", args[1]);
        args[1] = link;
        for (const auto& f : files)
            dir.Write(f.first, f.second);
        std::remove(dir.File("BROAD.DAT").c_str());
        dir.Write("RUVIZ.DAT", "");
        PipedResult r = RunTool(u.program, std::vector<std::string>(args.begin() + 1, args.end()), {"LC_ALL=C"});
        EXPECT_EQ(0, r.exitCode) << example << "\n" << dir.Read("RUVIZ.DAT");
    }
}

// The values that the usage lists for a letter or a number of the link and
// scale texts are the ones that the programs take, and the one that it
// names as refused is refused. fanout_enter takes the texts without opening
// a link: what it reports is what the text was.
struct ListedValues {
    const char* line;                 // the usage line that lists them, by its start
    std::vector<std::string> listed;  // what the line must name
    std::vector<std::string> taken;   // values tried, each in the text's place
    const char* refused;              // a value that the line names as refused, or null
    const char* link;                 // the link text, %s for the value
    const char* scale;                // the scale text, %s for the value
    const char* message;              // the report line of a refused value
};

std::string Fill(const char* pattern, const std::string& value) {
    std::string out = pattern;
    size_t at = out.find("%s");
    return at == std::string::npos ? out : out.replace(at, 2, value);
}

TEST_F(Usage, TheListedValuesAreTheOnesTaken) {
    const ListedValues cases[] = {
        {"parity: ",
         {"n none", "i odd", "p even", "m mark", "e space", "o is no parity letter"},
         {"n", "i", "p", "m", "e", "N", "I", "P", "M", "E"},
         "o",
         "COM1:19200,%s,8,1",
         "1",
         "[ERRO 25]"},
        {"databits: ", {"5, 6, 7 or 8"}, {"5", "6", "7", "8"}, nullptr, "COM1:19200,n,%s,1", "1", "[ERRO 26]"},
        {"stopbits: ", {"1, M for 1.5, or 2"}, {"1", "M", "2"}, nullptr, "COM1:19200,n,8,%s", "1", "[ERRO 27]"},
        {"channel: ", {"0 for a scale on the port itself", "1 to 4"}, {"0", "1", "4"}, nullptr,
         "COM1:19200,n,8,1,%s", "1", "[ERRO 28]"},
        {"platform: ", {"D or E"}, {"D", "E", "d", "e"}, nullptr, "COM1", "1,%s", "[ERRO 29]"},
        {"radio: ", {"R on (when none is given) or S off"}, {"DR", "DS", "R,E", "S,D"}, nullptr, "COM1", "1,%s",
         "[ERRO 3"},
    };
    const std::string usage = HelpOf("fanout_enter");
    for (const ListedValues& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string line = LineStarting(usage, c.line);
        ASSERT_NE("", line);
        for (const std::string& named : c.listed)
            EXPECT_NE(std::string::npos, line.find(named)) << line;
        std::vector<std::pair<std::string, bool>> tries;
        for (const std::string& v : c.taken)
            tries.push_back({v, true});
        if (c.refused)
            tries.push_back({c.refused, false});
        for (const auto& t : tries) {
            SCOPED_TRACE(t.first);
            std::remove(dir.File("BROAD.DAT").c_str());
            dir.Write("RUVIZ.DAT", "");
            PipedResult r = RunTool("fanout_enter", {Fill(c.link, t.first), Fill(c.scale, t.first)});
            const std::string report = dir.Read("RUVIZ.DAT");
            EXPECT_EQ(t.second, report.find(c.message) == std::string::npos) << report;
            EXPECT_EQ(t.second, r.exitCode == 0) << report;
        }
    }
}

// Each default file and setting that a program reads is named in its usage.
TEST_F(Usage, DefaultFilesAndSettingsAreNamed) {
    const struct {
        const char* program;
        std::vector<std::string> named;
    } cases[] = {
        {"scale_setup", {"RUVIZ.CFG", "$SCALE_SETUP_ACCESS_CODE", "8603", "[ERRO 23]", "$TRAMONTEL_DIR",
                         "$SCALE_COM_DIR", "LogBuffer.txt"}},
        {"promo_send", {"GORVEKU.MSG", "$TRAMONTEL_DIR", "LogBuffer.txt"}},
        {"index_fanout", {"BROAD.DAT", "$TRAMONTEL_DIR", "LogBuffer.txt"}},
        {"fanout_enter", {"BROAD.DAT"}},
        {"fanout_leave", {"BROAD.DAT"}},
        {"password_send", {"1 to 12 characters"}},
        {"formula_fetch", {"1 to 4000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string usage = HelpOf(c.program);
        for (const std::string& named : c.named)
            EXPECT_NE(std::string::npos, usage.find(named)) << named << "\n" << usage;
    }
    // A program that opens no link names no trace file.
    EXPECT_EQ(std::string::npos, HelpOf("fanout_enter").find("LogBuffer.txt"));
}

}  // namespace
