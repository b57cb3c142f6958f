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
        {"an input file that is not there", "diet_send", {"127.0.0.1,1", "1", "nofile.txt", "0", "9"}, 238,
         "diet_send: [ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*\n"
         "diet_send: " + NoInputFile("nofile.txt", data) + "\n"
         "usage: diet_send LINK SCALE NUTRIFILE FIRST LAST   (diet_send --help tells more)\n"},
        {"a parity that is no parity", "index_fanout", {"COM1:19200,q,8,1", "1", "plu.txt", "0", "1"}, 238,
         std::string("index_fanout: [ERRO 25]*PARIDADE ERRADA*\n") + kIndexUsage},
        {"two refused arguments", "index_fanout", {"1,X", "1", "nofile.txt", "0", "1"}, 238,
         std::string("index_fanout: [ERRO 28]*PORTA OU CANAL ERRADO*\n"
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
                        "usage: condition_read LINK SCALE   (condition_read --help tells more)\n"};
    CheckTold(dir, c, {"LC_ALL=C.UTF-8"});
    EXPECT_NE(std::string::npos, dir.Read("RUVIZ.DAT").find("[ERRO 29]*INFO DA BALAN\xC7" "A ERRADA*\r\n"));
}

}  // namespace
