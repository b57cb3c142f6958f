// The scale side of platform D, as a byte-in, bytes-out engine: it takes
// what the host sends one byte at a time and tells what the scale answers.
// One-byte ACK, NAK and EOT; reply blocks STX data ETX, additive and XOR
// check bytes and one trailing byte; the poll (ENQ and the six-digit address)
// and the status poll. Faults can be injected: refusals, silence, noise,
// wrong check bytes and a missing trailing byte in reply blocks.
//
// Not locked: the transport that drives it serialises Feed; tests read the
// record after the run (or through the transport's lock).
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class SimScaleD {
public:
    SimScaleD();

    // What the scale holds and answers with.
    std::string address = "000001";     // six digits; frames to others are ignored
    std::vector<std::string> replies;   // reply blocks of every query, in order
    std::string status = "S0";          // the block that answers a status poll

    // Faults, each used up one frame at a time.
    int nakFrames = 0;        // refuse the next n checked frames with NAK
    int silentFrames = 0;     // give no answer to the next n frames and polls
    int badBccBlocks = 0;     // next n reply blocks with a wrong additive check byte
    int badXorBlocks = 0;     // next n reply blocks with a wrong XOR check byte
    int noTrailBlocks = 0;    // next n reply blocks without the trailing byte
    int nakPolls = 0;         // answer the next n polls with a NAK
    int eotToStatus = 0;      // answer the next n status polls with an EOT
    std::string noise;        // sent once in front of the next answer
    uint8_t trailByte = 0x7F; // the byte after the check bytes of a reply block

    // Takes one byte from the host; returns the bytes the scale sends back.
    std::string Feed(uint8_t b);
    std::string Feed(const std::string& bytes);

    // What the host sent, one entry per complete frame or control byte, raw
    // (the final 00 after a checked frame is not part of it).
    std::vector<std::string> frames;
    // Bodies of the checked frames in order: command, query and data bodies.
    std::vector<std::string> bodies;
    int badFrames = 0;       // checked frames that came with wrong check bytes
    int blocksSent = 0;      // reply blocks written (repetitions included)
    int statusPolls = 0;

    // A checked block as the scale sends it: STX, data, ETX, check bytes and
    // the trailing byte.
    static std::string Block(const std::string& data, uint8_t trail = 0x7F);
    // The two check bytes over the given bytes.
    static uint8_t Bcc(const std::string& covered);
    static uint8_t Xor(const std::string& covered);

private:
    enum class In { Idle, Checked, Check1, Check2, Poll };
    enum class Query { None, Acked, Sending, Done };

    std::string Answer(const std::string& out);
    std::string OnChecked();
    std::string OnPoll();
    std::string OnAck();
    std::string OnNak();
    std::string SendBlock(const std::string& data);
    bool Silent();

    In in = In::Idle;
    std::string frame;     // the frame being received
    uint8_t check1 = 0;
    Query query = Query::None;
    size_t next = 0;       // reply block being offered
};
