// Whole platform E runs against the simulated scale over real links, with
// the clock injected so that time-outs and retries take no real time.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "OwnedSignals.h"
#include "LoopbackPort.h"
#include "SimRunFixture.h"
#include "TempDir.h"
#include "TestRequests.h"
#include "links/CConnectLine.h"
#include "platform/pinterrupt.h"
#include "protocol/CPlat_E.h"
#include "protocol/ControlBytes.h"
#include "run/CRequest.h"

namespace {

constexpr int kComNumber = 7;
const char* const kUsbSerial = "SIMSCALE7";

class PlatERun : public SimRunFixture {
protected:
    PlatERun() : SimRunFixture(SimPlatform::E, kComNumber, kUsbSerial) {}
    void Use(CRequest& r) {
        r.scaleId = 123;
        Point(r);
    }
    CPlat_E* Machine(CRequest& r) { return static_cast<CPlat_E*>(r.machine); }
    std::vector<int64_t> Seqs(uint8_t lead) {
        std::vector<int64_t> out;
        for (const SimFrame& f : sim.Frames())
            if (f.lead == lead)
                out.push_back(f.seq);
        return out;
    }
};

}  // namespace

TEST_P(PlatERun, CommandWithoutDataIsAcknowledged) {
    CRequest r('A');
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ(0, r.err);
    EXPECT_STREQ("SUCCESS", r.machine->ResultName());
    std::vector<SimFrame> frames = sim.Frames();
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(SOH, frames[0].lead);
    EXPECT_EQ("000123", frames[0].id);
    EXPECT_EQ(0, frames[0].seq);
    EXPECT_EQ("A", frames[0].body);
    EXPECT_TRUE(frames[0].preamble);
    EXPECT_TRUE(frames[0].checksOk);
    EXPECT_EQ(nullptr, r.machine->Link());  // released after the run
}

TEST_P(PlatERun, WithoutRadioNoPreamble) {
    CRequest r('E');
    r.ClearRadio();
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    ASSERT_EQ(1u, sim.FrameCount());
    EXPECT_FALSE(sim.Frames()[0].preamble);
}

TEST_P(PlatERun, StreamedLoadSendsNumberedBlocksThenEot) {
    BlockRequest r('U');
    r.firstIndex = 0;
    r.lastIndex = 120;
    r.blocks = {"0001;first", "0002;second", "0003;third"};
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ(r.blocks, sim.DataBlocks());
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), r.asked);
    EXPECT_EQ((std::vector<int64_t>{0}), Seqs(SOH));
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), Seqs(STX));
    EXPECT_EQ((std::vector<int64_t>{4}), Seqs(EOT));
    EXPECT_EQ("U0*120*", sim.Frames()[0].body);
}

TEST_P(PlatERun, LoadWithNothingToSendEndsWithEotTwo) {
    BlockRequest r('I');
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_TRUE(sim.DataBlocks().empty());
    EXPECT_EQ((std::vector<int64_t>{2}), Seqs(EOT));
}

TEST_P(PlatERun, DataFailureStillSendsEotAndFailsTheRun) {
    BlockRequest r('Q');
    r.blocks = {"good", "bad"};
    r.lastCode = -1;
    Use(r);
    EXPECT_EQ(BAD_DATA, r.Execute());
    EXPECT_EQ(-19, r.err);
    EXPECT_EQ((std::vector<std::string>{"good"}), sim.DataBlocks());
    EXPECT_EQ((std::vector<int64_t>{1}), Seqs(STX));
    EXPECT_EQ((std::vector<int64_t>{3}), Seqs(EOT));
}

TEST_P(PlatERun, OversizedBlockIsNeverSent) {
    BlockRequest r('U');
    r.firstIndex = 0;
    r.lastIndex = 1;
    r.blocks = {"fits", std::string(400, 'x')};
    Use(r);
    EXPECT_EQ(BAD_DATA, r.Execute());
    EXPECT_EQ((std::vector<std::string>{"fits"}), sim.DataBlocks());
    EXPECT_EQ((std::vector<int64_t>{3}), Seqs(EOT));
}

TEST_P(PlatERun, MultiBlockQueryHandsEveryBlockOnInOrder) {
    ReplyRequest r('D');
    r.firstIndex = 0;
    r.lastIndex = 9;
    sim.SetReply('D', {"block zero", "block one", "block two"});
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    std::vector<std::pair<int32_t, std::string>> expect = {{0, "block zero"}, {1, "block one"}, {2, "block two"}};
    EXPECT_EQ(expect, r.replies);
    // The host's last ACK gets no answer: the run may end before the scale
    // has read it.
    EXPECT_TRUE(sim.WaitFrames(5, 20000));
    // The host's ACKs: one per block and one for the scale's EOT.
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4}), Seqs(ACK));
    EXPECT_EQ("D0*9*", sim.Frames()[0].body);
}

TEST_P(PlatERun, SingleBlockQueryAndStatusPollSendNoAck) {
    {
        ReplyRequest r('V');
        sim.SetReply('V', {"VERSAO 1.02"});
        Use(r);
        EXPECT_EQ(SUCCESS, r.Execute());
        EXPECT_EQ((std::vector<std::pair<int32_t, std::string>>{{0, "VERSAO 1.02"}}), r.replies);
    }
    {
        ReplyRequest r(CMD_ENQ);
        sim.SetStatus("STATUS 42");
        Use(r);
        EXPECT_EQ(SUCCESS, r.Execute());
        EXPECT_EQ((std::vector<std::pair<int32_t, std::string>>{{0, "STATUS 42"}}), r.replies);
    }
    EXPECT_EQ(0, sim.CountFrames(ACK));
    EXPECT_EQ(1, sim.CountFrames(ENQ));
}

TEST_P(PlatERun, EmptyReplyBlockIsHandedOnAsWell) {
    ReplyRequest r('S');
    sim.SetReply('S', {""});
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ((std::vector<std::pair<int32_t, std::string>>{{0, ""}}), r.replies);
}

TEST_P(PlatERun, AnswersAreTakenWhateverTheirCheckBytesAndLeadingZeros) {
    struct Case {
        std::string prefix;
        bool badChecks;
    } cases[] = {{"0", false}, {"+", false}, {"-00", false}, {"", true}};
    for (const Case& c : cases) {
        sim.ClearFrames();
        SimFaults f;
        f.seqPrefix = c.prefix;
        f.badChecks = c.badChecks;
        sim.SetFaults(f);
        ReplyRequest r('D');
        r.firstIndex = 1;
        r.lastIndex = 2;
        sim.SetReply('D', {"a", "b"});
        Use(r);
        EXPECT_EQ(SUCCESS, r.Execute()) << c.prefix;
        EXPECT_EQ(2u, r.replies.size()) << c.prefix;
        EXPECT_EQ(1, sim.CountFrames(SOH)) << c.prefix;  // nothing was sent again
        EXPECT_EQ(0, r.tmo);
    }
}

TEST_P(PlatERun, EveryNakCostsATry) {
    struct Case {
        int naks;
        ResultCode result;
    } cases[] = {{19, SUCCESS}, {20, BAD_SEND}};
    for (const Case& c : cases) {
        sim.ClearFrames();
        SimFaults f;
        f.nakFirst = c.naks;
        sim.SetFaults(f);
        CRequest r('A');
        Use(r);
        EXPECT_EQ(c.result, r.Execute()) << c.naks;
        EXPECT_EQ(20, sim.CountFrames(SOH)) << c.naks;
    }
}

TEST_P(PlatERun, NakedFramesAreSentAgain) {
    BlockRequest r('C');
    r.firstIndex = 1;
    r.lastIndex = 2;
    r.blocks = {"one"};
    SimFaults f;
    f.nakFirst = 3;
    sim.SetFaults(f);
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ(4, sim.CountFrames(SOH));
    EXPECT_EQ(1, sim.CountFrames(STX));
    EXPECT_EQ(0, r.tmo);  // no time-out was needed
}

TEST_P(PlatERun, SilenceUsesUpTheTries) {
    struct Case {
        char letter;
        int sent;
    } cases[] = {{'A', 20}, {'M', 2}};
    for (const Case& c : cases) {
        sim.ClearFrames();
        SimFaults f;
        f.silentAll = true;
        sim.SetFaults(f);
        CRequest r(c.letter);
        Use(r);
        EXPECT_EQ(BAD_SEND, r.Execute()) << c.letter;
        EXPECT_EQ(c.sent, sim.CountFrames(SOH)) << c.letter;
        EXPECT_EQ(-17, r.err);
        EXPECT_EQ(2, r.log);
        EXPECT_EQ(5, r.stp);
        EXPECT_EQ(6, r.tmo);
        theConnectLine.ReleaseAll();
    }
}

TEST_P(PlatERun, SilenceInTheDataPhase) {
    // Twice silent on the second data block: it goes out three times.
    BlockRequest r('U');
    r.firstIndex = 0;
    r.lastIndex = 0;
    r.blocks = {"a", "b"};
    SimFaults f;
    f.faultFrom = 3;
    f.silentFirst = 2;
    sim.SetFaults(f);
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ((std::vector<int64_t>{1, 2, 2, 2}), Seqs(STX));
    EXPECT_EQ(6, r.tmo);

    // Silent for good: the block's tries run out and the run ends there.
    sim.ClearFrames();
    theConnectLine.ReleaseAll();
    BlockRequest s('U');
    s.firstIndex = 0;
    s.lastIndex = 0;
    s.blocks = {"a", "b"};
    f.silentFirst = 0;
    f.silentAll = true;
    sim.SetFaults(f);
    Use(s);
    EXPECT_EQ(BAD_SEND, s.Execute());
    EXPECT_EQ(21, sim.CountFrames(STX));
    EXPECT_EQ(0, sim.CountFrames(EOT));
    EXPECT_EQ(9, s.stp);
    EXPECT_EQ(-17, s.err);
}

// An interrupt fails the request under way as one whose tries ran out; a
// request that must be done whole runs through all of its tries. The clock is
// injected, so the waits do not block: the run looks at the interrupt
// between its steps.
TEST_P(PlatERun, InterruptEndsTheRunAsIfItsTriesRanOut) {
    // The interrupt comes while the second block is made.
    struct InterruptedLoad : BlockRequest {
        InterruptedLoad() : BlockRequest('U') {}
        int GetData(int32_t block) override {
            if (asked.size() == 1)
                SendToSelf(SIGINT);
            return BlockRequest::GetData(block);
        }
    } load;
    load.firstIndex = 0;
    load.lastIndex = 0;
    load.blocks = {"a", "b", "c"};
    InterruptedInProcess inProcess;
    plat::InterruptScope interrupts;
    Use(load);
    EXPECT_EQ(BAD_SEND, load.Execute());
    EXPECT_EQ(SIGINT, plat::InterruptPending());
    EXPECT_EQ((std::vector<std::string>{"a"}), sim.DataBlocks());
    EXPECT_EQ(0, sim.CountFrames(EOT));
    EXPECT_EQ(-17, load.err);
    EXPECT_EQ(2, load.log);
    EXPECT_EQ(load.stp, load.tmo);

    plat::InterruptShield whole;
    SimFaults silent;
    silent.silentAll = true;
    sim.SetFaults(silent);
    CRequest leave('M');
    Use(leave);
    EXPECT_EQ(BAD_SEND, leave.Execute());
    EXPECT_EQ(2, sim.CountFrames(SOH, 'M'));
    EXPECT_EQ(5, leave.stp);
    EXPECT_EQ(SIGINT, plat::InterruptTaken());
}

// A request that an interrupt cuts short while the scale's answer is on its
// way leaves that answer owed on the link, which an 'E' run keeps open. The
// next frame on it, an 'M' that no interrupt cuts, goes out as soon as the
// answer has come whole (an ACK, a reply block, the status block), not once
// the line has then stayed quiet for a reply's byte time-out; an answer with
// another sequence number is no end of it, and the wait goes on until the
// line has stayed quiet after it. A cut that comes part-way through the
// answer owes its rest, which ends with the answer's last byte (not over
// TCP, whose link delivers no last byte that comes on its own); where that
// never comes, the line's quiet time runs from the bytes that the cut
// request read.
TEST_P(PlatERun, AnAnswerOwedAfterAnInterruptIsOverOnceItHasComeWhole) {
    SimFaults otherSequence;
    otherSequence.faultFrom = 3;  // the first data block, after the 'E' and the command
    otherSequence.wrongSeqFirst = 1;
    SimFaults noLastByte;
    noLastByte.dropTrail = true;
    SimFaults headOnly;
    headOnly.faultFrom = 3;
    headOnly.headOnlyFirst = 1;
    std::vector<CutCase> cases = {
        {"a data block's ACK", 'U', STX, 0, SimFaults(), OwedEnd::Whole},
        {"a reply block", 'V', SOH, 'V', SimFaults(), OwedEnd::Whole},
        {"the status block", CMD_ENQ, ENQ, 0, SimFaults(), OwedEnd::Whole},
        {"an ACK with another sequence number", 'U', STX, 0, otherSequence, OwedEnd::QuietAfter},
        {"a status block without its last byte, cut before it", CMD_ENQ, ENQ, 0, noLastByte,
         OwedEnd::QuietSinceCut, 27},
        // Over TCP the link holds the head back until its tail comes: the
        // cut comes while the machine waits for the ACK, and the head comes
        // after it; the quiet time runs from the head all the same.
        {"a data block's ACK without its last two bytes", 'U', STX, 0, headOnly, OwedEnd::QuietSinceCut,
         OnTcp() ? 6 : 26}};
    if (!OnTcp()) {
        SimFaults lastByteLate;
        lastByteLate.lastByteLateMs = 50;
        cases.push_back(
            {"the status block, cut before its last byte", CMD_ENQ, ENQ, 0, lastByteLate, OwedEnd::Whole, 27});
    }
    ExpectLeavesOnceTheOwedAnswerCame(cases, OnTcp() ? 900 : 300, [this](CRequest& r) { Use(r); });
}

TEST_P(PlatERun, WrongSequenceNumberIsDropped) {
    CRequest r('A');
    SimFaults f;
    f.wrongSeqFirst = 1;
    sim.SetFaults(f);
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ(2, sim.CountFrames(SOH));
    EXPECT_EQ(6, r.tmo);  // the dropped answer left the wait to time out
}

TEST_P(PlatERun, AckWithDataIsDropped) {
    CRequest r('A');
    SimFaults f;
    f.dataInAckFirst = 1;
    sim.SetFaults(f);
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ(2, sim.CountFrames(SOH));
}

TEST_P(PlatERun, NoiseBeforeAnAnswerIsIgnored) {
    ReplyRequest r('V');
    SimFaults f;
    f.noise = std::string("\x11zz\x7f*9", 6);
    sim.SetFaults(f);
    sim.SetReply('V', {"V2"});
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ(1, sim.CountFrames(SOH));
    EXPECT_EQ((std::vector<std::pair<int32_t, std::string>>{{0, "V2"}}), r.replies);
}

TEST_P(PlatERun, MissingTrailingByteDelaysButDelivers) {
    ReplyRequest r('V');
    SimFaults f;
    f.dropTrail = true;
    sim.SetFaults(f);
    sim.SetReply('V', {"V1"});
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ(1, sim.CountFrames(SOH));
    EXPECT_EQ(27, r.tmo);
    EXPECT_EQ((std::vector<std::pair<int32_t, std::string>>{{0, "V1"}}), r.replies);
}

TEST_P(PlatERun, SlowAnswers) {
    // Within the answer time: one try. Beyond it: the frame goes out again and
    // the late answer to the first try completes the run.
    uint32_t reply = OnTcp() ? 1800 : 600;
    struct Case {
        uint32_t delay;
        int sent;
    } cases[] = {{reply - 100, 1}, {reply + 200, 2}};
    for (const Case& c : cases) {
        sim.ClearFrames();
        SimFaults f;
        f.replyDelayMs = c.delay;
        sim.SetFaults(f);
        CRequest r('A');
        Use(r);
        EXPECT_EQ(SUCCESS, r.Execute()) << c.delay;
        // The answer to the first try may end the run before the scale has
        // read the second.
        EXPECT_TRUE(sim.WaitFrames(c.sent, 20000));
        EXPECT_EQ(c.sent, sim.CountFrames(SOH)) << c.delay;
    }
}

TEST_P(PlatERun, TimeOutsAreTripledOnTcp) {
    CRequest r('V');
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ(OnTcp() ? 900 : 300, Machine(r)->baseTimeout);
    EXPECT_EQ(OnTcp() ? 1800u : 600u, Machine(r)->replyTimeout);

    CRequest z('Z');
    z.firstIndex = 0;
    z.lastIndex = 1;
    Use(z);
    EXPECT_EQ(SUCCESS, z.Execute());
    EXPECT_EQ(8000u, Machine(z)->replyTimeout);
}

TEST_P(PlatERun, EnterKeepsTheLinkAndLeaveReleasesItTwice) {
    CRequest enter('E');
    Use(enter);
    EXPECT_EQ(SUCCESS, enter.Execute());
    EXPECT_EQ(1, theConnectLine.List().Count());
    uint32_t largest, smallest, total;
    enter.GetTxStats(largest, smallest, total);
    EXPECT_GT(total, 0u);  // the link is still attached
    enter.ReleaseMachine();
    enter.GetTxStats(largest, smallest, total);
    EXPECT_EQ(0u, total);

    CRequest leave('M');
    Use(leave);
    EXPECT_EQ(SUCCESS, leave.Execute());
    EXPECT_EQ(0, theConnectLine.List().Count());
    leave.GetTxStats(largest, smallest, total);
    EXPECT_EQ(0u, total);
    EXPECT_EQ(1, sim.Connections());  // the 'M' run reused the 'E' run's link
}

TEST_P(PlatERun, NoFirstStateFailsWithBadState) {
    CRequest r('A');
    Use(r);
    CPlat_E m;
    m.req = &r;
    EXPECT_EQ(BAD_STATE, m.Run(&r));
    EXPECT_EQ(BAD_STATE, m.Result());
    EXPECT_STREQ("BAD_STATE", m.ResultName());
    EXPECT_EQ(-14, r.err);
    EXPECT_EQ(0, theConnectLine.List().Count());  // attached, then released
}

TEST_P(PlatERun, FileIsClosedWhenTheRunEndsEarly) {
    TempDir dir;
    dir.Write("blob.bin", std::string(500, 'z'));
    CRequest r('H');
    std::snprintf(r.filePath, REQ_FILE_PATH_SIZE, "%s", dir.File("blob.bin").c_str());
    // The command is answered; the scale falls silent at the first data block.
    SimFaults f;
    f.faultFrom = 2;
    f.silentAll = true;
    sim.SetFaults(f);
    Use(r);
    EXPECT_EQ(BAD_SEND, r.Execute());
    EXPECT_EQ(20, sim.CountFrames(STX));
    EXPECT_EQ(nullptr, r.machine->file);
}

TEST_P(PlatERun, FileDataRunsToItsEnd) {
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 300; ++i)
        bytes += static_cast<char>(i);
    dir.Write("blob.bin", bytes);
    CRequest r('Y');
    std::snprintf(r.filePath, REQ_FILE_PATH_SIZE, "%s", dir.File("blob.bin").c_str());
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    std::string decoded;
    for (const std::string& block : sim.DataBlocks())
        for (size_t i = 0; i + 1 < block.size(); i += 2)
            decoded += static_cast<char>(((block[i] - 'A') << 4) | (block[i + 1] - 'A'));
    EXPECT_EQ(bytes, decoded);
    EXPECT_EQ(3u, sim.DataBlocks().size());  // 115 + 115 + 70 bytes
}

TEST_P(PlatERun, NoLinkFailsWithBadCon) {
    CRequest r('A');
    Use(r);
    // Nothing at the other end: a free port, a COM number that leads
    // nowhere, an adapter that is not there.
    if (OnTcp())
        r.SetPort(UnusedLoopbackPort());
    else if (GetParam() == Transport::Pty)
        r.SetComNumber(kComNumber + 1);
    else
        ASSERT_TRUE(r.SetUsbAddress("NOSUCHADAPTER"));
    EXPECT_EQ(BAD_CON, r.Execute());
    EXPECT_EQ(-1, r.tip);
    EXPECT_EQ(-1, r.log);
    EXPECT_EQ(-2, r.err);
}

// Runs over the serial and USB links only: a TCP link never completes a
// frame longer than its buffer.
class PlatERunSerial : public PlatERun {};

TEST_P(PlatERunSerial, ReplyLongerThanTheDataBlockFailsTheRun) {
    struct Case {
        size_t length;
        ResultCode result;
    } cases[] = {{4095, SUCCESS}, {4096, BAD_DATA}, {6000, BAD_DATA}};
    for (const Case& c : cases) {
        ReplyRequest r('S');
        sim.SetReply('S', {std::string(c.length, 'r')});
        Use(r);
        EXPECT_EQ(c.result, r.Execute()) << c.length;
        if (c.result == SUCCESS) {
            ASSERT_EQ(1u, r.replies.size());
            EXPECT_EQ(c.length, r.replies[0].second.size());
        } else {
            EXPECT_TRUE(r.replies.empty()) << c.length;  // never handed on cut short
            EXPECT_EQ(-19, r.err);
        }
        EXPECT_EQ(1, sim.CountFrames(SOH));
        sim.ClearFrames();
    }
}

// Runs over the TCP link only.
class PlatERunTcp : public PlatERun {};

TEST_P(PlatERunTcp, ConnectionClosedByTheScale) {
    CRequest r('A');
    SimFaults f;
    f.closeOnFrame = 1;
    sim.SetFaults(f);
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ(2, sim.Connections());  // the line connected again
    EXPECT_GE(sim.CountFrames(SOH), 2);
}

INSTANTIATE_TEST_SUITE_P(Links, PlatERun, ::testing::Values(Transport::Tcp, Transport::Pty, Transport::Usb), TransportName);
INSTANTIATE_TEST_SUITE_P(Links, PlatERunSerial, ::testing::Values(Transport::Pty, Transport::Usb), TransportName);
INSTANTIATE_TEST_SUITE_P(Links, PlatERunTcp, ::testing::Values(Transport::Tcp), TransportName);
