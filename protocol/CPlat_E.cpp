// Platform E: frames, sequence numbers, the states that send them and wait
// for the answers, and the receiver of the scale's frames.
#include "protocol/CPlat_E.h"

#include "links/CConnect.h"
#include "run/CRequest.h"

namespace {

constexpr uint8_t SOH = 0x01;
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t EOT = 0x04;
constexpr uint8_t ENQ = 0x05;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;

constexpr int32_t kTries = 20;
constexpr int32_t kLeaveBroadcastTries = 2;
constexpr int32_t kBaseTimeoutMs = 300;

CPlat_E* E(CMachine* m) { return static_cast<CPlat_E*>(m); }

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
    TxReset();
    SumOn();
    XorOn();
    PutByte(lead);
    if (withScale) {
        PutString(scaleId.Text(), 0);
        if (lead == SOH)
            PutByte(STX);
    }
    PutString(seq.Text(), 0);
    PutByte('*');
}

// ETX, both checks, and the final 0.
void CPlat_E::CloseFrame() {
    PutByte(ETX);
    SumOff();
    XorOff();
    PutByte(GetBcc());
    PutByte(GetXor());
    PutLastByte(0);
}

// Stores a failure unless an earlier one is stored already.
void CPlat_E::Fail(ResultCode code) {
    if (resultCode == SUCCESS)
        SetResult(code);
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
    e->baseTimeout = e->BaseTimeout(kBaseTimeoutMs);
    e->seq.Value(1, 0);
    e->scaleId.Value(1, r->scaleId);
    e->BeginFrame(SOH, 1);
    ResultCode body = e->CommandBody();
    if (body != SUCCESS) {
        e->SetResult(body);
        e->Stop();
        return body;
    }
    e->CloseFrame();
    if (!e->FrameFits()) {
        // Never send a frame cut short.
        e->SetResult(BAD_DATA);
        e->Stop();
        return BAD_DATA;
    }
    e->SetState(SendCommand);
    return SUCCESS;
}

// The common part of the send states: the try count, the flush of unread
// input and the write. SUCCESS when the frame went out; otherwise the state
// has recorded the failure and the caller takes its own failure step.
ResultCode CPlat_E::SendStep(int32_t stp) {
    req->SetLog(1);
    req->SetStp(stp);
    if (triesLeft <= 0) {
        req->SetLog(2);
        req->SetErr(BAD_SEND);
        Fail(BAD_SEND);
        Stop();
        return BAD_SEND;
    }
    --triesLeft;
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

ResultCode CPlat_E::SendCommand(CMachine* m) {
    CPlat_E* e = E(m);
    ResultCode r = e->SendStep(5);
    if (r != SUCCESS) {
        e->Stop();
        return r;
    }
    e->retryState = SendCommand;
    e->nextState = DataBlock;
    e->clock.Start(e->replyTimeout);
    e->SetState(WaitAck);
    return SUCCESS;
}

ResultCode CPlat_E::DataBlock(CMachine* m) {
    CPlat_E* e = E(m);
    e->req->SetStp(7);
    e->triesLeft = kTries;
    e->blockIndex = e->seq.Value();
    e->seq.Add(1);
    e->BeginFrame(STX, 0);
    ResultCode body = e->DataBody();
    if (body == STATE_STOP) {
        e->SetState(Eot);
        return body;
    }
    if (body == SUCCESS) {
        e->CloseFrame();
        if (!e->FrameFits())
            body = BAD_DATA;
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
    e->clock.Start(e->replyTimeout);
    e->SetState(WaitAck);
    return SUCCESS;
}

ResultCode CPlat_E::Eot(CMachine* m) {
    CPlat_E* e = E(m);
    e->req->SetStp(10);
    e->triesLeft = kTries;
    e->seq.Add(1);
    e->BeginFrame(EOT, 0);
    e->CloseFrame();
    e->SetState(SendEot);
    return SUCCESS;
}

ResultCode CPlat_E::SendEot(CMachine* m) {
    CPlat_E* e = E(m);
    ResultCode r = e->SendStep(11);
    if (r != SUCCESS) {
        e->Stop();
        return r;
    }
    e->retryState = SendEot;
    e->nextState = nullptr;
    e->clock.Start(e->replyTimeout);
    e->SetState(WaitAck);
    return SUCCESS;
}

ResultCode CPlat_E::Query(CMachine* m) {
    CPlat_E* e = E(m);
    CRequest* r = e->req;
    r->SetStp(12);
    r->SetTip(40);
    e->triesLeft = kTries;
    e->baseTimeout = e->BaseTimeout(kBaseTimeoutMs);
    e->seq.Value(1, 0);
    e->scaleId.Value(1, r->scaleId);
    e->BeginFrame(SOH, 1);
    ResultCode body = e->QueryBody();
    if (body != SUCCESS) {
        e->SetResult(body);
        e->Stop();
        return body;
    }
    e->CloseFrame();
    e->SetState(SendQuery);
    return SUCCESS;
}

ResultCode CPlat_E::SendQuery(CMachine* m) {
    CPlat_E* e = E(m);
    ResultCode r = e->SendStep(14);
    if (r != SUCCESS) {
        e->Stop();
        return r;
    }
    e->retryState = SendQuery;
    e->clock.Start(e->replyTimeout);
    e->SetState(WaitReply);
    return SUCCESS;
}

ResultCode CPlat_E::Ack(CMachine* m) {
    CPlat_E* e = E(m);
    e->req->SetStp(16);
    e->triesLeft = kTries;
    e->seq.Add(1);
    e->BeginFrame(ACK, 0);
    e->CloseFrame();
    e->retryState = SendAck;
    e->SetState(SendAck);
    return SUCCESS;
}

ResultCode CPlat_E::SendAck(CMachine* m) {
    CPlat_E* e = E(m);
    ResultCode r = e->SendStep(17);
    if (r != SUCCESS && !e->state)
        return r;  // tries used up
    if (r != SUCCESS || (e->req->flags & REQ_GOT_DATA)) {
        // A failed write goes on waiting all the same; its error stays.
        e->clock.Start(e->replyTimeout);
        e->SetState(WaitReply);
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
    e->CloseFrame();
    e->SetState(SendEnq);
    return SUCCESS;
}

ResultCode CPlat_E::SendEnq(CMachine* m) {
    CPlat_E* e = E(m);
    ResultCode r = e->SendStep(19);
    if (r != SUCCESS) {
        e->Stop();
        return r;
    }
    e->retryState = SendEnq;
    e->nextState = nullptr;
    e->clock.Start(e->replyTimeout);
    e->SetState(WaitStatus);
    return SUCCESS;
}

// ---------------------------------------------------------------------------
// Waiting for an answer

// The part the three waiting states share: the status, one byte if there is
// one, and the answer time-out. Returns SUCCESS with a byte in b.
ResultCode CPlat_E::WaitStep(int32_t stp, uint8_t& b) {
    req->SetLog(1);
    req->SetStp(stp);
    b = 0;
    if (!ReadByte(b)) {
        if (clock.Expired() == 0) {
            req->SetLog(3);
            return STATE_WAIT;
        }
        req->SetLog(2);
        req->SetTmo(stp);
        SetState(retryState);
        return STATE_RETRY;
    }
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

ResultCode CPlat_E::WaitAck(CMachine* m) {
    CPlat_E* e = E(m);
    uint8_t b;
    ResultCode r = e->WaitStep(6, b);
    if (r != SUCCESS)
        return r;
    CRequest* q = e->req;
    if (b == ACK) {
        if (q->flags & REQ_MULTI) {
            q->SetLog(4);
            e->afterState = e->nextState;
        } else {
            q->SetLog(5);
            e->afterState = nullptr;
        }
        q->flags |= REQ_ACKED;
        q->flags &= ~static_cast<uint32_t>(REQ_GOT_DATA);
    } else if (b == NAK) {
        e->afterState = e->retryState;
        q->flags &= ~kAnswerFlags;
    } else {
        return Noise(e, 6);
    }
    e->returnState = WaitAck;
    return e->RxHeader(b);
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
        e->afterState = e->retryState;
        q->flags &= ~kAnswerFlags;
    } else if (b == STX) {
        q->SetLog(multi ? 4 : 5);
        e->afterState = multi ? Ack : nullptr;
        q->flags &= ~static_cast<uint32_t>(REQ_ACKED);
        q->flags |= REQ_GOT_DATA;
        q->ResetData();
    } else if (b == EOT && multi) {
        q->SetLog(6);
        e->afterState = Ack;
        q->flags &= ~kAnswerFlags;
    } else {
        return Noise(e, 7);
    }
    e->returnState = WaitReply;
    return e->RxHeader(b);
}

ResultCode CPlat_E::WaitStatus(CMachine* m) {
    CPlat_E* e = E(m);
    uint8_t b;
    ResultCode r = e->WaitStep(20, b);
    if (r != SUCCESS)
        return r;
    CRequest* q = e->req;
    if (b == NAK) {
        e->afterState = e->retryState;
        q->flags &= ~kAnswerFlags;
    } else if (b == STX) {
        q->SetLog(4);
        e->afterState = nullptr;
        q->flags &= ~static_cast<uint32_t>(REQ_ACKED);
        q->flags |= REQ_GOT_DATA;
        q->ResetData();
    } else {
        return Noise(e, 5);
    }
    e->returnState = WaitStatus;
    return e->RxHeader(b);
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

// No byte inside a frame: wait while the clock runs, else send the current
// frame again.
ResultCode CPlat_E::ReceiverTimeout(int32_t stp) {
    if (clock.Expired() == 0) {
        req->SetLog(3);
        return STATE_WAIT;
    }
    req->SetLog(2);
    req->SetTmo(stp);
    SetState(retryState);
    return STATE_TIMEOUT;
}

namespace {

// Log 1 and the state's stp; then one byte, or the receiver's time-out.
// Returns SUCCESS with the byte, or the code of the wait.
ResultCode ReceiveByte(CPlat_E* e, int32_t stp, uint8_t& b) {
    e->req->SetLog(1);
    e->req->SetStp(stp);
    b = 0;
    if (!e->ReadByte(b))
        return STATE_WAIT;
    e->clock.Start(static_cast<uint32_t>(e->baseTimeout));
    return SUCCESS;
}

}  // namespace

ResultCode CPlat_E::RxSeq(CMachine* m) {
    CPlat_E* e = E(m);
    uint8_t b;
    if (ReceiveByte(e, 22, b) != SUCCESS)
        return e->ReceiverTimeout(22);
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
    if (ReceiveByte(e, 23, b) != SUCCESS)
        return e->ReceiverTimeout(23);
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
        return e->ReceiverTimeout(24);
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
        return e->ReceiverTimeout(25);
    // The scale's check bytes are read and not verified.
    e->req->flags &= ~static_cast<uint32_t>(REQ_BAD_REPLY);
    e->SetState(RxXor);
    return SUCCESS;
}

ResultCode CPlat_E::RxXor(CMachine* m) {
    CPlat_E* e = E(m);
    uint8_t b;
    if (ReceiveByte(e, 26, b) != SUCCESS)
        return e->ReceiverTimeout(26);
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
