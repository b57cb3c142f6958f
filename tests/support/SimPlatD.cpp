/*
 * Turns the host's bytes, one at a time, into SimFrames through a stage machine, checks their two
 * check bytes, and hands each finished frame to the SimScale, which records it and returns a
 * verdict. Frames the verdict lets through are answered by queuing bytes with scale.Answer:
 * commands and data blocks get ACK, bad frames get NAK, and query commands open a reply whose
 * blocks the host then fetches with polls and ACKs. The query state (Acked, then Sending with
 * index next) lasts across frames until an EOT closes it or Reset clears it.
 */
#include "SimPlatD.h"

#include <cstring>

#include "protocol/ControlBytes.h"

// The letter check matters because strchr also finds the string's terminating NUL, so a NUL letter
// would otherwise count as a query.
bool SimPlatD::IsQueryLetter(char letter) { return letter && std::strchr("DFGRNLSV", letter) != nullptr; }

// Worked example with data "A": STX 0x02 + 0x41 + ETX 0x03 sums to 0x46, so the first check byte
// is 0xBA, which brings the total to 0 mod 256. The XOR of the three bytes gives 0x40 as the
// second check byte.
std::string SimPlatD::Block(const std::string& data, bool trail) {
    std::string b(1, static_cast<char>(STX));
    b += data;
    b += static_cast<char>(ETX);
    // The sum and XOR cover STX through ETX, the same span that Feed accumulates from the lead
    // byte.
    uint32_t s = 0;
    uint8_t x = 0;
    for (unsigned char c : b) {
        s += c;
        x ^= c;
    }
    // Only the low byte of the negated sum is kept.
    b += static_cast<char>(static_cast<uint8_t>(0u - s));
    b += static_cast<char>(x);
    // The trailing NUL is skipped by the Idle stage when it comes back from a host.
    if (trail)
        b += '\0';
    return b;
}

// Only the parse stage and query state go back; broadcastState, exchangeAddressed and the fetched
// blocks carry over to the next connection.
void SimPlatD::Reset() {
    stage = Stage::Idle;
    query = Query::None;
}

// The lead byte is summed too, so the check covers the whole frame from its first byte.
void SimPlatD::Begin(uint8_t lead, Stage nextStage) {
    cur = SimFrame();
    cur.lead = lead;
    sum = 0;
    xorByte = 0;
    Add(lead);
    stage = nextStage;
}

// Every byte up to ETX passes through here; the two check bytes bypass it, so they are not summed.
void SimPlatD::Add(uint8_t b) {
    sum += b;
    xorByte ^= b;
    cur.raw += static_cast<char>(b);
}

// SOH frames carry a six-byte address, then STX, a body and two check bytes. A lone STX starts a
// data block. ENQ takes exactly six address bytes. ACK, NAK and EOT are complete as single bytes.
void SimPlatD::Feed(uint8_t b) {
    switch (stage) {
    case Stage::Idle:
        switch (b) {
        case SOH:
            Begin(b, Stage::Id);
            break;
        case STX:
            Begin(b, Stage::Body);
            break;
        case ENQ:
            Begin(b, Stage::PollId);
            break;
        case ACK:
        case NAK:
        case EOT:
            Begin(b, Stage::Idle);
            cur.checksOk = true;
            Complete();
            break;
        // Bytes in Idle that lead nothing are dropped, with no frame and no answer.
        default:
            break;  // the 00 after a checked frame, or noise
        }
        break;
    case Stage::Id:
        Add(b);
        cur.id += static_cast<char>(b);
        if (cur.id.size() == 6)
            stage = Stage::AfterId;
        break;
    case Stage::AfterId:
        Add(b);
        // An SOH address not followed by STX abandons the frame without Complete, so the scale
        // neither records nor answers it.
        stage = b == STX ? Stage::Body : Stage::Idle;
        break;
    case Stage::Body:
        Add(b);
        if (b == ETX)
            stage = Stage::Bcc;
        else
            cur.body += static_cast<char>(b);
        break;
    case Stage::Bcc:
        // The received first check byte is kept for comparison once the second one arrives.
        bcc = b;
        cur.raw += static_cast<char>(b);
        stage = Stage::Xor;
        break;
    case Stage::Xor:
        cur.raw += static_cast<char>(b);
        // Both bytes must match: the first against the two's complement of the sum's low byte, the
        // second against the running XOR.
        cur.checksOk = bcc == static_cast<uint8_t>(0u - sum) && b == xorByte;
        stage = Stage::Idle;
        Complete();
        break;
    case Stage::PollId:
        Add(b);
        cur.id += static_cast<char>(b);
        // The poll completes on its sixth address byte, with no terminator.
        if (cur.id.size() == 6) {
            cur.checksOk = true;  // a poll carries no check bytes
            stage = Stage::Idle;
            Complete();
        }
        break;
    }
}

void SimPlatD::Complete() {
    // Only SOH and ENQ carry an address. Other frames inherit the result of the last addressed
    // one; exchangeAddressed starts true, so a bare STX before any addressed frame counts as
    // addressed. An addressed 'E' enters the broadcast state, and an addressed 'M' leaves it.
    if (cur.lead == SOH || cur.lead == ENQ) {
        cur.addressed = scale.ScaleIdMatches(cur.id);
        exchangeAddressed = cur.addressed;
        char letter = cur.Letter();
        if (cur.lead == SOH && cur.addressed && (letter == 'E' || letter == 'M'))
            broadcastState = letter == 'E';
    } else {
        cur.addressed = exchangeAddressed;
    }
    // The host's EOT takes no answer: it uses up no fault.
    bool answered = cur.addressed && cur.lead != EOT;
    // A scale in the broadcast state takes the load sent to another scale,
    // without answering it.
    SimFrame recorded = cur;
    // The flag tells the scale whether to keep the frame's data block as load, which is separate
    // from whether this side answers.
    recorded.addressed = answered || (broadcastState && cur.lead == STX);
    SimScale::Verdict verdict = scale.Received(recorded);
    // A closing or silent verdict sends nothing, so the host sees a time-out or a closed link.
    if (!answered || verdict.close || verdict.silent)
        return;
    // Bad checks and a NAK fault get the same answer, and the frame is not handled, so any open
    // query keeps its state.
    if (!cur.checksOk || verdict.nak) {
        scale.Answer(std::string(1, static_cast<char>(NAK)));
        return;
    }
    Handle(cur);
}

void SimPlatD::Handle(const SimFrame& f) {
    switch (f.lead) {
    case SOH:
        if (IsQueryLetter(f.Letter())) {
            // The reply blocks are fetched when the query is acknowledged, so a SetReply made
            // during the exchange does not change an open query.
            blocks = scale.ReplyBlocks(f.Letter());
            query = Query::Acked;
        } else {
            query = Query::None;
        }
        scale.Answer(std::string(1, static_cast<char>(ACK)));
        break;
    case STX:
        scale.Answer(std::string(1, static_cast<char>(ACK)));
        break;
    case ENQ:
        // The first poll after the query's ACK starts at block 0.
        if (query == Query::Acked) {
            query = Query::Sending;
            next = 0;
        }
        // No query is open, so the poll asks for status: an EOT is sent while the status-EOT fault
        // has counts left, otherwise the status block.
        if (query == Query::Sending) {
            SendBlock();  // the first block, or the block on offer once more
        } else if (scale.TakeStatusEot()) {
            scale.Answer(std::string(1, static_cast<char>(EOT)));
        } else {
            SendReply(scale.StatusBlock());  // the status poll: not acknowledged
        }
        break;
    case ACK:
        // An ACK moves to the next block; once past the last block, SendBlock answers EOT.
        if (query == Query::Sending) {
            ++next;
            SendBlock();
        }
        break;
    case NAK:
        if (query == Query::Sending)
            SendBlock();
        break;
    default:
        break;
    }
}

void SimPlatD::SendBlock() {
    // When past the last block, or when the query had no blocks at all, EOT ends the query.
    if (next >= blocks.size()) {
        query = Query::None;
        scale.Answer(std::string(1, static_cast<char>(EOT)));
        return;
    }
    SendReply(blocks[next]);
}

void SimPlatD::SendReply(const std::string& data) {
    SimFaults f = scale.Faults();
    std::string block = Block(data, !f.dropTrail);
    // The XOR byte is last, or second last when a trailer follows. For "A" with the trailer, the
    // block is 6 bytes, so XOR sits at index 4 and the first check byte at index 3.
    size_t xorAt = block.size() - (f.dropTrail ? 1 : 2);
    // TakeBadBcc and TakeBadXor use up their counts: both are asked.
    bool badBcc = scale.TakeBadBcc();
    bool badXor = scale.TakeBadXor();
    // Flipping bit 0x10 of the first check byte or bit 0x01 of the XOR byte is enough to make the
    // host's check fail.
    if (badBcc || f.badChecks)
        block[xorAt - 1] = static_cast<char>(block[xorAt - 1] ^ 0x10);
    if (badXor || f.badChecks)
        block[xorAt] = static_cast<char>(block[xorAt] ^ 0x01);
    scale.Answer(block);
}
