/*
 * Reads the bytes that come after a frame was sent, as a small state machine. Await loads the lead
 * bytes and the expected sequence number and starts at Lead. Each Take moves at most one stage on,
 * until the byte that ends the answer: then it returns true and the stage falls back to Off.
 */
#include "protocol/CAnswerScan.h"

#include "protocol/ControlBytes.h"

void CAnswerScan::Await(const AnswerLeads& answers, const CNumber* number) {
    leads = answers;
    // Only kMax leads are stored, so a larger count is cut to kMax to keep the loop inside lead[].
    if (leads.count > AnswerLeads::kMax)
        leads.count = AnswerLeads::kMax;
    // Without a number, a default CNumber is what a framed answer's number is compared with.
    seq = number ? *number : CNumber();
    stage = Stage::Lead;
}

bool CAnswerScan::Take(uint8_t b) {
    switch (stage) {
    case Stage::Off:
        return false;
    case Stage::Lead:
        // A byte that matches no lead is noise and leaves the stage at Lead; the first lead that
        // matches decides the form.
        for (int i = 0; i < leads.count; ++i) {
            const AnswerLead& l = leads.lead[i];
            if (l.lead != b)
                continue;
            switch (l.form) {
            case AnswerForm::Alone:
                stage = Stage::Off;
                return true;
            case AnswerForm::Framed:
            case AnswerForm::FramedData:
                withData = l.form == AnswerForm::FramedData;
                rxSeq.Reset(6);
                stage = Stage::Seq;
                break;
            case AnswerForm::Block:
                stage = Stage::Data;
                break;
            }
            break;
        }
        return false;
    // Bytes up to '*' build the received number; at '*' a number that differs sends the scan back
    // to looking for a lead, so that frame's answer is skipped whole.
    case Stage::Seq:
        if (b != '*')
            rxSeq.Push(static_cast<char>(b));
        else if (!CNumber::Equals(rxSeq, seq))
            stage = Stage::Lead;  // another frame's answer
        else
            stage = withData ? Stage::Data : Stage::Etx;
        return false;
    case Stage::Data:
        if (b == ETX)
            stage = Stage::Bcc;
        return false;
    case Stage::Etx:
        // A framed answer without data must have ETX right after the '*'; any other byte makes the
        // lead count as noise.
        stage = b == ETX ? Stage::Bcc : Stage::Lead;
        return false;
    // After ETX come three bytes that are counted but not checked: the additive check byte, the
    // XOR byte and the last byte, whose Take returns true.
    case Stage::Bcc:
        stage = Stage::Xor;
        return false;
    case Stage::Xor:
        stage = Stage::Last;
        return false;
    case Stage::Last:
        stage = Stage::Off;
        return true;
    }
    return false;
}
