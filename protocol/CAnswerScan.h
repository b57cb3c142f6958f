// What a frame that the machine sent is answered with, and the reading of
// the bytes that come for it up to the end of the answer, as the receiver of
// the scale's platform reads them: a lone control byte, or a frame that ends
// with its check bytes and last byte. A machine keeps one for the answer it
// waits for, and a link that is owed that answer after an interrupt keeps a
// copy to find where it ends (CConnect::OweAnswer).
#pragma once
#include <cstdint>

#include "links/CAnswerEnd.h"
#include "protocol/CNumber.h"

// The form of an answer that begins with a given lead byte.
enum class AnswerForm : uint8_t {
    Alone,       // the lead byte is the whole answer (platform D: ACK, NAK, EOT)
    Framed,      // sequence number, '*', ETX, check bytes, last byte (platform E)
    FramedData,  // sequence number, '*', data up to ETX, check bytes, last byte (platform E)
    Block,       // data up to ETX, check bytes, last byte (platform D)
};

struct AnswerLead {
    uint8_t lead;
    AnswerForm form;
};

// The answers that a frame may get, by their lead bytes.
struct AnswerLeads {
    static constexpr int kMax = 4;
    AnswerLead lead[kMax];
    int count;
};

class CAnswerScan : public CAnswerEnd {
public:
    // Awaits nothing.
    CAnswerScan() {}
    // Awaits an answer that begins with one of the leads, every other byte
    // before it being noise; a framed answer must carry the sequence number
    // seq (when given), else it is dropped and the answer still awaited.
    void Await(const AnswerLeads& leads, const CNumber* seq = nullptr);
    // Awaits nothing any more.
    void Clear() { stage = Stage::Off; }
    bool Awaited() const { return stage != Stage::Off; }
    // Takes the next byte of the answer; true when it was the answer's last,
    // and nothing is awaited from then on.
    bool Take(uint8_t b) override;

private:
    enum class Stage : uint8_t { Off, Lead, Seq, Data, Etx, Bcc, Xor, Last };

    Stage stage = Stage::Off;
    AnswerLeads leads = {};
    bool withData = false;  // the frame being read carries data
    CNumber seq;            // the sequence number that a framed answer carries
    CNumber rxSeq;          // the one being read
};
