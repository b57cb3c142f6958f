// Platform E: frames, sequence numbers, the states that send them and wait
// for the answers, and the receiver of the scale's frames.
#include "protocol/CPlat_E.h"

#include "links/CConnect.h"
#include "protocol/ControlBytes.h"
#include "run/CRequest.h"

namespace {

constexpr int32_t kTries = 20;
constexpr int32_t kLeaveBroadcastTries = 2;
constexpr int32_t kBaseTimeoutMs = 300;

CPlat_E* E(CMachine* m) { return static_cast<CPlat_E*>(m); }

// The answers that the frames get: a framed ACK or NAK for a command, data
// block or EOT; a reply block (or a NAK) for a query, a status poll and the
// ACK of a reply block, and the EOT that ends the blocks of a multi-block
// query.
constexpr AnswerLeads kAckOrNak{{{ACK, AnswerForm::Framed}, {NAK, AnswerForm::Framed}}, 2};
constexpr AnswerLeads kBlockOrNak{{{STX, AnswerForm::FramedData}, {NAK, AnswerForm::Framed}}, 2};
constexpr AnswerLeads kBlocksOrNak{
    {{STX, AnswerForm::FramedData}, {EOT, AnswerForm::Framed}, {NAK, AnswerForm::Framed}}, 3};

}  // namespace

CPlat_E::CPlat_E() : CMachine(PLAT_E) {
    seq.Format(6, 0, 0, 0);
    rxSeq.Reset(6);
    scaleId.Format(6, 0, 6, 6);
}

CPlat_E::~CPlat_E() {}

int32_t CPlat_E::BaseTimeout(int32_t ms) { return link && link->IsType(LINK_TCP) ? ms * 3 : ms; }

// ---------------------------------------------------------------------------
// Frames

// TxReset (with the preamble), both checks on, the lead byte, and for the
// framed kinds the scale's six digits (COMMAND and QUERY also STX), then the
// sequence number and '*'.
void CPlat_E::BeginFrame(uint8_t lead, int withScale) {
    OpenChecked(lead);
    if (withScale) {
        PutString(scaleId.Text(), 0);
        if (lead == SOH)
            PutByte(STX);
    }
    PutString(seq.Text(), 0);
    PutByte('*');
}

// ---------------------------------------------------------------------------
// Sending side

ResultCode CPlat_E::Command(CMachine* m) {
    CPlat_E* e = E(m);
    CRequest* r = e->req;
    r->SetStp(3);
    r->SetTip(30);
    r->SetLog(1);
    e->triesLeft = r->command == 'M' ? kLeaveBroadcastTries : kTries;
    return e->HeadedFrame(&CPlat_E::CommandBody, SendCommand);
}

// COMMAND and QUERY: the time-outs, sequence number 0, the scale, the body
// and the checks. A body that fails, or a frame that does not fit, ends the
// run before anything is sent.
ResultCode CPlat_E::HeadedFrame(ResultCode (CPlat_E::*body)(), StateFn send) {
    baseTimeout = BaseTimeout(kBaseTimeoutMs);
    seq.Value(1, 0);
    scaleId.Value(1, req->scaleId);
    BeginFrame(SOH, 1);
    const uint32_t letterAt = txLen;
    const ResultCode made = (this->*body)();
    ConcealBodyAfter(letterAt);
    return SendBody(made, send);
}

// The common part of the send states: the try count, the flush of unread
// input and the write. SUCCESS when the frame went out; otherwise the state
// has recorded the failure and the caller takes its own failure step.
ResultCode CPlat_E::SendStep(int32_t stp) {
    req->SetLog(1);
    req->SetStp(stp);
    if (triesLeft <= 0) {
        NoteTriesOut();
        req->SetLog(2);
        req->SetErr(BAD_SEND);
        Fail(BAD_SEND);
        Stop();
        return BAD_SEND;
    }
    --triesLeft;
    TellWaitGoesOn(triesLeft);
    FlushInput();
    ResultCode sent = TxSend();
    if (sent != SUCCESS) {
        req->SetLog(3);
        req->SetErr(sent);
        if (sent < 0)
            Fail(sent);
        return sent;
    }
    return SUCCESS;
}

// A send state whose failure ends the run, and which otherwise waits for
// the answer, sending this frame again on a time-out or a NAK.
ResultCode CPlat_E::SendThenWait(int32_t stp, StateFn self, StateFn wait, const AnswerLeads& answers) {
    ResultCode r = SendStep(stp);
    if (r != SUCCESS) {
        Stop();
        return r;
    }
    retryState = self;
    Await(wait, answers);
    return SUCCESS;
}

void CPlat_E::Await(StateFn wait, const AnswerLeads& answers) {
    clock.Start(replyTimeout);
    SetState(wait);
    AwaitAnswer(answers, replyTimeout, static_cast<uint32_t>(baseTimeout), &seq);
}

const AnswerLeads& CPlat_E::ReplyAnswers() const { return (req->flags & REQ_MULTI) ? kBlocksOrNak : kBlockOrNak; }

ResultCode CPlat_E::SendCommand(CMachine* m) {
    CPlat_E* e = E(m);
    e->nextState = DataBlock;
    return e->SendThenWait(5, SendCommand, WaitAck, kAckOrNak);
}

ResultCode CPlat_E::DataBlock(CMachine* m) {
    CPlat_E* e = E(m);
    e->req->SetStp(7);
    e->triesLeft = kTries;
    e->blockIndex = e->seq.Value();
    e->seq.Add(1);
    e->BeginFrame(STX, 0);
    ResultCode body = e->CloseBody(e->DataBody());
    if (body == STATE_STOP) {
        e->SetState(Eot);
        return body;
    }
    if (body != SUCCESS) {
        // The data phase ends; the EOT still goes out.
        e->SetResult(body);
        e->SetState(Eot);
        return body;
    }
    e->SetState(SendData);
    return SUCCESS;
}

ResultCode CPlat_E::SendData(CMachine* m) {
    CPlat_E* e = E(m);
    ResultCode r = e->SendStep(9);
    if (r != SUCCESS) {
        if (e->state)
            e->SetState(Eot);
        return r;
    }
    e->req->flags &= ~static_cast<uint32_t>(REQ_ACKED);
    e->retryState = SendData;
    e->nextState = (e->req->flags & REQ_MORE) ? DataBlock : Eot;
    e->Await(WaitAck, kAckOrNak);
    return SUCCESS;
}

ResultCode CPlat_E::Eot(CMachine* m) {
    CPlat_E* e = E(m);
    e->req->SetStp(10);
    e->triesLeft = kTries;
    e->seq.Add(1);
    e->BeginFrame(EOT, 0);
    e->CloseChecked();
    e->SetState(SendEot);
    return SUCCESS;
}

ResultCode CPlat_E::SendEot(CMachine* m) {
    CPlat_E* e = E(m);
    e->nextState = nullptr;
    return e->SendThenWait(11, SendEot, WaitAck, kAckOrNak);
}

ResultCode CPlat_E::Query(CMachine* m) {
    CPlat_E* e = E(m);
    e->req->SetStp(12);
    e->req->SetTip(40);
    e->triesLeft = kTries;
    return e->HeadedFrame(&CPlat_E::QueryBody, SendQuery);
}

ResultCode CPlat_E::SendQuery(CMachine* m) {
    CPlat_E* e = E(m);
    return e->SendThenWait(14, SendQuery, WaitReply, e->ReplyAnswers());
}

ResultCode CPlat_E::Ack(CMachine* m) {
    CPlat_E* e = E(m);
    e->req->SetStp(16);
    e->triesLeft = kTries;
    e->ackingBlock = (e->req->flags & REQ_GOT_DATA) ? 1 : 0;
    e->seq.Add(1);
    e->BeginFrame(ACK, 0);
    e->CloseChecked();
    e->retryState = SendAck;
    e->SetState(SendAck);
    return SUCCESS;
}

ResultCode CPlat_E::SendAck(CMachine* m) {
    CPlat_E* e = E(m);
    ResultCode r = e->SendStep(17);
    if (r != SUCCESS && !e->state)
        return r;  // tries used up
    // A NAK clears the flags before the ACK goes again, so what the ACK
    // answers was noted when it was built.
    if (r != SUCCESS || e->ackingBlock) {
        // A failed write goes on waiting all the same; its error stays.
        e->Await(WaitReply, e->ReplyAnswers());
        return r;
    }
    e->Stop();  // the scale's EOT was acknowledged
    return SUCCESS;
}

ResultCode CPlat_E::Enq(CMachine* m) {
    CPlat_E* e = E(m);
    CRequest* r = e->req;
    r->SetStp(18);
    r->flags &= ~static_cast<uint32_t>(REQ_MULTI);
    e->triesLeft = kTries;
    e->baseTimeout = e->BaseTimeout(kBaseTimeoutMs);
    e->replyTimeout = static_cast<uint32_t>(2 * e->baseTimeout);
    e->seq.Value(1, 0);
    e->scaleId.Value(1, r->scaleId);
    e->BeginFrame(ENQ, 1);
    e->CloseChecked();
    e->SetState(SendEnq);
    return SUCCESS;
}

ResultCode CPlat_E::SendEnq(CMachine* m) {
    CPlat_E* e = E(m);
    e->nextState = nullptr;
    return e->SendThenWait(19, SendEnq, WaitStatus, kBlockOrNak);
}

// ---------------------------------------------------------------------------
// Waiting for an answer

// The part the three waiting states share: the status, one byte if there is
// one, and the answer time-out. Returns SUCCESS with a byte in b.
ResultCode CPlat_E::WaitStep(int32_t stp, uint8_t& b) {
    req->SetLog(1);
    req->SetStp(stp);
    b = 0;
    if (!AwaitByte(b, clock))
        return TimeOut(stp, STATE_RETRY);
    return SUCCESS;
}

namespace {

constexpr uint32_t kAnswerFlags = REQ_ACKED | REQ_GOT_DATA;

ResultCode Noise(CPlat_E* e, int32_t log) {
    e->req->SetLog(log);
    e->req->flags &= ~kAnswerFlags;
    return STATE_NOISE;
}

}  // namespace

// The scale's NAK: once its frame is read, this frame goes out again.
void CPlat_E::TakeNak() {
    afterState = retryState;
    req->flags &= ~kAnswerFlags;
}

// The lead byte of a reply block: the block is received into the request's
// emptied data block and handed on when it is complete.
void CPlat_E::TakeBlockLead(int32_t log, StateFn after) {
    req->SetLog(log);
    afterState = after;
    req->flags &= ~static_cast<uint32_t>(REQ_ACKED);
    req->flags |= REQ_GOT_DATA;
    req->ResetData();
}

// Starts the receiver on an accepted lead byte; a dropped frame returns to
// the waiting state.
ResultCode CPlat_E::Receive(StateFn wait, uint8_t lead) {
    returnState = wait;
    return RxHeader(lead);
}

ResultCode CPlat_E::WaitAck(CMachine* m) {
    CPlat_E* e = E(m);
    uint8_t b;
    ResultCode r = e->WaitStep(6, b);
    if (r != SUCCESS)
        return r;
    CRequest* q = e->req;
    if (b == ACK) {
        const bool multi = (q->flags & REQ_MULTI) != 0;
        q->SetLog(multi ? 4 : 5);
        e->afterState = multi ? e->nextState : nullptr;
        q->flags |= REQ_ACKED;
        q->flags &= ~static_cast<uint32_t>(REQ_GOT_DATA);
    } else if (b == NAK) {
        e->TakeNak();
    } else {
        return Noise(e, 6);
    }
    return e->Receive(WaitAck, b);
}

ResultCode CPlat_E::WaitReply(CMachine* m) {
    CPlat_E* e = E(m);
    uint8_t b;
    ResultCode r = e->WaitStep(15, b);
    if (r != SUCCESS)
        return r;
    CRequest* q = e->req;
    const bool multi = (q->flags & REQ_MULTI) != 0;
    if (b == NAK) {
        e->TakeNak();
    } else if (b == STX) {
        e->TakeBlockLead(multi ? 4 : 5, multi ? Ack : nullptr);
    } else if (b == EOT && multi) {
        q->SetLog(6);
        e->afterState = Ack;
        q->flags &= ~kAnswerFlags;
    } else {
        return Noise(e, 7);
    }
    return e->Receive(WaitReply, b);
}

ResultCode CPlat_E::WaitStatus(CMachine* m) {
    CPlat_E* e = E(m);
    uint8_t b;
    ResultCode r = e->WaitStep(20, b);
    if (r != SUCCESS)
        return r;
    if (b == NAK)
        e->TakeNak();
    else if (b == STX)
        e->TakeBlockLead(4, nullptr);
    else
        return Noise(e, 5);
    return e->Receive(WaitStatus, b);
}

// ---------------------------------------------------------------------------
// Receiver

ResultCode CPlat_E::RxHeader(uint8_t) {
    rxSeq.Reset(6);
    rxOverflow = 0;
    clock.Start(static_cast<uint32_t>(baseTimeout));
    SetState(RxSeq);
    return SUCCESS;
}

// No byte: wait while the clock runs, else send the current frame again
// (code: STATE_RETRY for an answer that did not begin, STATE_TIMEOUT inside
// a frame); the answer is then no longer awaited.
ResultCode CPlat_E::TimeOut(int32_t stp, ResultCode code) {
    if (clock.Expired() == 0) {
        req->SetLog(3);
        return STATE_WAIT;
    }
    AnswerOver();
    req->SetLog(2);
    req->SetTmo(stp);
    SetState(retryState);
    return code;
}

namespace {

// Log 1 and the state's stp; then one byte (of a reply block's data when
// data is set), or the receiver's time-out. Returns SUCCESS with the byte, or
// the code of the wait.
ResultCode ReceiveByte(CPlat_E* e, int32_t stp, uint8_t& b, bool data = false) {
    e->req->SetLog(1);
    e->req->SetStp(stp);
    b = 0;
    if (!e->AwaitByte(b, e->clock, data))
        return STATE_WAIT;
    e->clock.Start(static_cast<uint32_t>(e->baseTimeout));
    return SUCCESS;
}

}  // namespace

ResultCode CPlat_E::RxSeq(CMachine* m) {
    CPlat_E* e = E(m);
    uint8_t b;
    if (ReceiveByte(e, 22, b) != SUCCESS)
        return e->TimeOut(22, STATE_TIMEOUT);
    if (b != '*') {
        e->rxSeq.Push(static_cast<char>(b));
        return SUCCESS;
    }
    if (!CNumber::Equals(e->rxSeq, e->seq)) {
        e->req->SetLog(4);
        e->SetState(e->returnState);
        return STATE_RESET;
    }
    e->SetState((e->req->flags & REQ_GOT_DATA) ? RxData : RxEtx);
    return SUCCESS;
}

ResultCode CPlat_E::RxData(CMachine* m) {
    CPlat_E* e = E(m);
    uint8_t b;
    if (ReceiveByte(e, 23, b, true) != SUCCESS)
        return e->TimeOut(23, STATE_TIMEOUT);
    if (b == ETX) {
        e->req->SetLog(4);
        e->SetState(RxBcc);
    } else if (!e->req->StoreByte(b)) {
        e->rxOverflow = 1;
    }
    return SUCCESS;
}

ResultCode CPlat_E::RxEtx(CMachine* m) {
    CPlat_E* e = E(m);
    uint8_t b;
    if (ReceiveByte(e, 24, b) != SUCCESS)
        return e->TimeOut(24, STATE_TIMEOUT);
    if (b != ETX) {
        e->req->SetLog(4);
        e->SetState(e->returnState);
        return STATE_RESET;
    }
    e->SetState(RxBcc);
    return SUCCESS;
}

ResultCode CPlat_E::RxBcc(CMachine* m) {
    CPlat_E* e = E(m);
    uint8_t b;
    if (ReceiveByte(e, 25, b) != SUCCESS)
        return e->TimeOut(25, STATE_TIMEOUT);
    // The scale's check bytes are read and not verified.
    e->req->flags &= ~static_cast<uint32_t>(REQ_BAD_REPLY);
    e->SetState(RxXor);
    return SUCCESS;
}

ResultCode CPlat_E::RxXor(CMachine* m) {
    CPlat_E* e = E(m);
    uint8_t b;
    if (ReceiveByte(e, 26, b) != SUCCESS)
        return e->TimeOut(26, STATE_TIMEOUT);
    e->SetState(RxTrail);
    return SUCCESS;
}

ResultCode CPlat_E::RxTrail(CMachine* m) {
    CPlat_E* e = E(m);
    uint8_t b;
    if (ReceiveByte(e, 27, b) == SUCCESS) {
        e->req->SetLog(2);
    } else if (e->clock.Expired() != 0) {
        // The frame is complete without its trailing byte.
        e->AnswerOver();
        e->req->SetLog(3);
        e->req->SetTmo(27);
    } else {
        return STATE_WAIT;
    }
    e->SetState(Dispatch);
    return SUCCESS;
}

ResultCode CPlat_E::Dispatch(CMachine* m) {
    CPlat_E* e = E(m);
    CRequest* q = e->req;
    q->SetLog(1);
    q->SetStp(28);
    if (q->flags & REQ_GOT_DATA) {
        if (e->rxOverflow) {
            // A block longer than the data block is never handed on cut short.
            e->Fail(BAD_DATA);
            e->Stop();
            return BAD_DATA;
        }
        q->PutData(e->rxSeq.Value());
        q->SetLog(3);
    }
    e->SetState(e->afterState);
    return SUCCESS;
}
