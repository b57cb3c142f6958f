/*
 * Tests the transmit side of CMachine through a minimal subclass whose overrides are successful
 * no-ops, so only base-class behaviour runs. Frames are built byte by byte under running sum and
 * xor checks, with a radio preamble placed ahead of them. Other tests cover buffer capacity,
 * string and repeat writes, result recording and code names. BuildChecked is the shared sequence:
 * reset, both checks on, covered bytes, checks off, the two check bytes, then a final 0.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocol/CMachine.h"
#include "run/CRequest.h"

namespace {

class BareMachine : public CMachine {
public:
    BareMachine() : CMachine(PLAT_E) {}
    ResultCode Prepare(CRequest*) override { return SUCCESS; }
    ResultCode Execute(CRequest*) override { return SUCCESS; }
    int MaxPayload() override { return 230; }
    // Exposes the protected capacity so the limit test can pin it at 512.
    uint32_t Cap() const { return txCap; }
};

// Starts at TxData, so for a radio request the copy includes the 12 preamble bytes.
std::vector<uint8_t> Frame(const CMachine& m) {
    return std::vector<uint8_t>(m.TxData(), m.TxData() + m.TxLength());
}

// Lead byte to ETX under both checks, then the check bytes and the final 0.
void BuildChecked(CMachine& m, const std::vector<uint8_t>& covered) {
    m.TxReset();
    m.SumOn();
    m.XorOn();
    for (uint8_t b : covered)
        m.PutByte(b);
    // Checks are switched off before the check bytes are written, so those bytes do not fold into
    // the values they carry.
    m.SumOff();
    m.XorOff();
    m.PutByte(m.GetBcc());
    m.PutByte(m.GetXor());
    m.PutLastByte(0);
}

}  // namespace

TEST(MachineBase, CheckBytesOfTheWorkedExample) {
    BareMachine m;
    // The byte sum is 0x168, and 0x98 is 0x100 minus its low byte 0x68. The xor is 0x40, because
    // the five 0x30 bytes reduce to one.
    std::vector<uint8_t> covered = {0x01, 0x30, 0x30, 0x30, 0x30, 0x30, 0x31, 0x02, 0x41, 0x03};
    BuildChecked(m, covered);
    EXPECT_EQ(0x98, m.GetBcc());
    EXPECT_EQ(0x40, m.GetXor());
    std::vector<uint8_t> expect = covered;
    expect.insert(expect.end(), {0x98, 0x40, 0x00});
    EXPECT_EQ(expect, Frame(m));
}

TEST(MachineBase, PreambleLeadsTheFrameAndStaysOutsideTheChecks) {
    CRequest radio('A');  // radio is the default
    CRequest wired('A');
    wired.ClearRadio();
    std::vector<uint8_t> covered = {0x02, 0x31, 0x2A, 0x41, 0x03};

    BareMachine a, b;
    a.req = &radio;
    b.req = &wired;
    BuildChecked(a, covered);
    BuildChecked(b, covered);
    // A radio request places ten 0x55 and two 0xFF bytes ahead of the checked frame, and TxStart
    // reports that offset.
    EXPECT_EQ(12, a.TxStart());
    EXPECT_EQ(0, b.TxStart());
    std::vector<uint8_t> fa = Frame(a), fb = Frame(b);
    ASSERT_EQ(fb.size() + 12, fa.size());
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(0x55, fa[i]);
    EXPECT_EQ(0xFF, fa[10]);
    EXPECT_EQ(0xFF, fa[11]);
    EXPECT_EQ(fb, std::vector<uint8_t>(fa.begin() + 12, fa.end()));

    // No request, or too little room: no preamble.
    BareMachine none;
    uint8_t buf[12];
    // PutPreamble writes nothing and returns 0 without a request, with under 12 bytes of room, or
    // with no buffer.
    EXPECT_EQ(0, none.PutPreamble(buf, 12));
    EXPECT_EQ(0, a.PutPreamble(buf, 11));
    EXPECT_EQ(0, a.PutPreamble(nullptr, 12));
    EXPECT_EQ(12, a.PutPreamble(buf, 12));
}

TEST(MachineBase, TransmitBufferLimits) {
    BareMachine m;
    m.TxReset();
    ASSERT_EQ(512u, m.Cap());
    // The 512th put stores its byte but returns BUFFER_FULL while the frame still fits. One more
    // gives BAD_MEMORY and clears FrameFits until TxReset.
    for (int i = 0; i < 511; ++i)
        ASSERT_EQ(SUCCESS, m.PutByte('x'));
    EXPECT_EQ(1, m.FrameFits());
    EXPECT_EQ(BUFFER_FULL, m.PutByte('y'));
    EXPECT_EQ(1, m.FrameFits());
    EXPECT_EQ(BAD_MEMORY, m.PutByte('z'));
    EXPECT_EQ(0, m.FrameFits());
    EXPECT_EQ(512u, m.TxLength());
    EXPECT_EQ('y', m.TxData()[511]);
    m.TxReset();
    EXPECT_EQ(1, m.FrameFits());
}

TEST(MachineBase, PutStringAndPutRepeat) {
    BareMachine m;
    m.TxReset();
    // A count of 0 takes the length from the text, so an empty text is refused. None of these
    // three calls writes a byte.
    EXPECT_EQ(CANT_EXECUTE, m.PutString("", 0));
    EXPECT_EQ(BAD_PARAMETER, m.PutString(nullptr, 3));
    EXPECT_EQ(BAD_PARAMETER, m.PutRepeat('a', 0));
    EXPECT_EQ(0u, m.TxLength());
    EXPECT_EQ(SUCCESS, m.PutString("ab\0cd", 5));  // an explicit count includes NULs
    EXPECT_EQ(5u, m.TxLength());
    EXPECT_EQ(SUCCESS, m.PutRepeat(' ', 3));
    EXPECT_EQ(8u, m.TxLength());

    // A 5-byte text with 3 bytes of room, then with exactly 5.
    m.TxReset();
    // With 3 bytes left, a 5-byte text fills the buffer, fails and clears FrameFits. With exactly
    // 5 left it reports BUFFER_FULL but still fits.
    m.PutRepeat('x', 509);
    EXPECT_EQ(CANT_EXECUTE, m.PutString("hello", 0));
    EXPECT_EQ(512u, m.TxLength());
    EXPECT_EQ(0, m.FrameFits());
    m.TxReset();
    m.PutRepeat('x', 507);
    EXPECT_EQ(BUFFER_FULL, m.PutString("hello", 0));
    EXPECT_EQ(1, m.FrameFits());
}

TEST(MachineBase, SetResultStoresNameAndFirstFailure) {
    CRequest r('A');
    BareMachine m;
    m.req = &r;
    // SetResult returns the code and records its name. Only the first failure is written into the
    // request's err.
    EXPECT_EQ(BAD_CON, m.SetResult(-2));
    EXPECT_STREQ("BAD_CON", m.ResultName());
    EXPECT_EQ(-2, r.err);
    m.SetResult(9);
    EXPECT_STREQ("UNDEFINED", m.ResultName());
    EXPECT_EQ(-2, r.err);  // the first failure stays

    CRequest r2('A');
    m.req = &r2;
    m.SetResult(9);
    EXPECT_EQ(9, r2.err);
    m.SetResult(SUCCESS);
    EXPECT_STREQ("SUCCESS", m.ResultName());
}

TEST(MachineBase, ResultCodeNames) {
    struct Case {
        int code;
        const char* name;
    } cases[] = {{0, "SUCCESS"},        {1, "STATE_WAIT"},     {6, "STATE_STOP"},   {8, "CANT_EXECUTE"},
                 {-1, "BAD_REQUEST"},   {-7, "BAD_CHANNEL"},   {-14, "BAD_STATE"},  {-17, "BAD_SEND"},
                 {-19, "BAD_DATA"},     {-21, "BAD_PLATFORM"}, {-22, "UNDEFINED"},  {9, "UNDEFINED"},
                 {235, "UNDEFINED"}};
    // Codes without a name, such as -22, 9 and 235, all map to "UNDEFINED".
    for (const Case& c : cases)
        EXPECT_STREQ(c.name, ResultCodeName(c.code)) << c.code;
}
