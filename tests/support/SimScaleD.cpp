/*
 * Simulates the platform D scale side as a byte-driven state machine: Feed takes the host's bytes
 * one at a time and returns the scale's immediate answer for the caller to write back. SOH and STX
 * frames are gathered up to ETX plus two check bytes, verified, then acknowledged by OnChecked.
 * Seven-byte ENQ polls go to OnPoll, which gives the status block or, after an acknowledged query
 * command, the reply blocks one at a time; the host's ACK moves to the next block and NAK resends
 * it. Fault counters are used up as frames arrive, and noise goes only before the first non-empty
 * answer.
 */
#include "SimScaleD.h"

#include <cstring>

namespace {

constexpr uint8_t SOH = 0x01;
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t EOT = 0x04;
constexpr uint8_t ENQ = 0x05;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;

bool IsQueryLetter(char c) { return c && std::strchr("DFGRNLSV", c) != nullptr; }

}  // namespace

SimScaleD::SimScaleD() {}

// The check is the two's complement of the byte sum, so the covered bytes plus BCC add to zero mod
// 256: STX 'A' ETX sums to 0x46, giving BCC 0xBA.
uint8_t SimScaleD::Bcc(const std::string& covered) {
    uint8_t sum = 0;
    for (char c : covered)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return static_cast<uint8_t>(0u - sum);
}

uint8_t SimScaleD::Xor(const std::string& covered) {
    uint8_t x = 0;
    for (char c : covered)
        x ^= static_cast<uint8_t>(c);
    return x;
}

// STX and ETX are covered by both checks; the trail byte is not.
std::string SimScaleD::Block(const std::string& data, uint8_t trail) {
    std::string covered = std::string(1, STX) + data + std::string(1, ETX);
    return covered + std::string(1, Bcc(covered)) + std::string(1, Xor(covered)) + std::string(1, trail);
}

std::string SimScaleD::Feed(const std::string& bytes) {
    std::string out;
    for (char c : bytes)
        out += Feed(static_cast<uint8_t>(c));
    return out;
}

// Data frames, polls, ACKs and NAKs all draw on one shared count of silent frames, in the order
// they arrive.
bool SimScaleD::Silent() {
    if (silentFrames <= 0)
        return false;
    --silentFrames;
    return true;
}

std::string SimScaleD::Answer(const std::string& out) {
    if (out.empty())
        return out;
    std::string all = noise + out;
    noise.clear();
    return all;
}

std::string SimScaleD::Feed(uint8_t b) {
    switch (in) {
    case In::Idle:
        switch (b) {
        case SOH:
        case STX:
            frame.assign(1, static_cast<char>(b));
            in = In::Checked;
            return "";
        case ENQ:
            frame.assign(1, static_cast<char>(b));
            in = In::Poll;
            return "";
        case EOT:
            frames.push_back(std::string(1, static_cast<char>(b)));
            return "";
        case ACK:
            frames.push_back(std::string(1, static_cast<char>(b)));
            return Answer(OnAck());
        case NAK:
            frames.push_back(std::string(1, static_cast<char>(b)));
            return Answer(OnNak());
        default:
            return "";  // the 00 after a frame, or line noise
        }
    case In::Checked:
        frame += static_cast<char>(b);
        // Nothing is escaped, so the first 0x03 byte ends the frame.
        if (b == ETX)
            in = In::Check1;
        return "";
    case In::Check1:
        check1 = b;
        in = In::Check2;
        return "";
    case In::Check2: {
        in = In::Idle;
        frames.push_back(frame + static_cast<char>(check1) + static_cast<char>(b));
        // A frame with wrong checks gets a NAK and adds to badFrames before its address is looked
        // at, even if another scale was meant; the silence and NAK faults are not used up by it.
        if (check1 != Bcc(frame) || b != Xor(frame)) {
            ++badFrames;
            return Answer(std::string(1, NAK));
        }
        return Answer(OnChecked());
    }
    case In::Poll:
        frame += static_cast<char>(b);
        // A poll is ENQ plus six address bytes, with no check bytes.
        if (frame.size() < 7)
            return "";
        in = In::Idle;
        frames.push_back(frame);
        return Answer(OnPoll());
    }
    return "";
}

std::string SimScaleD::OnChecked() {
    std::string body;
    if (static_cast<uint8_t>(frame[0]) == SOH) {
        // Layout is SOH, six address bytes, STX, body, ETX, so an empty body still takes 9 bytes;
        // frames for another scale get no answer and their body is not recorded.
        if (frame.size() < 9 || frame.compare(1, 6, address) != 0 || static_cast<uint8_t>(frame[7]) != STX)
            return "";  // for another scale
        body = frame.substr(8, frame.size() - 9);
        bodies.push_back(body);
        if (Silent())
            return "";
        if (nakFrames > 0) {
            --nakFrames;
            return std::string(1, NAK);
        }
        // A query letter arms the reply, so the next poll starts sending at block 0.
        if (!body.empty() && IsQueryLetter(body[0])) {
            query = Query::Acked;
            next = 0;
        }
        return std::string(1, ACK);
    }
    // STX data frames carry no address, so every scale takes them.
    body = frame.substr(1, frame.size() - 2);
    bodies.push_back(body);
    if (Silent())
        return "";
    if (nakFrames > 0) {
        --nakFrames;
        return std::string(1, NAK);
    }
    return std::string(1, ACK);
}

std::string SimScaleD::SendBlock(const std::string& data) {
    ++blocksSent;
    std::string block = Block(data, trailByte);
    if (badBccBlocks > 0) {
        --badBccBlocks;
        // The block ends in BCC, XOR, trail, so size-3 is BCC and size-2 is XOR; this only holds
        // because the trail is erased after both are altered.
        block[block.size() - 3] = static_cast<char>(block[block.size() - 3] + 1);
    }
    if (badXorBlocks > 0) {
        --badXorBlocks;
        block[block.size() - 2] = static_cast<char>(block[block.size() - 2] ^ 0x01);
    }
    if (noTrailBlocks > 0) {
        --noTrailBlocks;
        block.erase(block.size() - 1);
    }
    return block;
}

std::string SimScaleD::OnPoll() {
    if (frame.compare(1, 6, address) != 0)
        return "";
    if (Silent())
        return "";
    if (nakPolls > 0) {
        --nakPolls;
        return std::string(1, NAK);
    }
    if (query == Query::Acked) {
        query = Query::Sending;
        next = 0;
    }
    // Until an ACK moves next on, a repeated poll sends the same block again.
    if (query == Query::Sending) {
        // The first poll, or the poll again after a block that did not come
        // through: the block on offer.
        if (next >= replies.size()) {
            // With no reply blocks, the first poll answers EOT at once.
            query = Query::None;
            return std::string(1, EOT);
        }
        return SendBlock(replies[next]);
    }
    // A status poll is counted even when eotToStatus answers it with EOT.
    ++statusPolls;
    if (eotToStatus > 0) {
        --eotToStatus;
        return std::string(1, EOT);
    }
    return SendBlock(status);
}

std::string SimScaleD::OnAck() {
    if (query != Query::Sending)
        return "";
    if (Silent())
        return "";
    ++next;
    // After the last block, EOT ends the query, and later polls get the status block again.
    if (next >= replies.size()) {
        query = Query::None;
        return std::string(1, EOT);
    }
    return SendBlock(replies[next]);
}

std::string SimScaleD::OnNak() {
    if (query != Query::Sending)
        return "";
    if (Silent())
        return "";
    return SendBlock(replies[next]);
}
