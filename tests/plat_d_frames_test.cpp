// The frames that the platform D machine builds, byte for byte: command and
// query frames with their bodies, numbered and plain data blocks, file bytes
// as letters, keyboard-map fields, the poll and the EOT. The build steps are
// called one at a time; nothing is sent.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "ComputerClock.h"
#include "TempDir.h"
#include "protocol/CPlat_D.h"
#include "run/CRequest.h"

namespace {

// A request whose blocks come from a script: each entry is GetData's answer
// and the block it puts into the data block.
class ScriptedRequest : public CRequest {
public:
    explicit ScriptedRequest(char letter) : CRequest(letter) {}
    std::vector<std::pair<int, std::string>> script;
    std::vector<int32_t> asked;
    int GetData(int32_t block) override {
        asked.push_back(block);
        size_t i = asked.size() - 1;
        if (i >= script.size())
            return 2;
        SetData(script[i].second.data(), static_cast<int>(script[i].second.size()));
        if (script[i].second.empty())
            dataLength = 0;
        return script[i].first;
    }
};

std::string Checked(const std::string& covered) {
    uint8_t sum = 0, x = 0;
    for (char c : covered) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
        x ^= static_cast<uint8_t>(c);
    }
    return covered + static_cast<char>(0u - sum) + static_cast<char>(x) + std::string(1, '\0');
}

std::string CommandFrame(const std::string& body, const std::string& id = "000001") {
    return Checked("\x01" + id + "\x02" + body + "\x03");
}

std::string DataFrame(const std::string& block) { return Checked("\x02" + block + "\x03"); }

std::string Fields(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i)
        s += std::to_string(i) + "*";
    return s;
}

struct Rig {
    explicit Rig(char letter) : r(letter) {
        r.SetAddress("COM3");
        r.scaleId = 1;
    }
    ResultCode Prepare() { return m.Prepare(&r); }
    // Runs one build step and returns the frame it left in the buffer.
    std::string Build(StateFn step) {
        last = step(&m);
        return Tx();
    }
    std::string Tx() const {
        return std::string(reinterpret_cast<const char*>(m.TxData()) + m.TxStart(), m.TxLength() - m.TxStart());
    }
    bool Multi() const { return (r.flags & REQ_MULTI) != 0; }
    bool More() const { return (r.flags & REQ_MORE) != 0; }

    ScriptedRequest r;
    CPlat_D m;
    ResultCode last = SUCCESS;
};

TEST(PlatDFrames, CommandToScaleOneIsTheWorkedExample) {
    Rig g('A');
    ASSERT_EQ(SUCCESS, g.Prepare());
    std::string expect = {0x01, 0x30, 0x30, 0x30, 0x30, 0x30, 0x31, 0x02, 0x41, 0x03, char(0x98), 0x40, 0x00};
    EXPECT_EQ(expect, g.Build(CPlat_D::Command));
    EXPECT_EQ(0, g.m.TxStart());  // no radio preamble on platform D
    EXPECT_EQ(30, g.r.tip);
    EXPECT_EQ(3, g.r.stp);
}

TEST(PlatDFrames, QueryForTheVersionIsTheWorkedExample) {
    Rig g('V');
    ASSERT_EQ(SUCCESS, g.Prepare());
    std::string expect = {0x01, 0x30, 0x30, 0x30, 0x30, 0x30, 0x31, 0x02, 0x56, 0x03, char(0x83), 0x57, 0x00};
    EXPECT_EQ(expect, g.Build(CPlat_D::Query));
    EXPECT_FALSE(g.Multi());
    EXPECT_EQ(40, g.r.tip);
}

TEST(PlatDFrames, PollAndStatusPollAreEnqAndTheAddress) {
    Rig g(CMD_ENQ);
    g.r.scaleId = 42;
    ASSERT_EQ(SUCCESS, g.Prepare());
    EXPECT_EQ(std::string("\x05" "000042"), g.Build(CPlat_D::StatusPoll));
    EXPECT_EQ(18, g.r.stp);
    Rig q('L');
    q.r.scaleId = 42;
    ASSERT_EQ(SUCCESS, q.Prepare());
    q.Build(CPlat_D::Query);
    EXPECT_EQ(std::string("\x05" "000042"), q.Build(CPlat_D::Poll));
}

TEST(PlatDFrames, EotIsOneByte) {
    Rig g('A');
    ASSERT_EQ(SUCCESS, g.Prepare());
    EXPECT_EQ(std::string("\x04"), g.Build(CPlat_D::Eot));
}

// Every command letter's body, whether data blocks follow, and the answer
// time-out.
TEST(PlatDFrames, CommandBodies) {
    struct Case {
        char letter;
        std::function<void(CRequest&)> setup;
        std::string body;
        bool multi;
        uint32_t timeout;
    };
    auto idx = [](int32_t a, int32_t b) {
        return [=](CRequest& r) {
            r.firstIndex = a;
            r.lastIndex = b;
        };
    };
    auto data = [](const std::string& s) {
        return [=](CRequest& r) { r.SetData(s.data(), static_cast<int>(s.size())); };
    };
    auto when = [](int32_t d, int32_t t) {
        return [=](CRequest& r) {
            r.date = d;
            r.time = t;
        };
    };
    auto none = [](CRequest&) {};
    const std::vector<Case> cases = {
        {'A', none, "A", false, 2000},
        {'B', when(10207, 90500), "B010207090500", false, 2000},
        {'W', when(311299, 235959), "W311299235959", false, 2000},
        {'C', idx(3, 7), "C3*7*", true, 2000},
        {'E', none, "E", false, 2000},
        {'I', none, "I", true, 2000},
        {'J', data("R$"), "JR$", false, 2000},
        {'M', none, "M", false, 2000},
        {'P', data("ABCDEFGHIJKLMNOPQRST"), "PABCDEFGHIJKLMNOPQ", false, 2000},
        {'Q', none, "Q", true, 2000},
        {'T', idx(0, 120), "T0*120*", false, 2000},
        {'U', idx(0, 120), "U0*120*", true, 2000},
        {'X', data("ABC"), "X0" + std::string(20, ' ') + "ABC", false, 2000},
        {'X', none, "X0" + std::string(20, ' '), false, 2000},
        {'Z', idx(10, 3399), "Z10*3399*", false, 8000},
        {'K', data(Fields(1, 30)), "K" + Fields(1, 28), true, 2000},
        {'O', data(Fields(1, 30)), "O1*" + Fields(1, 28), true, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + " " + c.body);
        Rig g(c.letter);
        c.setup(g.r);
        ASSERT_EQ(SUCCESS, g.Prepare());
        EXPECT_EQ(CommandFrame(c.body), g.Build(CPlat_D::Command));
        EXPECT_EQ(c.multi, g.Multi());
        EXPECT_EQ(c.timeout, g.m.ReplyTimeout());
        EXPECT_EQ(SUCCESS, g.m.Result());
    }
}

// The bodies print into the data block; its length is kept.
TEST(PlatDFrames, FormattedBodyOverwritesTheDataBlockOnly) {
    Rig g('U');
    g.r.SetData("abcdefghijklmnop", 16);
    g.r.firstIndex = 0;
    g.r.lastIndex = 9;
    ASSERT_EQ(SUCCESS, g.Prepare());
    g.Build(CPlat_D::Command);
    EXPECT_STREQ("U0*9*", reinterpret_cast<const char*>(g.r.data.Read()));
    EXPECT_EQ(16, g.r.dataLength);
}

TEST(PlatDFrames, StampWithoutTimeTakesTheComputerClock) {
    Rig g('B');
    g.m.req = &g.r;  // validation refuses a date without a time; the body is asked directly
    g.r.ClearRadio();
    g.r.date = 10207;
    g.r.time = -1;
    const std::time_t before = std::time(nullptr);
    std::string frame = g.Build(CPlat_D::Command);
    const std::time_t after = std::time(nullptr);
    // The date and time that the computer's clock showed while the body was
    // built.
    std::string expected;
    for (std::time_t t = before; t <= after && expected != frame; ++t)
        expected = CommandFrame("B" + ClockText(t));
    EXPECT_EQ(expected, frame);
}

TEST(PlatDFrames, QueryBodies) {
    struct Case {
        char letter;
        int32_t first, last;
        std::string body;
        bool multi;
    };
    const std::vector<Case> cases = {
        {'D', 0, 99, "D0*99*", true},  {'F', 5, 6, "F5*6*", true}, {'G', 0, 0, "G0*0*", true},
        {'R', 1, 3399, "R1*3399*", true}, {'N', 1, 3, "N0*2*", true}, {'L', -1, -1, "L", true},
        {'S', -1, -1, "S", false},     {'V', -1, -1, "V", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Rig g(c.letter);
        g.r.firstIndex = c.first;
        g.r.lastIndex = c.last;
        ASSERT_EQ(SUCCESS, g.Prepare());
        EXPECT_EQ(CommandFrame(c.body), g.Build(CPlat_D::Query));
        EXPECT_EQ(c.multi, g.Multi());
        EXPECT_EQ(2000u, g.m.ReplyTimeout());
    }
}

// Bodies called for a letter that they do not serve stop the run before
// anything is sent.
TEST(PlatDFrames, BodyFailuresStopTheRun) {
    Rig g('A');
    ASSERT_EQ(SUCCESS, g.Prepare());
    g.r.command = 'n';
    g.Build(CPlat_D::Command);
    EXPECT_EQ(BAD_COMMAND, g.last);
    EXPECT_EQ(BAD_COMMAND, g.m.Result());
    EXPECT_EQ(2, g.r.log);

    Rig q('V');
    ASSERT_EQ(SUCCESS, q.Prepare());
    q.r.command = 'A';
    q.Build(CPlat_D::Query);
    EXPECT_EQ(BAD_COMMAND, q.m.Result());
    EXPECT_EQ(2, q.r.log);

    Rig k('K');
    k.m.req = &k.r;  // validation refuses an empty map; the body is asked directly
    k.Build(CPlat_D::Command);
    EXPECT_EQ(BAD_PARAMETER, k.m.Result());
    EXPECT_EQ(1, k.r.scanDone);

    Rig h('H');
    h.m.req = &h.r;
    h.Build(CPlat_D::Command);  // no file name
    EXPECT_EQ(BAD_PARAMETER, h.m.Result());
}

TEST(PlatDFrames, KeyFieldFailuresInTheCommandBody) {
    // A sixth digit among the first 28 fields: log 4.
    Rig six('K');
    six.m.req = &six.r;
    std::string map = Fields(1, 5) + "123456*" + Fields(1, 30);
    six.r.SetData(map.data(), static_cast<int>(map.size()));
    six.Build(CPlat_D::Command);
    EXPECT_EQ(BAD_DATA, six.m.Result());
    EXPECT_EQ(4, six.r.log);
    // Fewer than 28 fields: log 3.
    Rig few('K');
    few.m.req = &few.r;
    map = Fields(1, 20);
    few.r.SetData(map.data(), static_cast<int>(map.size()));
    few.Build(CPlat_D::Command);
    EXPECT_EQ(BAD_DATA, few.m.Result());
    EXPECT_EQ(3, few.r.log);
    EXPECT_EQ(1, few.r.scanDone);
}

TEST(PlatDFrames, NumberedBlocksFromTheRequest) {
    Rig g('U');
    g.r.firstIndex = 0;
    g.r.lastIndex = 1;
    g.r.script = {{0, "line one\r\n"}, {1, "line two\r\n"}};
    ASSERT_EQ(SUCCESS, g.Prepare());
    g.Build(CPlat_D::Command);
    EXPECT_EQ(DataFrame("1*line one\r\n"), g.Build(CPlat_D::DataBlock));
    EXPECT_TRUE(g.More());
    EXPECT_EQ(2, g.r.log);
    EXPECT_EQ(DataFrame("2*line two\r\n"), g.Build(CPlat_D::DataBlock));
    EXPECT_FALSE(g.More());
    EXPECT_EQ(3, g.r.log);
    EXPECT_EQ((std::vector<int32_t>{0, 1}), g.r.asked);
}

TEST(PlatDFrames, RecipeAndCBlocksCarryNoNumber) {
    for (char letter : {'C', 'I'}) {
        Rig g(letter);
        g.r.firstIndex = 0;
        g.r.lastIndex = 1;
        g.r.script = {{1, "abc"}};
        ASSERT_EQ(SUCCESS, g.Prepare());
        g.Build(CPlat_D::Command);
        EXPECT_EQ(DataFrame("abc"), g.Build(CPlat_D::DataBlock));
    }
    Rig q('Q');
    q.r.script = {{1, "abc"}};
    ASSERT_EQ(SUCCESS, q.Prepare());
    q.Build(CPlat_D::Command);
    EXPECT_EQ(DataFrame("1*abc"), q.Build(CPlat_D::DataBlock));
}

TEST(PlatDFrames, StreamAnswers) {
    struct Case {
        int answer;
        std::string block;
        ResultCode result;
        int log;
    };
    const std::vector<Case> cases = {
        {2, "", STATE_STOP, 4},      // nothing to send: straight to the EOT
        {0, "", BAD_DATA, 2},        // a block announced but empty
        {1, "", BAD_DATA, 3},
        {-1, "abc", BAD_DATA, 5},
        {7, "abc", BAD_DATA, 5},
        {0, std::string(231, 'x'), BAD_DATA, 2},  // larger than a block's room
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Rig g('U');
        g.r.firstIndex = 0;
        g.r.lastIndex = 1;
        g.r.script = {{c.answer, c.block}};
        ASSERT_EQ(SUCCESS, g.Prepare());
        g.Build(CPlat_D::Command);
        g.Build(CPlat_D::DataBlock);
        EXPECT_EQ(c.result, g.last);
        EXPECT_EQ(c.log, g.r.log);
        EXPECT_EQ(c.result == STATE_STOP ? static_cast<ResultCode>(SUCCESS) : c.result, g.m.Result());
        // Whatever happened, the EOT comes next.
        EXPECT_EQ(std::string("\x04"), g.Build(CPlat_D::Eot));
    }
}

// A block of the whole room goes out whole, its number in front.
TEST(PlatDFrames, FullBlockIsSent) {
    Rig g('U');
    g.r.firstIndex = 0;
    g.r.lastIndex = 1;
    std::string block(230, 'y');
    g.r.script = {{1, block}};
    ASSERT_EQ(SUCCESS, g.Prepare());
    g.Build(CPlat_D::Command);
    EXPECT_EQ(DataFrame("1*" + block), g.Build(CPlat_D::DataBlock));
    EXPECT_EQ(SUCCESS, g.last);
}

TEST(PlatDFrames, FileBytesAsLetters) {
    TempDir dir;
    std::string bytes(115, '\x3F');
    bytes[0] = '\x00';
    bytes[1] = '\xFF';
    dir.Write("f.bin", bytes);
    Rig g('H');
    std::string path = dir.File("f.bin");
    path.copy(g.r.filePath, path.size());
    ASSERT_EQ(SUCCESS, g.Prepare());
    EXPECT_EQ(CommandFrame("H"), g.Build(CPlat_D::Command));
    EXPECT_EQ(2000u, g.m.ReplyTimeout());
    std::string letters = "AAPP";
    for (int i = 2; i < 115; ++i)
        letters += "DP";
    EXPECT_EQ(DataFrame(letters), g.Build(CPlat_D::DataBlock));
    EXPECT_TRUE(g.More());
    EXPECT_NE(nullptr, g.m.file);
    // The end of the file comes with the next block, which is empty.
    EXPECT_EQ(DataFrame(""), g.Build(CPlat_D::DataBlock));
    EXPECT_FALSE(g.More());
    EXPECT_EQ(nullptr, g.m.file);
}

TEST(PlatDFrames, NumberedFileBlocks) {
    TempDir dir;
    dir.Write("f.bin", std::string(120, 'A'));  // 0x41: "EB"
    Rig g('Y');
    std::string path = dir.File("f.bin");
    path.copy(g.r.filePath, path.size());
    ASSERT_EQ(SUCCESS, g.Prepare());
    EXPECT_EQ(CommandFrame("Y"), g.Build(CPlat_D::Command));
    std::string first = "1*";
    for (int i = 0; i < 114; ++i)
        first += "EB";  // the room shrinks by the number and '*'
    EXPECT_EQ(DataFrame(first), g.Build(CPlat_D::DataBlock));
    EXPECT_TRUE(g.More());
    EXPECT_EQ(DataFrame("2*EBEBEBEBEBEB"), g.Build(CPlat_D::DataBlock));
    EXPECT_FALSE(g.More());
}

TEST(PlatDFrames, KeyFieldsAfterTheCommand) {
    // 30 fields on 'O': the command carries 1 to 28, the one block 29 and 30.
    Rig o('O');
    std::string map = Fields(1, 30);
    o.r.SetData(map.data(), static_cast<int>(map.size()));
    ASSERT_EQ(SUCCESS, o.Prepare());
    o.Build(CPlat_D::Command);
    EXPECT_EQ(DataFrame("2*29*30*"), o.Build(CPlat_D::DataBlock));
    EXPECT_FALSE(o.More());
    EXPECT_EQ(1, o.r.scanDone);

    // Exactly 28 fields on 'K': one block without field bytes.
    Rig k('K');
    map = Fields(1, 28);
    k.r.SetData(map.data(), static_cast<int>(map.size()));
    ASSERT_EQ(SUCCESS, k.Prepare());
    k.Build(CPlat_D::Command);
    EXPECT_EQ(DataFrame(""), k.Build(CPlat_D::DataBlock));
    EXPECT_FALSE(k.More());
    // Asked again after the end: refused.
    k.Build(CPlat_D::DataBlock);
    EXPECT_EQ(BAD_DATA, k.last);
    EXPECT_EQ(6, k.r.log);

    // Digits after the last '*' get their '*' in the last block.
    Rig t('K');
    map = Fields(1, 29) + "77";
    t.r.SetData(map.data(), static_cast<int>(map.size()));
    ASSERT_EQ(SUCCESS, t.Prepare());
    t.Build(CPlat_D::Command);
    EXPECT_EQ(DataFrame("29*77*"), t.Build(CPlat_D::DataBlock));
}

// A field of up to five digits and its '*' never straddles two blocks.
TEST(PlatDFrames, KeyFieldBlocksEndAtAFieldBoundary) {
    Rig k('K');
    std::string map;
    for (int i = 0; i < 28 + 40; ++i)
        map += "12345*";
    k.r.SetData(map.data(), static_cast<int>(map.size()));
    ASSERT_EQ(SUCCESS, k.Prepare());
    k.Build(CPlat_D::Command);
    std::string first;
    for (int i = 0; i < 38; ++i)
        first += "12345*";  // 228 bytes; two left are too few for a field
    EXPECT_EQ(DataFrame(first), k.Build(CPlat_D::DataBlock));
    EXPECT_TRUE(k.More());
    EXPECT_EQ(DataFrame("12345*12345*"), k.Build(CPlat_D::DataBlock));
    EXPECT_FALSE(k.More());

    // 'O' loses the room of its block number: 38 fields fill it exactly.
    Rig o('O');
    o.r.SetData(map.data(), static_cast<int>(map.size()));
    ASSERT_EQ(SUCCESS, o.Prepare());
    o.Build(CPlat_D::Command);
    std::string second = "2*";
    for (int i = 0; i < 38; ++i)
        second += "12345*";
    EXPECT_EQ(DataFrame(second), o.Build(CPlat_D::DataBlock));
    EXPECT_TRUE(o.More());
    EXPECT_EQ(DataFrame("3*12345*12345*"), o.Build(CPlat_D::DataBlock));
    EXPECT_FALSE(o.More());
}

TEST(PlatDFrames, SixDigitKeyFieldInADataBlock) {
    Rig k('K');
    k.m.req = &k.r;  // validation would refuse the map; the body is asked directly
    std::string map = Fields(1, 28) + "1*123456*";
    k.r.SetData(map.data(), static_cast<int>(map.size()));
    k.Build(CPlat_D::Command);
    ASSERT_EQ(SUCCESS, k.m.Result());
    k.Build(CPlat_D::DataBlock);
    EXPECT_EQ(BAD_DATA, k.last);
    EXPECT_EQ(8, k.r.log);
    EXPECT_EQ(1, k.r.scanDone);
    EXPECT_FALSE(k.More());
}

}  // namespace
