// Where an awaited answer ends, as the platforms' receivers read it: byte by
// byte, from noise before it to its last byte, for the answers of platform E
// (framed, with a sequence number) and of platform D (lone control bytes and
// reply blocks).
#include <gtest/gtest.h>

#include <string>

#include "protocol/CAnswerScan.h"
#include "protocol/ControlBytes.h"

namespace {

constexpr AnswerLeads kFramedAckOrNak{{{ACK, AnswerForm::Framed}, {NAK, AnswerForm::Framed}}, 2};
constexpr AnswerLeads kFramedBlockOrNak{{{STX, AnswerForm::FramedData}, {NAK, AnswerForm::Framed}}, 2};
constexpr AnswerLeads kFramedBlocksOrNak{
    {{STX, AnswerForm::FramedData}, {EOT, AnswerForm::Framed}, {NAK, AnswerForm::Framed}}, 3};
constexpr AnswerLeads kLoneAckOrNak{{{ACK, AnswerForm::Alone}, {NAK, AnswerForm::Alone}}, 2};
constexpr AnswerLeads kBlockEotOrNak{{{STX, AnswerForm::Block}, {EOT, AnswerForm::Alone}, {NAK, AnswerForm::Alone}},
                                     3};

std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

// A platform E frame: lead, sequence text, '*', data, ETX, two check bytes
// (of any value: the receiver does not look at them) and the last byte.
std::string FrameE(uint8_t lead, const std::string& seq, const std::string& data = "", bool last = true) {
    std::string f = std::string(1, static_cast<char>(lead)) + seq + "*" + data + static_cast<char>(ETX) + "\x5a\xa5";
    return last ? f + '\0' : f;
}

// A platform D reply block: STX, data, ETX, two check bytes, the last byte.
std::string BlockD(const std::string& data, bool last = true) {
    std::string b = std::string(1, static_cast<char>(STX)) + data + static_cast<char>(ETX) + "\x5a\xa5";
    return last ? b + 'x' : b;
}

}  // namespace

TEST(AnswerScan, AnAnswerEndsWithItsLastByteAsTheReceiverReadsIt) {
    const int kNone = -1;
    const struct {
        const char* name;
        AnswerLeads leads;
        int32_t seq;  // the sequence number of the frame answered (-1: none)
        std::string bytes;
        int end;  // the index of the answer's last byte, or kNone
    } cases[] = {
        // Platform E.
        {"an ACK frame", kFramedAckOrNak, 3, FrameE(ACK, "3"), 6},
        {"a NAK frame", kFramedAckOrNak, 3, FrameE(NAK, "3"), 6},
        {"leading zeros in the sequence number", kFramedAckOrNak, 3, FrameE(ACK, "0003"), 9},
        {"noise before the lead byte", kFramedAckOrNak, 3, "z\x11*9" + FrameE(ACK, "3"), 10},
        {"the answer to another frame, then the answer", kFramedAckOrNak, 3, FrameE(ACK, "2") + FrameE(ACK, "3"), 13},
        {"an ACK frame with data before its ETX", kFramedAckOrNak, 3, FrameE(ACK, "3", "x"), kNone},
        {"an ACK frame with data, then one without", kFramedAckOrNak, 3, FrameE(ACK, "3", "x") + FrameE(ACK, "3"),
         14},
        {"a frame without its last byte", kFramedAckOrNak, 3, FrameE(ACK, "3", "", false), kNone},
        {"a reply block whose data holds control bytes", kFramedBlockOrNak, 5, FrameE(STX, "5", "D1*\x06\x15"), 11},
        {"an EOT where only a block or a NAK is taken", kFramedBlockOrNak, 5, FrameE(EOT, "5"), kNone},
        {"the EOT after the blocks of a query", kFramedBlocksOrNak, 5, FrameE(EOT, "5"), 6},
        // Platform D.
        {"a lone ACK", kLoneAckOrNak, -1, Bytes({ACK}), 0},
        {"noise, then a lone NAK", kLoneAckOrNak, -1, Bytes({'a', EOT, STX, NAK}), 3},
        {"a reply block", kBlockEotOrNak, -1, BlockD("R1*x"), 8},
        {"a reply block holding control bytes", kBlockEotOrNak, -1, BlockD(Bytes({ACK, EOT, NAK})), 7},
        {"a reply block without its last byte", kBlockEotOrNak, -1, BlockD("R1", false), kNone},
        {"the EOT after the last block", kBlockEotOrNak, -1, Bytes({'?', EOT}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CNumber seq;
        seq.Format(6, 0, 0, 0);
        seq.Value(1, c.seq);
        CAnswerScan scan;
        EXPECT_FALSE(scan.Awaited());
        if (c.seq >= 0)
            scan.Await(c.leads, &seq);
        else
            scan.Await(c.leads);
        EXPECT_TRUE(scan.Awaited());
        int end = kNone;
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            if (scan.Take(static_cast<uint8_t>(c.bytes[i]))) {
                EXPECT_EQ(kNone, end) << "a second end at " << i;
                end = static_cast<int>(i);
            }
        }
        EXPECT_EQ(c.end, end);
        // Once it has ended, nothing more is awaited: the bytes that follow
        // end nothing.
        EXPECT_EQ(c.end == kNone, scan.Awaited());
        if (c.end != kNone) {
            for (char b : c.bytes)
                EXPECT_FALSE(scan.Take(static_cast<uint8_t>(b)));
        }
    }
}
