// Console input operations and the menu loop, typed on a real pseudo-terminal
// or fed through standard input.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <termios.h>
#include <vector>

#include "MenuKeys.h"
#include "PtyProcess.h"

namespace {

const std::string kDriver = std::string(SCALE_DRIVER_DIR) + "/menu_driver";
const std::vector<std::string> kBytes = {"LC_ALL=C"};
const std::vector<std::string> kUtf8 = {"LC_ALL=C.UTF-8"};

struct Typed {
    std::string screen;  // what appeared after the ready text
    int exitCode;
};

// Starts the driver with args, waits until it is ready (ready shows after
// the last flush of earlier keys), types keys, and returns what it showed
// after ready up to its end.
Typed TypeInto(const std::vector<std::string>& args, const std::string& keys,
               const std::vector<std::string>& env = kBytes, const std::string& ready = "> ") {
    PtyProcess p;
    std::vector<std::string> argv = {kDriver};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_TRUE(p.Start(argv, env));
    EXPECT_TRUE(p.WaitFor(ready));
    EXPECT_TRUE(p.Send(keys));
    int code = p.Wait();
    return {p.Rest(), code};
}

// Names the cases of a parameterised test by their own name, so that a case
// keeps its name from build to build.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

struct NumberCase {
    const char* name;  // of the test
    const char* op;
    int max;
    int mask;
    std::string keys;
    std::string echo;
    int count;
    int value;
};

class NumberEntry : public ::testing::TestWithParam<NumberCase> {
protected:
    void SetUp() override { SKIP_WITHOUT_PTRACE_ACCESS(); }
};

TEST_P(NumberEntry, EchoCountAndValue) {
    const NumberCase& c = GetParam();
    Typed t = TypeInto({c.op, std::to_string(c.max), std::to_string(c.mask)}, c.keys);
    EXPECT_EQ(t.exitCode, 0);
    std::string expected = c.echo + "\n=count " + std::to_string(c.count) + " value " +
                           std::to_string(c.value) + "\n";
    EXPECT_EQ(t.screen, expected);
}

// "\x1b\x1b[C": a lone Esc (another Esc follows it) and the right arrow.
INSTANTIATE_TEST_SUITE_P(
    Keys, NumberEntry,
    ::testing::Values(
        NumberCase{"SeventhDigitIgnored", "number", 6, 0, "1234567\r", "123456", 6, 123456},
        NumberCase{"OtherKeysIgnoredAndLeadingZeros", "number", 6, 0, "\x7fx-\x1b\x1b[C007\r", "007", 3, 7},
        NumberCase{"BackspaceAndLeftArrowErase", "number", 3, 0, "12\x7f\x1b[D9\r", "12\b \b\b \b9", 1, 9},
        NumberCase{"EnterAloneGivesZero", "number", 5, 0, "\r", "", 0, 0},
        NumberCase{"MaskedEchoesStars", "number", 4, 1, "12\r", "**", 2, 12},
        NumberCase{"MoreThanTenDigitsCountAsTen", "number", 12, 0, "12345678901\r", "1234567890", 10, 1234567890},
        NumberCase{"TenDigitsAboveTheLargestValue", "number", 10, 0, "9999999999\r", "9999999999", 10, 2147483647},
        NumberCase{"SignedMinusFirst", "signed", 4, 0, "-12\r", "-12", 3, -12},
        NumberCase{"SignedMinusAfterADigitRefused", "signed", 4, 0, "1-2\r", "12", 2, 12},
        NumberCase{"SignedMinusAloneGivesZero", "signed", 4, 0, "-\r", "-", 1, 0},
        NumberCase{"SignedMinusErasedAndTypedAgain", "signed", 4, 0, "-\x08-5\r", "-\b \b-5", 2, -5},
        NumberCase{"SignedMaskedEchoesStars", "signed", 6, 1, "-123x\r", "****", 4, -123},
        NumberCase{"SignedMoreThanFifteenCountAsFifteen", "signed", 20, 0, "12345678901234567\r", "123456789012345", 15,
                   2147483647},
        NumberCase{"SignedBelowTheSmallestValue", "signed", 15, 0, "-99999999999\r", "-99999999999", 12,
                   -2147483647 - 1}),
    CaseName<NumberCase>);

TEST(NumberEntryLimits, NoRoomReturnsAtOnceWithoutWritingTheResult) {
    for (const char* op : {"number", "signed"}) {
        PtyProcess p;
        ASSERT_TRUE(p.Start({kDriver, op, "0", "0"}, kBytes));
        ASSERT_TRUE(p.WaitFor("> "));
        EXPECT_TRUE(p.WaitFor("=count 0 value -777\n")) << op;
        EXPECT_EQ(p.Wait(), 0);
    }
}

struct TextCase {
    const char* name;  // of the test
    int size;
    int mask;
    std::string keys;
    std::string echo;
    int count;
    std::string hex;  // the characters and the terminating NUL
    std::vector<std::string> env;
};

class TextEntry : public ::testing::TestWithParam<TextCase> {
protected:
    void SetUp() override { SKIP_WITHOUT_PTRACE_ACCESS(); }
};

TEST_P(TextEntry, EchoAndStoredBytes) {
    const TextCase& c = GetParam();
    Typed t = TypeInto({"text", std::to_string(c.size), std::to_string(c.mask)}, c.keys, c.env);
    EXPECT_EQ(t.exitCode, 0);
    EXPECT_EQ(t.screen, c.echo + "\n=count " + std::to_string(c.count) + " hex " + c.hex + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TextEntry,
    ::testing::Values(
        // size 16 holds 15 characters; later keys are ignored without echo
        TextCase{"FifteenCharactersInSixteen", 16, 0, "192.168.100.1234567\r", "192.168.100.123", 15,
                 "3139322e3136382e3130302e31323300", kBytes},
        // backspace and the left arrow both erase; at count 0 nothing happens
        TextCase{"BackspaceAndLeftArrowErase", 10, 0, "\x08" "ab\x7f" "c\x1b[D" "d\r", "ab\b \bc\b \bd", 2, "616400",
                 kBytes},
        TextCase{"MaskedEchoesStars", 5, 1, "1a2b\r", "****", 4, "3161326200", kBytes},
        TextCase{"EnterAloneGivesAnEmptyText", 5, 0, "\r", "", 0, "00", kBytes},
        // Esc and other extended keys are characters: Esc as 27, the up
        // arrow (second code 72) as the low byte of -72
        TextCase{"EscAndExtendedKeysAreCharacters", 8, 0, "a\x1b\x1b[Ab\r", "a\xfe\xb8" "b", 4, "611bb86200", kBytes},
        // control bytes are stored as typed and echoed through the report's
        // console table, never as they are: Ctrl+A, Ctrl+P, Ctrl+D, Tab, Esc
        // (and the up arrow after it)
        TextCase{"ControlBytesOnAUtf8Terminal", 12, 0, "a\x01\x10\x04\t\x1b\x1b[Ab\r",
                 "a\xe2\x96\xa0\xe2\x96\xba\xe2\x99\xa5\xe2\x96\xa0\xe2\x96\xa0\xc2\xb8" "b", 8,
                 "61011004091bb86200", kUtf8},
        TextCase{"ControlBytesOnAByteTerminal", 12, 0, "\x01\x04\t\x1b\x1b[A\r", "\xfe\x03\xfe\xfe\xb8", 5,
                 "0104091bb800", kBytes},
        // on a UTF-8 terminal a typed character arrives as its Windows-1252
        // byte and is echoed back in UTF-8; one with no such byte is dropped
        TextCase{"Utf8CharacterArrivesAsItsByte", 8, 0, "p\xc3\xa7o\xe2\x86\x92\r", "p\xc3\xa7o", 3, "70e76f00", kUtf8},
        TextCase{"IncompleteUtf8CharacterDropped", 8, 0, "\xc3\r", "", 0, "00", kUtf8}),
    CaseName<TextCase>);

TEST(TextEntryLimits, SizeOneOrNoBufferReturnsAtOnce) {
    for (const char* size : {"1", "0"}) {
        PtyProcess p;
        ASSERT_TRUE(p.Start({kDriver, "text", size, "0"}, kBytes));
        ASSERT_TRUE(p.WaitFor("> "));
        EXPECT_TRUE(p.WaitFor("=count 0 hex ")) << size;
        EXPECT_EQ(p.Wait(), 0);
    }
}

TEST(YesNo, NullPromptIgnoresOtherKeysAndEchoesTheAnswerAsTyped) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    Typed t = TypeInto({"yesno"}, "x\x1b[Ay", kBytes, "[S,N] = ");
    EXPECT_EQ(t.screen, "y\n=answer 1\n");
}

TEST(YesNo, AnswersFromLettersAndFromExtendedKeys) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    struct Case {
        std::string keys;
        std::string echo;
        int answer;
    } cases[] = {{"n", "n", 0}, {"N", "N", 0}, {"S", "S", 1}, {"s", "s", 1}, {"Y", "Y", 1},
                 // Delete (second code 83) answers like "S"
                 {"\x1b[3~", "S", 1}};
    for (const Case& c : cases) {
        Typed t = TypeInto({"yesno", "Utilizar o protocolo para Radio ?"}, c.keys, kBytes,
                           "Utilizar o protocolo para Radio ? [S,N] = ");
        EXPECT_EQ(t.screen, c.echo + "\n=answer " + std::to_string(c.answer) + "\n") << c.keys;
    }
}

// Every key that the terminal layer knows, as WaitKey delivers it.
TEST(KeyDecoding, TerminalSequencesBecomeKeyCodes) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    struct Case {
        const char* bytes;
        int code;
    } cases[] = {
        {"a", 97},           {"\n", 13},           {"\r", 13},          {"\x7f", 8},
        {"\x08", 8},         {"\x1b[A", -72},      {"\x1b[B", -80},     {"\x1b[C", -77},
        {"\x1b[D", -75},     {"\x1bOA", -72},      {"\x1bOD", -75},     {"\x1b[H", -71},
        {"\x1b[F", -79},     {"\x1bOH", -71},      {"\x1b[1~", -71},    {"\x1b[7~", -71},
        {"\x1b[4~", -79},    {"\x1b[2~", -82},     {"\x1b[3~", -83},    {"\x1b[5~", -73},
        {"\x1b[6~", -81},    {"\x1bOP", -59},      {"\x1bOS", -62},     {"\x1b[11~", -59},
        {"\x1b[15~", -63},   {"\x1b[17~", -64},    {"\x1b[21~", -68},   {"\x1b[23~", -133},
        {"\x1b[24~", -134},  {"\x1b[[A", -59},     {"\x1b[[E", -63},    {"\x1b[1;5D", -115},
        {"\x1b[1;5C", -116}, {"\x1b[1;3D", -155},  {"\x1b[1;2P", -84},  {"\x1b[15;5~", -98},
        {"\x1b[3;5~", -147}, {"\x1b[24;3~", -140}, {"\x1b[Z", -15},     {"\xe7", 231},
    };
    std::string keys;
    std::string expected;
    for (const Case& c : cases) {
        keys += c.bytes;
        expected += "=key " + std::to_string(c.code) + "\n";
    }
    // unknown sequences are consumed whole: none of their bytes is a key
    keys = "\x1b[99~\x1b[<0;10;5M\x1b[?1;2c\x1bOx\x1bz" + keys;
    // a lone Esc: first one followed by another sequence, then one at the end
    keys += "\x1b\x1b[A\x1b";
    expected += "=key 27\n=key -72\n=key 27\n";
    Typed t = TypeInto({"keys", std::to_string(sizeof cases / sizeof cases[0] + 3)}, keys);
    EXPECT_EQ(t.exitCode, 0);
    EXPECT_EQ(t.screen, expected);
}

TEST(KeyDecoding, PollKeyGivesTheSecondCodeUnchanged) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    Typed t = TypeInto({"poll"}, "\x1b[3~");
    EXPECT_EQ(t.screen, "=poll 83\n");
}

const char* const kCountMenu = "\n    Teste\n    -----\n A. conta  [%d]\n E. Encerra este menu\n\nItem = ";

std::string CountScreen(int n) {
    char buf[200];
    std::snprintf(buf, sizeof buf, kCountMenu, n);
    return buf;
}

struct MenuStep {
    std::string keys;
    std::string until;  // what to wait for before the next keys
};

// Runs the driver's count menu with args, types each step's keys once the
// menu waits for them and waits for the step's text, then for the end;
// screen is everything the menu showed.
Typed CountMenuSession(const std::vector<std::string>& args, const std::vector<MenuStep>& steps) {
    PtyProcess p;
    std::vector<std::string> argv = {kDriver, "menu"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_TRUE(p.Start(argv, kBytes));
    EXPECT_TRUE(p.WaitFor("Item = "));
    for (const MenuStep& step : steps) {
        bool ok = p.Send(step.keys) && p.WaitFor(step.until);
        EXPECT_TRUE(ok) << "no " << step.until << " after " << step.keys << ":\n" << p.Screen();
        if (!ok)
            break;
    }
    int code = p.Wait();
    return {p.Screen(), code};
}

TEST(MenuLoop, RefusedKeysLeaveTheScreenAloneAndFoldedKeysEcho) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    Typed t = CountMenuSession({}, {
        // refused: a letter, the left arrow, Enter
        {"x", ">"}, {"\x1b[D", ">"}, {"\r", ">"},
        // "a" folds onto "A"
        {"a", "Item = "},
        // the second "a" comes while the menu is busy: discarded
        {"aa", "Item = "},
        // Alt+Left, second code 155, arrives as "e" and leaves
        {"\x1b[1;3D", "=run "},
    });
    EXPECT_EQ(t.exitCode, 0);
    EXPECT_EQ(t.screen, CountScreen(0) + "<120><-75><13><97>A\n\n" + CountScreen(1) + "<97>A\n\n" +
                            CountScreen(2) + "<101>E\n\n=run 0 count 2\n");
}

TEST(MenuLoop, EscLeavesAndEchoesE) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    Typed t = CountMenuSession({}, {{"\x1b", "=run "}});
    EXPECT_EQ(t.exitCode, 0);
    EXPECT_EQ(t.screen, CountScreen(0) + "<27>E\n\n=run 0 count 0\n");
}

// A key typed after a refused one must wait until the menu waits for it
// again: the flush before that wait drops whatever came earlier, and seeing
// the refused key taken is not enough while the menu is still busy.
TEST(MenuLoop, KeysAreTypedOnlyWhenTheMenuWaitsForThem) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    Typed t = CountMenuSession({"slow"}, {{"x", "<120>"}, {"a", "Item = "}, {"\x1b", "=run "}});
    EXPECT_EQ(t.exitCode, 0);
    EXPECT_EQ(t.screen, CountScreen(0) + "<120><97>A\n\n" + CountScreen(1) + "<27>E\n\n=run 0 count 1\n");
}

// Standard input that is not a terminal: every key fed is read (nothing is
// flushed), and at its end every read unwinds.
TEST(FedInput, KeysFromAPipeAreAllReadAndTheEndUnwinds) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        bool close;
        std::string result;
    } cases[] = {
        {{"menu"}, "a\nxaA", false, "=run 0 count 3"},
        {{"menu"}, "", false, "=run 0 count 0"},
        {{"menu"}, "", true, "=run 0 count 0"},
        {{"number", "6", "0"}, "12\r\n", false, "=count 2 value 12"},
        {{"number", "6", "0"}, "12", false, "=count 2 value 12"},
        {{"signed", "4", "0"}, "", true, "=count 0 value 0"},
        {{"text", "10", "0"}, "ab", false, "=count 2 hex 616200"},
        {{"yesno"}, "", true, "=answer 0"},
        {{"yesno"}, "q", false, "=answer 0"},
        {{"keys", "4"}, "a\r\nb", false, "=key 97\n=key 13\n=key 98\n=key 27"},
        // bytes as they come: no Alt+key, no escape sequence, no backspace
        {{"keys", "6"}, "\x1b" "b\x1b[A\x7f", false, "=key 27\n=key 98\n=key 27\n=key 91\n=key 65\n=key 127"},
        {{"poll"}, "", false, "=poll 27"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kDriver};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        PipedResult r = RunPiped(argv, c.input, c.close, kBytes);
        EXPECT_EQ(r.exitCode, 0) << c.args[0] << " " << c.input;
        EXPECT_NE(r.output.find(c.result + "\n"), std::string::npos) << r.output;
    }
}

// Fed bytes are echoed like typed ones: a DEL is a character of its own,
// shown through the report's console table.
TEST(FedInput, ControlBytesEchoThroughTheConsoleTable) {
    PipedResult r = RunPiped({kDriver, "text", "8", "0"}, "\x7f\x1b" "b\r", false, kUtf8);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("> \xe2\x8c\x82\xe2\x96\xa0" "b\n=count 3 hex 7f1b6200\n"), std::string::npos)
        << r.output;
}

bool Raw(const struct termios& t) { return !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO); }
bool Cooked(const struct termios& t) { return (t.c_lflag & ICANON) && (t.c_lflag & ECHO); }

// Raw mode while keys are read (signals kept, so Ctrl+C still interrupts);
// the terminal is put back at exit and when a signal ends the program.
TEST(TerminalMode, RawWhileKeysAreReadAndRestoredAtTheEnd) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    struct Case {
        const char* end;  // a key, Ctrl+C, or a signal sent
        int sig;
        int exitCode;
    } cases[] = {{"k", 0, 0}, {"\x03", 0, 128 + SIGINT}, {nullptr, SIGTERM, 128 + SIGTERM},
                 {nullptr, SIGHUP, 128 + SIGHUP}};
    for (const Case& c : cases) {
        PtyProcess p;
        struct termios t;
        ASSERT_TRUE(p.Start({kDriver, "keys", "1"}, kBytes));
        ASSERT_TRUE(p.WaitFor("> "));
        ASSERT_TRUE(p.Settings(&t));
        EXPECT_TRUE(Raw(t));
        EXPECT_TRUE(t.c_lflag & ISIG);
        if (c.end)
            EXPECT_TRUE(p.Send(c.end));
        else
            kill(p.Pid(), c.sig);
        EXPECT_EQ(p.Wait(), c.exitCode);
        ASSERT_TRUE(p.Settings(&t));
        EXPECT_TRUE(Cooked(t)) << c.exitCode;
    }
}

}  // namespace
