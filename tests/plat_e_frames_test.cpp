// Frames and bodies of the platform E machine, built by its states without a
// link: exact bytes, sequence numbers, data blocks and the time allowed for
// the answers.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ComputerClock.h"
#include "TempDir.h"
#include "TestRequests.h"
#include "protocol/CPlat_E.h"
#include "run/CRequest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each int is narrowed to uint8_t by the cast, so only the low eight bits of a value are kept;
// this lets frames be written as hex lists.
Bytes B(std::initializer_list<int> v) {
    Bytes out;
    for (int b : v)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

// Copies every byte unchanged, zero and control bytes included, so a frame can be compared with a
// string literal of an explicit length.
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Fixture holding the one machine `e` that every helper drives; within a test, its state, sequence
// counter and transmit buffer carry over from one call to the next, and gtest builds a fresh
// fixture for each TEST_F.
class PlatEFrames : public ::testing::Test {
protected:
    // Clears the radio flag so that frames go out without the preamble, sets the scale id (123
    // unless given) and points the machine at the request; it must run before any state function,
    // because the states read the request through e.req.
    void Bind(CRequest& r, int32_t scale = 123) {
        r.ClearRadio();
        r.scaleId = scale;
        e.req = &r;
    }
    // Copies the transmit buffer as it stands, so the result shows only the frame that the last
    // state call built.
    Bytes Tx() const { return Bytes(e.TxData(), e.TxData() + e.TxLength()); }
    // The body of the frame in the buffer: after "seq*", before ETX BCC XOR 0.
    std::string Body() const {
        Bytes f = Tx();
        size_t star = 0;
        // Only the first '*' is looked for, so a body that holds '*' itself, such as "U0*120*",
        // comes back whole.
        while (star < f.size() && f[star] != '*')
            ++star;
        return std::string(f.begin() + star + 1, f.end() - 4);
    }
    // Runs the Command state and returns the command body.
    std::string CommandBodyOf(CRequest& r) {
        // Bind runs again for each call, so looping over several requests starts every command
        // with no radio and scale 123.
        Bind(r);
        CPlat_E::Command(&e);
        return Body();
    }
    // Builds data frames until the machine turns to the EOT; the bodies.
    std::vector<std::string> DataBodies() {
        std::vector<std::string> out;
        // The guard caps the loop at 100 frames, so a machine that never leaves SendData cannot
        // hang the test.
        for (int guard = 0; guard < 100; ++guard) {
            CPlat_E::DataBlock(&e);
            // Any state other than SendData after DataBlock means that no frame was built (for
            // instance, the machine turned to Eot), so that round adds no body.
            if (e.State() != CPlat_E::SendData)
                break;
            out.push_back(Body());
            // Once REQ_MORE is clear, the block just built was the last one, and no further block
            // is asked for.
            if (!(e.req->flags & REQ_MORE))
                break;
        }
        return out;
    }
    CPlat_E e;
};

}  // namespace

TEST_F(PlatEFrames, CommandToScale123WithAndWithoutPreamble) {
    CRequest r('A');
    Bind(r);
    CPlat_E::Command(&e);
    EXPECT_EQ(B({0x01, 0x30, 0x30, 0x30, 0x31, 0x32, 0x33, 0x02, 0x30, 0x2A, 0x41, 0x03, 0x39, 0x5B, 0x00}), Tx());
    EXPECT_EQ(CPlat_E::SendCommand, e.State());
    EXPECT_EQ(3, r.stp);
    EXPECT_EQ(30, r.tip);

    Bytes plain = Tx();
    r.SetRadio();
    CPlat_E::Command(&e);
    Bytes radio = Tx();
    // The second Command call rebuilds the same frame, so the radio frame must be the plain one
    // with 10 + 2 = 12 preamble bytes in front: ten 0x55 bytes, then two 0xFF bytes.
    ASSERT_EQ(plain.size() + 12, radio.size());
    EXPECT_EQ(Bytes(10, 0x55), Bytes(radio.begin(), radio.begin() + 10));
    EXPECT_EQ(B({0xFF, 0xFF}), Bytes(radio.begin() + 10, radio.begin() + 12));
    EXPECT_EQ(plain, Bytes(radio.begin() + 12, radio.end()));
}

TEST_F(PlatEFrames, HostAckAndStatusPoll) {
    CRequest q('D');
    Bind(q);
    e.seq.Value(1, 0);
    CPlat_E::Ack(&e);
    EXPECT_EQ(B({0x06, 0x31, 0x2A, 0x03, 0x9C, 0x1E, 0x00}), Tx());
    EXPECT_EQ(CPlat_E::SendAck, e.retryState);

    CRequest enq(CMD_ENQ);
    Bind(enq);
    CPlat_E::Enq(&e);
    EXPECT_EQ(B({0x05, 0x30, 0x30, 0x30, 0x31, 0x32, 0x33, 0x30, 0x2A, 0x03, 0x78, 0x1C, 0x00}), Tx());
    EXPECT_EQ(300, e.baseTimeout);
    EXPECT_EQ(600u, e.replyTimeout);
    EXPECT_EQ(20, e.triesLeft);
}

TEST_F(PlatEFrames, ScaleZeroAndTwoDigitSequence) {
    CRequest r('U');
    r.firstIndex = 0;
    r.lastIndex = 120;
    Bind(r, 0);
    CPlat_E::Command(&e);
    std::string f = S(Tx());
    // The literal is split after "\x02" so that the next '0' is not read as part of the hex
    // escape, and the explicit length 17 keeps the control bytes in the comparison.
    EXPECT_EQ(std::string("\x01" "000000\x02" "0*U0*120*\x03", 17), f.substr(0, 17));
    EXPECT_EQ("U0*120*", Body());
    EXPECT_TRUE(r.flags & REQ_MULTI);

    e.seq.Value(1, 9);
    CPlat_E::Eot(&e);
    Bytes eot = Tx();
    // Only the first five bytes are compared; the two check bytes after ETX are left out.
    EXPECT_EQ(B({0x04, '1', '0', '*', 0x03}), Bytes(eot.begin(), eot.begin() + 5));
    EXPECT_EQ(7u, eot.size() + 0 - 1);  // EOT 1 0 * ETX BCC XOR, then 0
}

// Each row gives a command's expected body, multi flag, reply time-out and tries. For 'B', date
// 10207 and time 90500 become "B010207090500", so each value is padded to six digits. For 'X',
// twenty spaces follow "X0" before any text.
TEST_F(PlatEFrames, CommandBodiesAndAnswerTimes) {
    struct Case {
        char letter;
        int32_t first, last, date, time;
        const char* data;
        std::string body;
        bool multi;
        uint32_t reply;
        int32_t tries;
    } cases[] = {
        {'A', -1, -1, -1, -1, "", "A", false, 700, 20},
        {'E', -1, -1, -1, -1, "", "E", false, 1000, 20},
        {'M', -1, -1, -1, -1, "", "M", false, 1000, 2},
        {'T', 3, 40, -1, -1, "", "T3*40*", false, 1000, 20},
        {'Z', 0, 3999, -1, -1, "", "Z0*3999*", false, 8000, 20},
        {'z', 1, 2, -1, -1, "", "z1*2*", false, 600, 20},
        {'C', 5, 6, -1, -1, "", "C5*6*", true, 600, 20},
        {'n', 7, 8, -1, -1, "", "n7*8*", true, 600, 20},
        {'I', -1, -1, -1, -1, "", "I", true, 600, 20},
        {'Q', -1, -1, -1, -1, "", "Q", true, 600, 20},
        {'B', -1, -1, 10207, 90500, "", "B010207090500", false, 600, 20},
        {'W', -1, -1, 311299, 235959, "", "W311299235959", false, 600, 20},
        {'J', -1, -1, -1, -1, "R$", "JR$", false, 600, 20},
        {'c', -1, -1, -1, -1, "1234", "c1234", false, 600, 20},
        {'X', -1, -1, -1, -1, "", "X0" + std::string(20, ' '), false, 600, 20},
        {'X', -1, -1, -1, -1, "OFERTA", "X0" + std::string(20, ' ') + "OFERTA", false, 600, 20},
        {'e', -1, -1, -1, -1, "abc", "e", true, 600, 20},
        {'r', -1, -1, -1, -1, "abc", "r", true, 600, 20},
    };
    for (const Case& c : cases) {
        CRequest r(c.letter);
        r.firstIndex = c.first;
        r.lastIndex = c.last;
        r.date = c.date;
        r.time = c.time;
        r.SetData(c.data, static_cast<int>(std::strlen(c.data)));
        // Empty data is set to length 0 explicitly, so these rows do not depend on how SetData
        // treats a zero length.
        if (!*c.data)
            r.dataLength = 0;
        // All rows share the fixture's machine; the time-out and tries read back are those that
        // this row's Command call left.
        EXPECT_EQ(c.body, CommandBodyOf(r)) << c.letter;
        EXPECT_EQ(c.multi, (r.flags & REQ_MULTI) != 0) << c.letter;
        EXPECT_EQ(c.reply, e.replyTimeout) << c.letter;
        EXPECT_EQ(c.tries, e.triesLeft) << c.letter;
        EXPECT_EQ(0, r.err) << c.letter;
    }
}

TEST_F(PlatEFrames, ClockCommandTakesTheComputerClockWhenOneFieldIsUnset) {
    CRequest r('B');
    r.date = 10207;
    r.time = -1;
    // The build is bracketed by two clock reads, so the check accepts any time inside that window,
    // even when a second ticks over during the call.
    const std::time_t before = std::time(nullptr);
    std::string body = CommandBodyOf(r);
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(13u, body.size()) << body;
    EXPECT_EQ('B', body[0]);
    // The date and time that the computer's clock showed while the body was
    // built.
    EXPECT_TRUE(ClockReadBetween(body.substr(1), before, after)) << body;
}

// The 'P' body always carries 29 data bytes: 40 bytes are cut to 29, and 20 bytes are padded with
// 9 zero bytes (20 + 9 = 29).
TEST_F(PlatEFrames, ConfigurationSendsExactly29Bytes) {
    CRequest r('P');
    std::string longer(40, 'k');
    r.SetData(longer.data(), 40);
    EXPECT_EQ("P" + longer.substr(0, 29), CommandBodyOf(r));

    CRequest s('P');
    std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    s.SetData(twenty.data(), 20);
    EXPECT_EQ("P" + twenty + std::string(9, '\0'), CommandBodyOf(s));
}

TEST_F(PlatEFrames, QueryBodies) {
    struct Case {
        char letter;
        int32_t first, last;
        const char* body;
        bool multi;
    } cases[] = {
        {'D', 0, 10, "D0*10*", true}, {'F', 1, 2, "F1*2*", true},   {'G', 3, 4, "G3*4*", true},
        {'R', 5, 6, "R5*6*", true},   {'d', 7, 8, "d7*8*", true},   {'N', 1, 10, "N0*9*", true},
        {'L', -1, -1, "L", true},     {'S', -1, -1, "S", false},    {'V', -1, -1, "V", false},
        {'s', -1, -1, "s", false},
    };
    // Each Query row rebinds the same machine. For 'N', indexes 1 and 10 go out as "N0*9*", one
    // lower each, while the other letters send their indexes unchanged.
    for (const Case& c : cases) {
        CRequest r(c.letter);
        r.firstIndex = c.first;
        r.lastIndex = c.last;
        Bind(r);
        CPlat_E::Query(&e);
        EXPECT_EQ(c.body, Body()) << c.letter;
        EXPECT_EQ(c.multi, (r.flags & REQ_MULTI) != 0) << c.letter;
        EXPECT_EQ(CPlat_E::SendQuery, e.State()) << c.letter;
        EXPECT_EQ(40, r.tip);
        EXPECT_EQ(600u, e.replyTimeout);
    }
}

TEST_F(PlatEFrames, UnknownLettersFailBeforeAnythingIsSent) {
    CRequest cmd('q');
    Bind(cmd);
    EXPECT_EQ(BAD_COMMAND, CPlat_E::Command(&e));
    EXPECT_EQ(nullptr, e.State());
    EXPECT_EQ(-16, cmd.err);
    EXPECT_EQ(2, cmd.log);

    // A second machine is set up by hand because Bind only binds the fixture's `e`; 'A' is a valid
    // command letter but is refused here as a query.
    CPlat_E f;
    CRequest query('A');
    query.ClearRadio();
    f.req = &query;
    EXPECT_EQ(BAD_COMMAND, CPlat_E::Query(&f));
    EXPECT_EQ(2, query.log);
    EXPECT_EQ(nullptr, f.State());
}

TEST_F(PlatEFrames, CommandThatDoesNotFitIsNotSent) {
    // A currency text far beyond the transmit buffer (validation would refuse
    // it; the frame is refused here all the same rather than cut short).
    CRequest r('J');
    // 600 bytes is far beyond the transmit buffer, so Command must return BAD_DATA and leave no
    // state, rather than send a frame that is cut short.
    std::string big(600, '9');
    r.SetData(big.data(), 600);
    Bind(r);
    EXPECT_EQ(BAD_DATA, CPlat_E::Command(&e));
    EXPECT_EQ(nullptr, e.State());
    EXPECT_EQ(-19, r.err);
}

// ---------------------------------------------------------------------------
// Streamed data blocks

TEST_F(PlatEFrames, StreamedBlocksCarryTheirSequenceNumbers) {
    // BlockRequest hands out its listed blocks one per GetData call and records each index it was
    // asked for in `asked`. After the command, the blocks carry the sequence numbers 1, 2 and 3,
    // and the EOT carries 4.
    BlockRequest r('U');
    r.firstIndex = 0;
    r.lastIndex = 1;
    r.blocks = {"first", "second", "third"};
    CommandBodyOf(r);
    std::vector<std::string> bodies;
    std::vector<std::string> seqs;
    for (int i = 0; i < 3; ++i) {
        CPlat_E::DataBlock(&e);
        ASSERT_EQ(CPlat_E::SendData, e.State());
        bodies.push_back(Body());
        seqs.push_back(e.seq.Text());
        EXPECT_EQ(i < 2, (r.flags & REQ_MORE) != 0);
    }
    EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), bodies);
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), seqs);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), r.asked);
    Bytes d = Tx();
    // The buffer still holds the third block's frame: its lead byte, sequence 3, '*', then the
    // first letter of "third".
    EXPECT_EQ(B({0x02, '3', '*', 't'}), Bytes(d.begin(), d.begin() + 4));

    CPlat_E::Eot(&e);
    EXPECT_EQ(B({0x04, '4', '*', 0x03}), Bytes(e.TxData(), e.TxData() + 4));
}

TEST_F(PlatEFrames, NothingToSendGoesStraightToEotWithSequenceTwo) {
    BlockRequest r('I');
    CommandBodyOf(r);
    // With no blocks at all, DataBlock sends nothing, returns STATE_STOP and turns straight to
    // Eot, with no error set.
    EXPECT_EQ(STATE_STOP, CPlat_E::DataBlock(&e));
    EXPECT_EQ(CPlat_E::Eot, e.State());
    EXPECT_EQ(4, r.log);
    EXPECT_EQ(0, r.err);
    CPlat_E::Eot(&e);
    EXPECT_EQ(B({0x04, '2', '*', 0x03}), Bytes(e.TxData(), e.TxData() + 4));
}

TEST_F(PlatEFrames, BadStreamedBlocksFailWithBadDataAndStillEndWithEot) {
    struct Case {
        std::string block;
        int lastCode;
        int32_t log;
    } cases[] = {
        {"", 1, 3},                   // a last block that is empty
        {"", 0, 2},                   // a block that is empty, more to come
        {"x", -1, 5},                 // the producer's error
        {"x", 7, 5},                  // any other code
        {std::string(231, 'x'), 1, 3} // larger than a data frame holds
    };
    // Every faulty block ends in BAD_DATA with the machine in Eot, so even a failed data phase
    // still closes with an EOT frame.
    for (const Case& c : cases) {
        BlockRequest r('Q');
        r.blocks = {c.block};
        r.lastCode = c.lastCode;
        // Code 0 stands for an empty block with more to come, so a second block "y" is added to
        // make that case a block that is not the last.
        if (c.lastCode == 0)
            r.blocks.push_back("y");
        CommandBodyOf(r);
        EXPECT_EQ(BAD_DATA, CPlat_E::DataBlock(&e)) << c.block.size() << "/" << c.lastCode;
        EXPECT_EQ(CPlat_E::Eot, e.State());
        EXPECT_EQ(-19, r.err);
        EXPECT_EQ(c.log, r.log);
        EXPECT_EQ(BAD_DATA, e.Result());
    }
    // Exactly 230 bytes fit.
    BlockRequest ok('Q');
    // 230 bytes is accepted while 231 is refused above, which fixes the data frame's limit at 230.
    ok.blocks = {std::string(230, 'x')};
    CommandBodyOf(ok);
    EXPECT_EQ(SUCCESS, CPlat_E::DataBlock(&e));
    EXPECT_EQ(std::string(230, 'x'), Body());
}

// ---------------------------------------------------------------------------
// Keyboard map

namespace {
// Repeats the field n times, each followed by '*'; for example, Fields(3) gives "1*1*1*".
std::string Fields(int n, const std::string& field = "1") {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += field + "*";
    return s;
}
}  // namespace

TEST_F(PlatEFrames, KeyMapOf28FieldsThenOneEmptyBlock) {
    CRequest r('K');
    std::string map = Fields(28);
    r.SetData(map.data(), static_cast<int>(map.size()));
    EXPECT_EQ("K" + map, CommandBodyOf(r));
    EXPECT_TRUE(r.flags & REQ_MULTI);
    // All 28 fields go in the command, so the data phase sends a single empty block and clears
    // REQ_MORE.
    EXPECT_EQ((std::vector<std::string>{""}), DataBodies());
    EXPECT_FALSE(r.flags & REQ_MORE);
}

TEST_F(PlatEFrames, KeyMapBlocksEndAtFieldBoundaries) {
    CRequest r('O');
    // 28 short fields, then 40 fields of five digits, the last one without '*'.
    std::string rest = Fields(39, "12345") + "54321";
    std::string map = Fields(28) + rest;
    r.SetData(map.data(), static_cast<int>(map.size()));
    CommandBodyOf(r);
    std::vector<std::string> bodies = DataBodies();
    ASSERT_EQ(2u, bodies.size());
    // 38 fields × 6 bytes = 228; a 39th field would make 234, which is past 230, so the block ends
    // at the last whole field.
    EXPECT_EQ(228u, bodies[0].size());  // 38 fields of five digits
    EXPECT_EQ(Fields(38, "12345"), bodies[0]);
    // The last field, sent without '*', gains one in its block.
    EXPECT_EQ("12345*54321*", bodies[1]);
}

TEST_F(PlatEFrames, KeyMapFaults) {
    {
        CRequest r('K');  // a six-digit field among the first 28
        std::string map = "123456*" + Fields(27);
        r.SetData(map.data(), static_cast<int>(map.size()));
        Bind(r);
        EXPECT_EQ(BAD_DATA, CPlat_E::Command(&e));
        EXPECT_EQ(4, r.log);
    }
    {
        CRequest r('K');  // fewer than 28 fields
        std::string map = Fields(27);
        r.SetData(map.data(), static_cast<int>(map.size()));
        Bind(r);
        EXPECT_EQ(BAD_DATA, CPlat_E::Command(&e));
        EXPECT_EQ(3, r.log);
    }
    {
        CRequest r('K');  // no data at all
        Bind(r);
        // A key map with no data fails as BAD_PARAMETER, not BAD_DATA, and only the scan step is
        // reached.
        EXPECT_EQ(BAD_PARAMETER, CPlat_E::Command(&e));
        EXPECT_EQ(1, r.scanDone);
    }
    {
        CRequest r('K');  // a six-digit field in the data phase
        std::string map = Fields(28) + "1*123456*";
        r.SetData(map.data(), static_cast<int>(map.size()));
        CommandBodyOf(r);
        // A bad field beyond the first 28 is only found when DataBlock reaches it; the machine
        // still turns to Eot.
        EXPECT_EQ(BAD_DATA, CPlat_E::DataBlock(&e));
        EXPECT_EQ(8, r.log);
        EXPECT_EQ(CPlat_E::Eot, e.State());
    }
}

// ---------------------------------------------------------------------------
// Label and footer texts

TEST_F(PlatEFrames, TextEndings) {
    struct Case {
        std::string text;
        std::string sent;
    } cases[] = {
        {"@", "@"},
        {"abc", "abc\r@"},
        {"abc@xyz", "abc\r@"},
        {"abc\r@", "abc\r@"},
        {"@x", "\r@"},
        {"\r", "\r@"},
    };
    // Both text letters get the same ending rules: the text stops at its first '@', and "\r@" is
    // added unless "\r" is already last. For example, "abc@xyz" becomes "abc\r@", "@x" becomes
    // "\r@", and a lone "@" is kept as it is.
    for (char letter : {'r', 'e'}) {
        for (const Case& c : cases) {
            CRequest r(letter);
            r.SetData(c.text.data(), static_cast<int>(c.text.size()));
            CommandBodyOf(r);
            std::vector<std::string> bodies = DataBodies();
            ASSERT_EQ(1u, bodies.size()) << c.text;
            EXPECT_EQ(c.sent, bodies[0]) << letter << " " << c.text;
            EXPECT_FALSE(r.flags & REQ_MORE);
        }
    }
}

TEST_F(PlatEFrames, TextBlockSizes) {
    // Ten lines of 39 letters plus '\r' make 400 bytes, and only '@' is added, giving 175 + 175 +
    // 51 = 401. The 460 and 461 'x' texts gain "\r@", giving totals of 462 and 463.
    std::string line39(39, 'a');
    std::string footer;
    for (int i = 0; i < 10; ++i)
        footer += line39 + "\r";
    struct Case {
        char letter;
        std::string text;
        std::vector<size_t> sizes;
    } cases[] = {
        {'r', footer, {175, 175, 51}},
        {'e', std::string(460, 'x'), {230, 232}},
        {'e', std::string(461, 'x'), {230, 230, 3}},
    };
    for (const Case& c : cases) {
        CRequest r(c.letter);
        r.SetData(c.text.data(), static_cast<int>(c.text.size()));
        CommandBodyOf(r);
        std::vector<std::string> bodies = DataBodies();
        std::vector<size_t> sizes;
        std::string all;
        for (const std::string& b : bodies) {
            sizes.push_back(b.size());
            all += b;
        }
        EXPECT_EQ(c.sizes, sizes) << c.letter << c.text.size();
        EXPECT_EQ('@', all.back());
    }
}

TEST_F(PlatEFrames, TextLimits) {
    struct Case {
        char letter;
        std::string text;
        bool ok;
    } cases[] = {
        {'r', std::string(56, 'a') + "\r", true},
        {'r', std::string(57, 'a') + "\r", false},
        {'r', std::string(10, '\r'), true},
        {'r', std::string(11, '\r'), false},
        {'e', std::string(11, '\r'), true},
    };
    // 'r' takes a line of 56 letters but not 57, and 10 lines but not 11; 'e' accepts 11 lines.
    for (const Case& c : cases) {
        CRequest r(c.letter);
        r.SetData(c.text.data(), static_cast<int>(c.text.size()));
        CommandBodyOf(r);
        ResultCode got = SUCCESS;
        // The loop stops at the first result other than SUCCESS or at the last block, and runs at
        // most 20 rounds.
        for (int i = 0; i < 20 && got == SUCCESS; ++i) {
            got = CPlat_E::DataBlock(&e);
            if (!(r.flags & REQ_MORE))
                break;
        }
        EXPECT_EQ(c.ok ? SUCCESS : BAD_DATA, got) << c.letter << " " << c.text.size();
        EXPECT_EQ(c.ok ? 0 : -19, r.err);
    }
}

// ---------------------------------------------------------------------------
// File data as letters

TEST_F(PlatEFrames, FileBytesGoOutAsLetterPairs) {
    TempDir dir;
    // Each byte goes out as two letters, 'A' plus the high nibble and 'A' plus the low nibble, so
    // 115 bytes fill exactly 230 letters, one whole block. Byte 0x3C gives 'A' + 3 and 'A' + 12,
    // which is "DM".
    std::string bytes(115, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 37);
    bytes[0] = 0x3C;
    dir.Write("blob.bin", bytes);
    dir.Write("empty.bin", "");

    CRequest r('H');
    std::snprintf(r.filePath, REQ_FILE_PATH_SIZE, "%s", dir.File("blob.bin").c_str());
    EXPECT_EQ("H", CommandBodyOf(r));
    ASSERT_NE(nullptr, e.file);
    std::vector<std::string> bodies = DataBodies();
    ASSERT_EQ(2u, bodies.size());
    EXPECT_EQ(230u, bodies[0].size());
    EXPECT_EQ("DM", bodies[0].substr(0, 2));
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(bytes[i]);
        ASSERT_EQ('A' + (b >> 4), bodies[0][2 * i]);
        ASSERT_EQ('A' + (b & 15), bodies[0][2 * i + 1]);
    }
    // After the file's last full block, one empty block follows, and the file is closed.
    EXPECT_EQ("", bodies[1]);
    EXPECT_EQ(nullptr, e.file);  // closed at its end

    CRequest empty('Y');
    std::snprintf(empty.filePath, REQ_FILE_PATH_SIZE, "%s", dir.File("empty.bin").c_str());
    CommandBodyOf(empty);
    EXPECT_EQ((std::vector<std::string>{""}), DataBodies());

    CRequest indexed('f');
    indexed.firstIndex = 34;
    std::snprintf(indexed.filePath, REQ_FILE_PATH_SIZE, "%s", dir.File("empty.bin").c_str());
    // 'f' puts its index in the body, as "f34*", and opens its file as well.
    EXPECT_EQ("f34*", CommandBodyOf(indexed));
    // The data phase never ran for this request, so its file is still open and must be closed
    // here.
    e.CloseFile();
}

TEST_F(PlatEFrames, FileCommandsWithoutTheirFile) {
    TempDir dir;
    dir.Write("x.bin", "x");
    struct Case {
        char letter;
        int32_t first;
        std::string path;
    } cases[] = {
        {'H', -1, ""},
        {'Y', -1, dir.File("missing.bin")},
        {'f', 35, dir.File("x.bin")},
        {'f', 0, dir.File("x.bin")},
    };
    // An empty path and a missing file are refused. The 'f' rows use a file that exists, with
    // indexes 35 and 0, and both are refused, while 34 was accepted above.
    for (const Case& c : cases) {
        CRequest r(c.letter);
        r.firstIndex = c.first;
        std::snprintf(r.filePath, REQ_FILE_PATH_SIZE, "%s", c.path.c_str());
        Bind(r);
        e.seq.Value(1, 0);
        EXPECT_EQ(BAD_PARAMETER, CPlat_E::Command(&e)) << c.letter;
        // A failed Command leaves no file open.
        EXPECT_EQ(nullptr, e.file);
        // Nothing of the body was appended: the frame ends with "0*".
        EXPECT_EQ('*', e.TxData()[e.TxLength() - 1]) << c.letter;
    }
}
