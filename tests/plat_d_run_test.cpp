// Whole platform D runs against the simulated scale over real links (a
// pseudo-terminal behind a serial link, the stand-in USB library bridged to
// the scale; and TCP, which cannot carry the exchange), with the
// clock injected so that time-outs and retries take no real time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SimRunFixture.h"
#include "TempDir.h"
#include "TestRequests.h"
#include "links/CConnectLine.h"
#include "protocol/CPlat_D.h"
#include "protocol/ControlBytes.h"
#include "run/CRequest.h"

namespace {

typedef std::vector<std::pair<int32_t, std::string>> Replies;

class PlatDRun : public SimRunFixture {
protected:
    PlatDRun() : SimRunFixture(SimPlatform::D, 3, "SCALE1") {}
    void Configure() override { sim.SetScaleId(1); }
    // Points the request at the scale, as platform D scale 1, and installs
    // the clock for its run.
    void Use(CRequest& r) {
        r.platform = PLAT_D;
        r.scaleId = 1;
        Point(r);
        // The TCP link holds the scale's lone ACK: only the fallback lets
        // time pass there.
        if (OnTcp())
            time->SetStillMs(300);
    }
    void Faults(const SimFaults& f) { sim.SetFaults(f); }
    // Compares what the scale received with the expected trace, once it has
    // received that many frames: a run that ends with the host's EOT does
    // not wait for the scale to read it.
    void ExpectTrace(const std::string& expected) {
        sim.WaitFrames(expected.size(), 10000);
        EXPECT_EQ(expected, Trace());
    }
    // The lead bytes of what the scale received, in order ('A' for an
    // addressed frame, 'D' for a data block, 'E' EOT, 'P' poll, 'a' ACK,
    // 'n' NAK).
    std::string Trace() {
        std::string t;
        for (const SimFrame& f : sim.Frames()) {
            switch (f.lead) {
            case SOH: t += 'A'; break;
            case STX: t += 'D'; break;
            case EOT: t += 'E'; break;
            case ENQ: t += 'P'; break;
            case ACK: t += 'a'; break;
            case NAK: t += 'n'; break;
            default: t += '?'; break;
            }
        }
        return t;
    }
};

}  // namespace

TEST_P(PlatDRun, CommandIsAcknowledgedAndClosedByEot) {
    CRequest r('A');
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ(0, r.err);
    EXPECT_STREQ("SUCCESS", r.machine->ResultName());
    ExpectTrace("AE");
    std::vector<SimFrame> frames = sim.Frames();
    ASSERT_EQ(2u, frames.size());
    std::string example = {0x01, 0x30, 0x30, 0x30, 0x30, 0x30, 0x31, 0x02, 0x41, 0x03, char(0x98), 0x40};
    EXPECT_EQ(example, frames[0].raw);
    EXPECT_EQ(std::string("\x04"), frames[1].raw);
    EXPECT_EQ(0u, r.IsRadio());
    EXPECT_EQ(11, r.stp);
    EXPECT_EQ(4, r.log);
    EXPECT_EQ(nullptr, r.machine->Link());
}

TEST_P(PlatDRun, RefusedCommandGoesOutAgainUntilItsTriesRunOut) {
    struct Case {
        int naks;
        ResultCode result;
        std::string trace;
    } cases[] = {{1, SUCCESS, "AAE"}, {19, SUCCESS, std::string(20, 'A') + "E"}, {20, BAD_SEND, std::string(20, 'A')}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.naks);
        sim.ClearFrames();
        SimFaults f;
        f.nakFirst = c.naks;
        Faults(f);
        CRequest r('A');
        Use(r);
        EXPECT_EQ(c.result, r.Execute());
        ExpectTrace(c.trace);
        std::vector<SimFrame> frames = sim.Frames();
        for (const SimFrame& frame : frames) {
            if (frame.lead == SOH) {
                EXPECT_EQ(frames[0].raw, frame.raw);  // the same 13 bytes each time
            }
        }
        if (c.result == BAD_SEND) {
            EXPECT_EQ(-17, r.err);
            EXPECT_EQ(2, r.log);
            EXPECT_EQ(5, r.stp);
        }
        EXPECT_EQ(0, r.tmo);  // no time-out was needed
    }
}

// No answer at all: the command goes out again after each answer time-out
// (in the injected clock), 20 times in all.
TEST_P(PlatDRun, SilenceUsesUpTheTries) {
    struct Case {
        char letter;
        uint32_t every;
    } cases[] = {{'E', 2000}, {'Z', 8000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letter);
        sim.ClearFrames();
        SimFaults f;
        f.silentAll = true;
        Faults(f);
        CRequest r(c.letter);
        r.firstIndex = 0;
        r.lastIndex = 1;
        Use(r);
        uint32_t start = GetTickCount();
        EXPECT_EQ(BAD_SEND, r.Execute());
        EXPECT_GE(GetTickCount() - start, 20 * c.every);  // each try waited its time-out
        EXPECT_EQ(c.every, static_cast<CPlat_D*>(r.machine)->ReplyTimeout());
        ExpectTrace(std::string(20, 'A'));
        EXPECT_EQ(-17, r.err);
        EXPECT_EQ(6, r.tmo);
        EXPECT_EQ(5, r.stp);
        theConnectLine.ReleaseAll();
    }
}

TEST_P(PlatDRun, LoadInNumberedBlocks) {
    BlockRequest r('U');
    r.firstIndex = 0;
    r.lastIndex = 120;
    r.blocks = {"0001;first", "0002;second"};
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    ExpectTrace("ADDE");
    EXPECT_EQ("U0*120*", sim.Frames()[0].body);
    EXPECT_EQ((std::vector<std::string>{"1*0001;first", "2*0002;second"}), sim.DataBlocks());
    EXPECT_EQ((std::vector<int32_t>{0, 1}), r.asked);
}

TEST_P(PlatDRun, LoadWithNothingToSend) {
    BlockRequest r('I');
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    ExpectTrace("AE");
}

TEST_P(PlatDRun, DataFailureStillSendsTheEot) {
    BlockRequest r('C');
    r.firstIndex = 1;
    r.lastIndex = 2;
    r.blocks = {"good", "bad"};
    r.lastCode = -1;
    Use(r);
    EXPECT_EQ(BAD_DATA, r.Execute());
    EXPECT_EQ(-19, r.err);
    ExpectTrace("ADE");
    EXPECT_EQ((std::vector<std::string>{"good"}), sim.DataBlocks());
}

TEST_P(PlatDRun, RefusedDataBlockGoesOutAgain) {
    BlockRequest r('Q');
    r.blocks = {"one", "two"};
    SimFaults f;
    f.faultFrom = 3;  // the second data block
    f.nakFirst = 2;
    Faults(f);
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    ExpectTrace("ADDDDE");
    std::vector<SimFrame> frames = sim.Frames();
    EXPECT_EQ("2*two", frames[2].body);
    EXPECT_EQ(frames[2].raw, frames[4].raw);
}

// A data block that is never acknowledged: BAD_SEND, and the EOT still goes out.
TEST_P(PlatDRun, UnacknowledgedDataBlockEndsWithEot) {
    BlockRequest r('U');
    r.firstIndex = 0;
    r.lastIndex = 0;
    r.blocks = {"a", "b"};
    SimFaults f;
    f.faultFrom = 2;
    f.nakFirst = 1000;
    Faults(f);
    Use(r);
    EXPECT_EQ(BAD_SEND, r.Execute());
    ExpectTrace("A" + std::string(20, 'D') + "E");
    EXPECT_EQ(-17, r.err);
}

TEST_P(PlatDRun, KeyboardMapInTheCommandAndOneBlock) {
    CRequest r('O');
    std::string map;
    for (int i = 1; i <= 30; ++i)
        map += std::to_string(i) + "*";
    r.SetData(map.data(), static_cast<int>(map.size()));
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    ExpectTrace("ADE");
    EXPECT_EQ("2*29*30*", sim.DataBlocks()[0]);
}

TEST_P(PlatDRun, QueryIsAcknowledgedThenPolledBlockByBlock) {
    ReplyRequest r('V');
    sim.SetReply('V', {"VERSAO 1.02"});
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ((Replies{{0, "VERSAO 1.02"}}), r.replies);
    // Query, EOT, poll, ACK of the block; the scale's EOT ends the run.
    ExpectTrace("AEPa");
    std::vector<SimFrame> frames = sim.Frames();
    std::string example = {0x01, 0x30, 0x30, 0x30, 0x30, 0x30, 0x31, 0x02, 0x56, 0x03, char(0x83), 0x57};
    EXPECT_EQ(example, frames[0].raw);
    EXPECT_EQ(std::string("\x05" "000001"), frames[2].raw);
    EXPECT_EQ(40, r.tip);
    EXPECT_EQ(17, r.stp);
    EXPECT_EQ(5, r.log);
    EXPECT_EQ(0, r.err);
}

// A reply block longer than the data block fails the run; it is never handed
// on cut short.
TEST_P(PlatDRun, ReplyLongerThanTheDataBlockFailsTheRun) {
    struct Case {
        size_t length;
        ResultCode result;
    } cases[] = {{4095, SUCCESS}, {4096, BAD_DATA}};
    for (const Case& c : cases) {
        ReplyRequest r('V');
        sim.SetReply('V', {std::string(c.length, 'r')});
        Use(r);
        EXPECT_EQ(c.result, r.Execute()) << c.length;
        if (c.result == SUCCESS) {
            ASSERT_EQ(1u, r.replies.size());
            EXPECT_EQ(c.length, r.replies[0].second.size());
        } else {
            EXPECT_TRUE(r.replies.empty()) << c.length;
            EXPECT_EQ(-19, r.err);
        }
        theConnectLine.ReleaseAll();
        sim.ClearFrames();
    }
}

TEST_P(PlatDRun, MultiBlockQuery) {
    ReplyRequest r('N');
    r.firstIndex = 1;
    r.lastIndex = 3;
    sim.SetReply('N', {"recipe 0", "recipe 1", "recipe 2"});
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ("N0*2*", sim.Frames()[0].body);
    EXPECT_EQ((Replies{{0, "recipe 0"}, {1, "recipe 1"}, {2, "recipe 2"}}), r.replies);
    ExpectTrace("AEPaaa");
}

// A reply block with no data is acknowledged but not handed over.
TEST_P(PlatDRun, EmptyReplyBlockIsNotHandedOver) {
    ReplyRequest r('L');
    sim.SetReply('L', {"", "keys"});
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ((Replies{{0, "keys"}}), r.replies);
    ExpectTrace("AEPaa");
}

// A wrong check byte: err -20 at once, the block asked for again, and the run
// still succeeds once it comes good. After a poll the poll itself goes out
// again; after an acknowledgement a NAK replaces it.
TEST_P(PlatDRun, WrongCheckBytesAreRefusedAndAskedForAgain) {
    struct Case {
        const char* what;
        int from;  // the answered frame (query 1, poll 2, ACK 3) whose answer is bad
        bool bcc;
        std::string trace;
    } cases[] = {
        {"additive, first block", 2, true, "AEPPaa"},
        {"XOR, first block", 2, false, "AEPPaa"},
        {"additive, second block", 3, true, "AEPana"},
        {"XOR, second block", 3, false, "AEPana"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim.ClearFrames();
        SimFaults f;
        f.faultFrom = c.from;
        (c.bcc ? f.badBccFirst : f.badXorFirst) = 1;
        Faults(f);
        ReplyRequest r('D');
        r.firstIndex = 0;
        r.lastIndex = 9;
        sim.SetReply('D', {"block 0", "block 1"});
        Use(r);
        EXPECT_EQ(SUCCESS, r.Execute());
        EXPECT_STREQ("SUCCESS", r.machine->ResultName());
        EXPECT_EQ(BAD_BCC, r.err);  // kept, though the run succeeded
        EXPECT_EQ((Replies{{0, "block 0"}, {1, "block 1"}}), r.replies);
        ExpectTrace(c.trace);
        EXPECT_EQ(c.bcc ? 25 : 26, r.stp);  // frozen where the check failed
        EXPECT_EQ(c.bcc ? 5 : 6, r.log);
        theConnectLine.ReleaseAll();
    }
}

// Blocks that never come good: the refusals use up the tries.
TEST_P(PlatDRun, BlocksThatNeverComeGood) {
    SimFaults f;
    f.faultFrom = 2;
    f.badBccFirst = 1000;
    Faults(f);
    ReplyRequest r('D');
    r.firstIndex = 0;
    r.lastIndex = 9;
    Use(r);
    EXPECT_EQ(BAD_SEND, r.Execute());
    EXPECT_TRUE(r.replies.empty());
    EXPECT_EQ(BAD_BCC, r.err);  // the first failure wins
    EXPECT_EQ(20, sim.CountFrames(ENQ));
}

TEST_P(PlatDRun, ReplyWithoutItsLastByteIsRefusedAfterTheByteTimeOut) {
    SimFaults f;
    f.dropTrail = true;
    Faults(f);
    ReplyRequest r(CMD_ENQ);
    sim.SetStatus("STATUS");
    Use(r);
    EXPECT_EQ(BAD_SEND, r.Execute());
    EXPECT_TRUE(r.replies.empty());
    EXPECT_EQ(27, r.tmo);
    EXPECT_EQ(-17, r.err);  // a time-out writes no err of its own
    EXPECT_EQ(20, sim.CountFrames(ENQ));
}

TEST_P(PlatDRun, StatusPollIsAnsweredByOneBlockWithoutAcknowledgement) {
    ReplyRequest r(CMD_ENQ);
    sim.SetStatus("STATUS 42");
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ((Replies{{0, "STATUS 42"}}), r.replies);
    ExpectTrace("P");
    EXPECT_EQ(0, r.tip);  // the status poll writes no phase of its own
    EXPECT_EQ(28, r.stp);
}

TEST_P(PlatDRun, EotToTheStatusPollIsIgnored) {
    struct Case {
        int eots;
        ResultCode result;
    } cases[] = {{2, SUCCESS}, {1000, BAD_SEND}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eots);
        sim.ClearFrames();
        SimFaults f;
        f.statusEotFirst = c.eots;
        Faults(f);
        ReplyRequest r(CMD_ENQ);
        Use(r);
        EXPECT_EQ(c.result, r.Execute());
        EXPECT_EQ(c.result == SUCCESS ? 3 : 20, sim.CountFrames(ENQ));
        EXPECT_EQ(20, r.tmo);
        theConnectLine.ReleaseAll();
    }
}

TEST_P(PlatDRun, RefusedPollGoesOutAgain) {
    SimFaults f;
    f.faultFrom = 2;  // the poll after the query and its EOT
    f.nakFirst = 2;
    Faults(f);
    ReplyRequest r('S');
    sim.SetReply('S', {"S1"});
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    ExpectTrace("AEPPPa");
    EXPECT_EQ((Replies{{0, "S1"}}), r.replies);
}

TEST_P(PlatDRun, NoiseBeforeAnswersIsIgnored) {
    SimFaults f;
    f.noise = std::string("\x11zz\x7f\x00", 5);
    Faults(f);
    ReplyRequest r('D');
    r.firstIndex = 0;
    r.lastIndex = 1;
    sim.SetReply('D', {"x", "y"});
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ((Replies{{0, "x"}, {1, "y"}}), r.replies);
    ExpectTrace("AEPaa");
    EXPECT_EQ(0, r.tmo);
}

// An answer within the answer time-out takes one try; a later one comes
// after the frame went out again, and still completes the run.
TEST_P(PlatDRun, SlowAnswers) {
    struct Case {
        uint32_t delay;
        std::string trace;
    } cases[] = {{1500, "AE"}, {2500, "AAE"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        sim.ClearFrames();
        SimFaults f;
        f.replyDelayMs = c.delay;
        Faults(f);
        CRequest r('A');
        Use(r);
        EXPECT_EQ(SUCCESS, r.Execute());
        ExpectTrace(c.trace);
        theConnectLine.ReleaseAll();
    }
}

// Reply blocks that always carry wrong check bytes are never handed over.
TEST_P(PlatDRun, BadChecksOnEveryBlock) {
    SimFaults f;
    f.badChecks = true;
    Faults(f);
    ReplyRequest r('V');
    Use(r);
    EXPECT_EQ(BAD_SEND, r.Execute());
    EXPECT_TRUE(r.replies.empty());
    EXPECT_EQ(BAD_BCC, r.err);
    EXPECT_EQ(20, sim.CountFrames(ENQ));
}

TEST_P(PlatDRun, EnterKeepsTheLinkAndLeaveReleasesItTwice) {
    CRequest enter('E');
    Use(enter);
    EXPECT_EQ(SUCCESS, enter.Execute());
    EXPECT_EQ(1, theConnectLine.List().Count());
    enter.ReleaseMachine();
    CRequest leave('M');
    Use(leave);
    EXPECT_EQ(SUCCESS, leave.Execute());
    EXPECT_EQ(0, theConnectLine.List().Count());
    ExpectTrace("AEAE");
}

// A request that an interrupt cuts short while the scale's answer is on its
// way leaves that answer owed on the link, which an 'E' run keeps open. The
// next frame on it, an 'M' that no interrupt cuts, goes out as soon as the
// answer has come whole (a lone ACK, a reply block with its last byte), not
// once the line has then stayed quiet for a reply's byte time-out; a block
// without its last byte is not whole, and the wait goes on until the line
// has stayed quiet after it. A cut that comes part-way through the block
// owes its rest, which ends with the block's last byte; where that never
// comes, the line's quiet time runs from the bytes that the cut request read.
TEST_P(PlatDRun, AnAnswerOwedAfterAnInterruptIsOverOnceItHasComeWhole) {
    SimFaults noLastByte;
    noLastByte.dropTrail = true;
    SimFaults lastByteLate;
    lastByteLate.lastByteLateMs = 50;
    ExpectLeavesOnceTheOwedAnswerCame(
        {{"a data block's ACK", 'U', STX, 0, SimFaults(), OwedEnd::Whole},
         {"a query's ACK", 'V', SOH, 'V', SimFaults(), OwedEnd::Whole},
         {"a reply block", 'V', ENQ, 0, SimFaults(), OwedEnd::Whole},
         {"the status block", CMD_ENQ, ENQ, 0, SimFaults(), OwedEnd::Whole},
         {"a status block without its last byte", CMD_ENQ, ENQ, 0, noLastByte, OwedEnd::QuietAfter},
         {"the status block, cut before its last byte", CMD_ENQ, ENQ, 0, lastByteLate, OwedEnd::Whole, 27},
         {"a status block without its last byte, cut before it", CMD_ENQ, ENQ, 0, noLastByte,
          OwedEnd::QuietSinceCut, 27}},
        1000, [this](CRequest& r) { Use(r); });
}

INSTANTIATE_TEST_SUITE_P(Links, PlatDRun, ::testing::Values(Transport::Pty, Transport::Usb), TransportName);

// Over TCP the link delivers only frames that end with ETX and two more
// bytes: a lone ACK is held and never delivered. A platform D command or
// query therefore never sees its acknowledgement and uses up its tries,
// while the status poll, answered by a whole block, gets through.
class PlatDOverTcp : public PlatDRun {};

TEST_P(PlatDOverTcp, CommandNeverSeesItsAcknowledgement) {
    for (char letter : {'A', 'V'}) {
        SCOPED_TRACE(letter);
        sim.ClearFrames();
        CRequest r(letter);
        Use(r);
        EXPECT_EQ(BAD_SEND, r.Execute());
        ExpectTrace(std::string(20, 'A'));  // every one acknowledged by the scale
        theConnectLine.ReleaseAll();
    }
}

TEST_P(PlatDOverTcp, StatusPollGetsThrough) {
    ReplyRequest r(CMD_ENQ);
    sim.SetStatus("STATUS 7");
    Use(r);
    EXPECT_EQ(SUCCESS, r.Execute());
    EXPECT_EQ((Replies{{0, "STATUS 7"}}), r.replies);
}

INSTANTIATE_TEST_SUITE_P(Links, PlatDOverTcp, ::testing::Values(Transport::Tcp), TransportName);
