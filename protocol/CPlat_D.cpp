#include "protocol/CPlat_D.h"

#include <cstdio>

#include "protocol/RequestCheck.h"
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
constexpr int32_t kBaseTimeout = 1000;
constexpr int kKeyFieldsInCommand = 28;
constexpr int kMaxKeyDigits = 5;

enum SendOutcome { SENT, TRIES_OUT, SEND_FAILED };

}  // namespace

CPlat_D::CPlat_D() : CMachine(PLAT_D) {
    blockNo.Format(6, 0, 0, 0);
    rxNo.Reset(6);
    scaleId.Format(6, 0, 6, 6);
}


// ---------------------------------------------------------------------------
// Validation and execution

ResultCode CPlat_D::Prepare(CRequest* r) {
    FirstStep step;
    ResultCode result = PrepareRequest(*this, r, step);
    switch (step) {
    case FirstStep::Command:
        firstState = Command;
        break;
    case FirstStep::Query:
        firstState = Query;
        break;
    case FirstStep::Status:
        firstState = StatusPoll;
        break;
    case FirstStep::None:
        firstState = nullptr;
        break;
    }
    if (result == SUCCESS)
        r->ClearRadio();  // platform D frames never carry the radio preamble
    return result;
}

ResultCode CPlat_D::Execute(CRequest* r) {
    if (!r)
        return SetResult(BAD_REQUEST);
    ResultCode result = Prepare(r);
    if (result != SUCCESS)
        return result;
    return RunPrepared(*this, r, firstState);
}

// ---------------------------------------------------------------------------
// Frame pieces

void CPlat_D::StartChecked(uint8_t lead) {
    TxReset();
    SumOn();
    XorOn();
    PutByte(lead);
}

void CPlat_D::EndChecked() {
    PutByte(ETX);
    SumOff();
    XorOff();
    PutByte(GetBcc());
    PutByte(GetXor());
    PutLastByte(0);
}

void CPlat_D::PutNumberText(CNumber& n) { PutString(n.Text(), n.TextLength()); }

void CPlat_D::StartAddressed() {
    StartChecked(SOH);
    PutNumberText(scaleId);
    PutByte(STX);
}

// The block number and '*' in front of a numbered block; the number moves on.
void CPlat_D::PutBlockNumber(int& room) {
    PutNumberText(blockNo);
    PutByte('*');
    room -= blockNo.TextLength() + 1;
    blockNo.Add(1);
}

// Formatted bodies are printed into the request's data block and added from
// there; the data length stays as it was.
ResultCode CPlat_D::PutFormatted(const char* format, long a, long b) {
    char* text = reinterpret_cast<char*>(req->data);
    std::snprintf(text, REQ_DATA_SIZE, format, a, b);
    PutString(text, 0);
    return SUCCESS;
}

void CPlat_D::PutControl(uint8_t b) {
    TxReset();
    PutByte(b);
    EndFrame();
}

static void SetFlag(CRequest* r, uint32_t bit) { r->flags |= bit; }
static void ClearFlag(CRequest* r, uint32_t bit) { r->flags &= ~bit; }
static bool HasFlag(const CRequest* r, uint32_t bit) { return (r->flags & bit) != 0; }

// ---------------------------------------------------------------------------
// Bodies

ResultCode CPlat_D::CommandBody() {
    req->SetLog(2);
    ClearFlag(req, REQ_MULTI);
    replyTimeout = 2 * baseTimeout;
    uint32_t atLeast = 0;
    bool multi = false;
    char letter = req->command;
    switch (letter) {
    case 'A':
        PutByte('A');
        atLeast = 700;
        break;
    case 'B':
    case 'W':
        if (req->date < 0 || req->time < 0)
            req->SetDateTimeNow();
        PutFormatted(letter == 'B' ? "B%6.6ld%6.6ld" : "W%6.6ld%6.6ld", req->date, req->time);
        break;
    case 'C':
        PutFormatted("C%ld*%ld*", req->firstIndex, req->lastIndex);
        multi = true;
        break;
    case 'E':
        PutByte('E');
        atLeast = 1000;
        break;
    case 'H':
    case 'Y':
        PutByte(static_cast<uint8_t>(letter));
        CloseFile();
        if (req->filePath[0])
            file = std::fopen(req->filePath, "rb");
        if (!file)
            return BAD_PARAMETER;
        multi = true;
        atLeast = 1000;
        break;
    case 'I':
    case 'Q':
        PutByte(static_cast<uint8_t>(letter));
        multi = true;
        break;
    case 'J':
        PutByte('J');
        PutString(reinterpret_cast<const char*>(req->data), req->dataLength);
        break;
    case 'K':
    case 'O': {
        ResultCode r = KeyFieldsBody();
        if (r != SUCCESS)
            return r;
        multi = true;
        break;
    }
    case 'M':
        PutByte('M');
        atLeast = 1000;
        break;
    case 'P':
        PutByte('P');
        PutString(reinterpret_cast<const char*>(req->data), 17);
        break;
    case 'T':
        PutFormatted("T%ld*%ld*", req->firstIndex, req->lastIndex);
        atLeast = 1000;
        break;
    case 'U':
        PutFormatted("U%ld*%ld*", req->firstIndex, req->lastIndex);
        multi = true;
        break;
    case 'X':
        PutString("X0", 2);
        PutRepeat(' ', 20);
        // With a data length of 0 the data block's text up to its first 0.
        PutString(reinterpret_cast<const char*>(req->data), req->dataLength);
        break;
    case 'Z':
        PutFormatted("Z%ld*%ld*", req->firstIndex, req->lastIndex);
        atLeast = 8000;
        break;
    default:
        return BAD_COMMAND;
    }
    if (multi)
        SetFlag(req, REQ_MULTI);
    if (replyTimeout < atLeast)
        replyTimeout = atLeast;
    return SUCCESS;
}

// The letter and the first 28 keyboard-map fields; the rest follow in data
// blocks.
ResultCode CPlat_D::KeyFieldsBody() {
    if (req->dataLength == 0) {
        req->scanDone = 1;
        return BAD_PARAMETER;
    }
    PutByte(static_cast<uint8_t>(req->command));
    if (req->command == 'O') {
        int room = MaxPayload();
        PutBlockNumber(room);
    }
    req->scanIndex = 0;
    req->scanCount = 0;
    req->scanRun = 0;
    req->scanRecord = 1;
    req->scanDone = 0;
    while (req->scanCount < kKeyFieldsInCommand) {
        if (req->scanIndex >= req->dataLength || req->scanIndex > MaxPayload()) {
            req->scanDone = 1;
            req->SetLog(3);
            return BAD_DATA;
        }
        uint8_t b = req->data[req->scanIndex];
        if (b == '*') {
            req->scanRun = 0;
            ++req->scanCount;
        } else if (++req->scanRun > kMaxKeyDigits) {
            req->SetLog(4);
            return BAD_DATA;
        }
        PutByte(b);
        ++req->scanIndex;
    }
    return SUCCESS;
}

ResultCode CPlat_D::DataBody() {
    req->SetLog(1);
    ClearFlag(req, REQ_MORE);
    int room = MaxPayload();
    switch (req->command) {
    case 'C':
    case 'I':
    case 'Q':
    case 'U':
        return StreamBlock();
    case 'Y':
        PutBlockNumber(room);
        return FileBlock(room);
    case 'H':
        return FileBlock(room);
    case 'K':
    case 'O':
        if (req->scanDone) {
            req->SetLog(6);
            return BAD_DATA;
        }
        if (req->command == 'O')
            PutBlockNumber(room);
        return KeyFieldsBlock(room);
    default:
        return BAD_COMMAND;
    }
}

// A block that the request produces ('C', 'I', 'Q', 'U').
ResultCode CPlat_D::StreamBlock() {
    int answer = req->GetData(rxNo.Value());
    if (answer == 2) {
        req->SetLog(4);
        return STATE_STOP;
    }
    if (answer != 0 && answer != 1) {
        req->SetLog(5);
        return BAD_DATA;
    }
    req->SetLog(answer == 0 ? 2 : 3);
    if (req->dataLength <= 0)
        return BAD_DATA;
    bool numbered = req->command == 'Q' || req->command == 'U';
    // The block, its number, ETX, the check bytes and the final 0 must fit the
    // transmit buffer; a block that does not is refused rather than cut.
    uint32_t need = static_cast<uint32_t>(req->dataLength) + 4;
    if (numbered)
        need += static_cast<uint32_t>(blockNo.TextLength()) + 1;
    if (need > txCap - txLen)
        return BAD_DATA;
    if (numbered) {
        int room = MaxPayload();
        PutBlockNumber(room);
    }
    PutString(reinterpret_cast<const char*>(req->data), req->dataLength);
    rxNo.Add(1);
    if (answer == 0)
        SetFlag(req, REQ_MORE);
    return SUCCESS;
}

// File bytes as letters: 'A' + the high four bits, 'A' + the low four bits.
ResultCode CPlat_D::FileBlock(int room) {
    SetFlag(req, REQ_MORE);
    while (room > 1) {
        int c = file ? std::fgetc(file) : EOF;
        if (c == EOF) {
            ClearFlag(req, REQ_MORE);
            CloseFile();
            break;
        }
        PutByte(static_cast<uint8_t>('A' + ((c >> 4) & 0x0F)));
        PutByte(static_cast<uint8_t>('A' + (c & 0x0F)));
        room -= 2;
    }
    return SUCCESS;
}

// The keyboard-map fields after the 28th; a field never straddles two blocks.
ResultCode CPlat_D::KeyFieldsBlock(int room) {
    SetFlag(req, REQ_MORE);
    for (;;) {
        if (req->scanIndex >= req->dataLength) {
            req->scanDone = 1;
            if (req->scanRun > 0) {
                PutByte('*');  // the last field lacked its end mark
                req->scanRun = 0;
                ++req->scanCount;
            }
            ClearFlag(req, REQ_MORE);
            return SUCCESS;
        }
        if (req->scanRun == 0 && room < kMaxKeyDigits + 1)
            return SUCCESS;
        uint8_t b = req->data[req->scanIndex];
        if (b == '*') {
            req->scanRun = 0;
            ++req->scanCount;
        } else if (++req->scanRun > kMaxKeyDigits) {
            req->scanDone = 1;
            ClearFlag(req, REQ_MORE);
            req->SetLog(8);
            return BAD_DATA;
        }
        PutByte(b);
        ++req->scanIndex;
        if (--room <= 0)
            return SUCCESS;
    }
}

ResultCode CPlat_D::QueryBody() {
    req->SetLog(1);
    ClearFlag(req, REQ_MULTI);
    replyTimeout = 2 * baseTimeout;
    char letter = req->command;
    switch (letter) {
    case 'D':
        PutFormatted("D%ld*%ld*", req->firstIndex, req->lastIndex);
        break;
    case 'F':
        PutFormatted("F%ld*%ld*", req->firstIndex, req->lastIndex);
        break;
    case 'G':
        PutFormatted("G%ld*%ld*", req->firstIndex, req->lastIndex);
        break;
    case 'R':
        PutFormatted("R%ld*%ld*", req->firstIndex, req->lastIndex);
        break;
    case 'N':
        // The request counts recipes from 1, the scale from 0.
        PutFormatted("N%ld*%ld*", static_cast<long>(req->firstIndex) - 1, static_cast<long>(req->lastIndex) - 1);
        break;
    case 'L':
        PutByte('L');
        break;
    case 'S':
    case 'V':
        PutByte(static_cast<uint8_t>(letter));
        return SUCCESS;
    default:
        req->SetLog(2);
        return BAD_COMMAND;
    }
    SetFlag(req, REQ_MULTI);
    return SUCCESS;
}

// ---------------------------------------------------------------------------
// Shared step parts

ResultCode CPlat_D::SendFailed(ResultCode code) {
    // Only the first failure becomes the machine's result.
    if (resultCode == SUCCESS)
        SetResult(code);
    return code;
}

int CPlat_D::SendFrame(int step) {
    req->SetLog(1);
    req->SetStp(step);
    if (triesLeft == 0) {
        req->SetLog(2);
        req->SetErr(BAD_SEND);
        SendFailed(BAD_SEND);
        return TRIES_OUT;
    }
    --triesLeft;
    FlushInput();
    if (TxSend() != SUCCESS) {
        req->SetLog(3);
        req->SetErr(BAD_SEND);
        SendFailed(BAD_SEND);
        return SEND_FAILED;
    }
    return SENT;
}

int CPlat_D::WaitByte(int step, StateFn onTimeout, uint8_t& b, ResultCode& wait) {
    req->SetLog(1);
    req->SetStp(step);
    if (ReadByte(b))
        return 1;
    if (clock.Expired() != 0) {
        req->SetLog(2);
        req->SetTmo(step);
        SetState(onTimeout);
        wait = STATE_RETRY;
    } else {
        req->SetLog(3);
        wait = STATE_WAIT;
    }
    return 0;
}

int CPlat_D::RxByte(int step, uint8_t& b, ResultCode& wait) {
    req->SetLog(1);
    req->SetStp(step);
    if (ReadByte(b)) {
        clock.Start(static_cast<uint32_t>(baseTimeout));
        return 1;
    }
    req->SetLog(2);
    wait = STATE_WAIT;
    if (clock.Expired() != 0) {
        // The reply stopped short: refused and asked for again.
        req->SetLog(3);
        req->SetTmo(step);
        SetFlag(req, REQ_BAD_REPLY);
        ClearFlag(req, REQ_GOT_DATA);
        SetState(Reply);
        wait = STATE_TIMEOUT;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Command exchange

ResultCode CPlat_D::Command(CMachine* m) { return Self(m)->OnCommand(); }
ResultCode CPlat_D::SendCommand(CMachine* m) { return Self(m)->OnSendCommand(); }
ResultCode CPlat_D::WaitAck(CMachine* m) { return Self(m)->OnWaitAck(); }
ResultCode CPlat_D::DataBlock(CMachine* m) { return Self(m)->OnDataBlock(); }
ResultCode CPlat_D::SendData(CMachine* m) { return Self(m)->OnSendData(); }
ResultCode CPlat_D::SendEot(CMachine* m) { return Self(m)->OnSendEot(); }

ResultCode CPlat_D::OnCommand() {
    req->SetTip(30);
    req->SetLog(1);
    req->SetStp(3);
    triesLeft = kTries;
    baseTimeout = kBaseTimeout;
    blockNo.Value(1, 1);
    rxNo.Value(1, 0);
    scaleId.Value(1, req->scaleId);
    StartAddressed();
    ResultCode r = CommandBody();
    if (r != SUCCESS) {
        SetResult(r);
        Stop();
        return r;
    }
    EndChecked();
    SetState(SendCommand);
    return SUCCESS;
}

ResultCode CPlat_D::OnSendCommand() {
    if (SendFrame(5) != SENT) {
        Stop();
        return BAD_SEND;
    }
    retryState = SendCommand;
    nextState = HasFlag(req, REQ_MULTI) ? DataBlock : Eot;
    clock.Start(replyTimeout);
    SetState(WaitAck);
    return SUCCESS;
}

ResultCode CPlat_D::OnWaitAck() {
    uint8_t b;
    ResultCode wait;
    if (!WaitByte(6, retryState, b, wait))
        return wait;
    if (b == ACK) {
        req->SetLog(HasFlag(req, REQ_MULTI) ? 4 : 5);
        SetFlag(req, REQ_ACKED);
        ClearFlag(req, REQ_GOT_DATA);
        SetState(nextState);
        return SUCCESS;
    }
    if (b == NAK) {
        req->SetLog(6);
        ClearFlag(req, REQ_ACKED | REQ_GOT_DATA);
        SetState(retryState);
        return SUCCESS;
    }
    req->SetLog(7);  // anything else is ignored; the time-out runs on
    return STATE_WAIT;
}

ResultCode CPlat_D::OnDataBlock() {
    req->SetStp(7);
    triesLeft = kTries;
    StartChecked(STX);
    ResultCode r = DataBody();
    if (r == STATE_STOP) {
        SetState(Eot);
        return r;
    }
    if (r != SUCCESS) {
        SetResult(r);  // the EOT still goes out
        SetState(Eot);
        return r;
    }
    EndChecked();
    SetState(SendData);
    return SUCCESS;
}

ResultCode CPlat_D::OnSendData() {
    if (SendFrame(9) != SENT) {
        SetState(Eot);
        return BAD_SEND;
    }
    ClearFlag(req, REQ_ACKED);
    retryState = SendData;
    nextState = HasFlag(req, REQ_MORE) ? DataBlock : Eot;
    clock.Start(replyTimeout);
    SetState(WaitAck);
    return SUCCESS;
}

ResultCode CPlat_D::Eot(CMachine* m) {
    CPlat_D* d = Self(m);
    d->req->SetStp(10);
    d->triesLeft = kTries;
    d->PutControl(EOT);
    d->SetState(SendEot);
    return SUCCESS;
}

ResultCode CPlat_D::OnSendEot() {
    switch (SendFrame(11)) {
    case TRIES_OUT:
        Stop();
        return BAD_SEND;
    case SEND_FAILED:
        return BAD_SEND;  // sent again at the next call
    default:
        req->SetLog(4);
        Stop();  // no answer to the EOT is awaited
        return SUCCESS;
    }
}

// ---------------------------------------------------------------------------
// Query, poll and status poll

ResultCode CPlat_D::Query(CMachine* m) { return Self(m)->OnQuery(); }
ResultCode CPlat_D::SendQuery(CMachine* m) { return Self(m)->OnSendQuery(); }
ResultCode CPlat_D::WaitQueryAck(CMachine* m) { return Self(m)->OnWaitQueryAck(); }
ResultCode CPlat_D::SendPoll(CMachine* m) { return Self(m)->OnSendPoll(); }
ResultCode CPlat_D::WaitData(CMachine* m) { return Self(m)->OnWaitData(); }
ResultCode CPlat_D::SendStatusPoll(CMachine* m) { return Self(m)->OnSendStatusPoll(); }
ResultCode CPlat_D::WaitStatus(CMachine* m) { return Self(m)->OnWaitStatus(); }

ResultCode CPlat_D::OnQuery() {
    req->SetTip(40);
    req->SetStp(12);
    triesLeft = kTries;
    baseTimeout = kBaseTimeout;
    blockNo.Value(1, 1);
    rxNo.Value(1, 0);
    scaleId.Value(1, req->scaleId);
    StartAddressed();
    ResultCode r = QueryBody();
    if (r != SUCCESS) {
        SetResult(r);
        Stop();
        return r;
    }
    EndChecked();
    SetState(SendQuery);
    return SUCCESS;
}

ResultCode CPlat_D::OnSendQuery() {
    if (SendFrame(13) != SENT) {
        Stop();
        return BAD_SEND;
    }
    req->SetLog(4);
    clock.Start(replyTimeout);
    SetState(WaitQueryAck);
    return SUCCESS;
}

ResultCode CPlat_D::OnWaitQueryAck() {
    uint8_t b;
    ResultCode wait;
    if (!WaitByte(14, SendQuery, b, wait))
        return wait;
    if (b == ACK) {
        req->SetLog(4);
        PutControl(EOT);
        TxSend();  // once; the poll follows whatever became of it
        SetState(Poll);
        return SUCCESS;
    }
    if (b == NAK) {
        req->SetLog(5);
        SetState(SendQuery);
        return SUCCESS;
    }
    req->SetLog(6);
    return STATE_WAIT;
}

ResultCode CPlat_D::Poll(CMachine* m) {
    CPlat_D* d = Self(m);
    d->req->SetStp(15);
    d->triesLeft = kTries;
    d->blockNo.Value(1, 1);
    d->rxNo.Value(1, 0);
    d->TxReset();
    d->PutByte(ENQ);
    d->PutNumberText(d->scaleId);
    d->EndFrame();
    d->SetState(SendPoll);
    return SUCCESS;
}

// Sends whatever the transmit buffer holds: the poll, or the ACK or NAK that
// Reply put there.
ResultCode CPlat_D::OnSendPoll() {
    if (SendFrame(16) == TRIES_OUT) {
        Stop();
        return BAD_SEND;
    }
    // A poll that did not go out is repeated after the time-out.
    clock.Start(replyTimeout);
    SetState(WaitData);
    return SUCCESS;
}

ResultCode CPlat_D::OnWaitData() {
    uint8_t b;
    ResultCode wait;
    if (!WaitByte(17, SendPoll, b, wait))
        return wait;
    switch (b) {
    case STX:
        req->SetLog(4);
        retryState = SendPoll;
        nextState = SendPoll;
        BeginReceive(b);
        return SUCCESS;
    case EOT:
        req->SetLog(5);
        Stop();  // the answer is complete
        return SUCCESS;
    case NAK:
        req->SetLog(6);
        SetState(SendPoll);
        return SUCCESS;
    default:
        req->SetLog(7);
        return STATE_WAIT;
    }
}

ResultCode CPlat_D::StatusPoll(CMachine* m) {
    CPlat_D* d = Self(m);
    CRequest* r = d->req;
    r->SetStp(18);
    ClearFlag(r, REQ_MULTI);
    d->triesLeft = kTries;
    d->baseTimeout = kBaseTimeout;
    d->replyTimeout = 2 * kBaseTimeout;
    d->blockNo.Value(1, 1);
    d->rxNo.Value(1, 0);
    d->scaleId.Value(1, r->scaleId);
    d->TxReset();
    d->PutByte(ENQ);
    d->PutNumberText(d->scaleId);
    d->EndFrame();
    d->SetState(SendStatusPoll);
    return SUCCESS;
}

ResultCode CPlat_D::OnSendStatusPoll() {
    if (SendFrame(19) != SENT) {
        Stop();
        return BAD_SEND;
    }
    RxReset();
    clock.Start(replyTimeout);
    SetState(WaitStatus);
    return SUCCESS;
}

ResultCode CPlat_D::OnWaitStatus() {
    uint8_t b;
    ResultCode wait;
    if (!WaitByte(20, SendStatusPoll, b, wait))
        return wait;
    if (b == STX) {
        req->SetLog(4);
        retryState = SendStatusPoll;
        nextState = nullptr;  // the status reply is not acknowledged
        BeginReceive(b);
        return SUCCESS;
    }
    if (b == NAK) {
        req->SetLog(5);
        SetState(SendStatusPoll);
        return SUCCESS;
    }
    req->SetLog(6);  // an EOT included
    return STATE_WAIT;
}

// ---------------------------------------------------------------------------
// Reception of a reply block: STX, data, ETX, additive check byte, XOR check
// byte, one more byte of any value.

void CPlat_D::BeginReceive(uint8_t lead) {
    ClearSum();
    ClearXor();
    SumOn();
    XorOn();
    AddSum(lead);
    AddXor(lead);
    clock.Start(static_cast<uint32_t>(baseTimeout));
    ClearFlag(req, REQ_ACKED | REQ_GOT_DATA | REQ_BAD_REPLY);
    req->ResetData();
    SetState(RxData);
}

ResultCode CPlat_D::RxData(CMachine* m) { return Self(m)->OnRxData(); }
ResultCode CPlat_D::RxBcc(CMachine* m) { return Self(m)->OnRxBcc(); }
ResultCode CPlat_D::RxXor(CMachine* m) { return Self(m)->OnRxXor(); }
ResultCode CPlat_D::RxTrail(CMachine* m) { return Self(m)->OnRxTrail(); }
ResultCode CPlat_D::Reply(CMachine* m) { return Self(m)->OnReply(); }

ResultCode CPlat_D::OnRxData() {
    uint8_t b;
    ResultCode wait;
    if (!RxByte(23, b, wait))
        return wait;
    AddSum(b);
    AddXor(b);
    if (b == ETX) {
        req->SetLog(5);
        SumOff();
        XorOff();
        SetState(RxBcc);
        return STATE_RESET;
    }
    req->SetLog(4);
    SetFlag(req, REQ_GOT_DATA);
    req->StoreByte(b);  // past the data block's room still counted in the checks
    return SUCCESS;
}

ResultCode CPlat_D::OnRxBcc() {
    uint8_t b;
    ResultCode wait;
    if (!RxByte(25, b, wait))
        return wait;
    if (b == GetBcc()) {
        req->SetLog(4);
        ClearFlag(req, REQ_BAD_REPLY);
    } else {
        req->SetLog(5);
        SetFlag(req, REQ_BAD_REPLY);
        ClearFlag(req, REQ_ACKED | REQ_GOT_DATA);
        req->SetErr(BAD_BCC);
    }
    SetState(RxXor);
    return SUCCESS;
}

ResultCode CPlat_D::OnRxXor() {
    uint8_t b;
    ResultCode wait;
    if (!RxByte(26, b, wait))
        return wait;
    if (HasFlag(req, REQ_BAD_REPLY)) {
        req->SetLog(4);
        ClearFlag(req, REQ_ACKED | REQ_GOT_DATA);
    } else if (b == GetXor()) {
        req->SetLog(5);
        SetFlag(req, REQ_ACKED);
    } else {
        req->SetLog(6);
        SetFlag(req, REQ_BAD_REPLY);
        ClearFlag(req, REQ_ACKED | REQ_GOT_DATA);
        req->SetErr(BAD_BCC);
    }
    SetState(RxTrail);
    return SUCCESS;
}

ResultCode CPlat_D::OnRxTrail() {
    uint8_t b;
    ResultCode wait;
    if (!RxByte(27, b, wait))
        return wait;
    req->SetLog(4);
    SetState(Reply);
    return SUCCESS;
}

ResultCode CPlat_D::OnReply() {
    req->SetLog(1);
    req->SetStp(28);
    if (HasFlag(req, REQ_BAD_REPLY)) {
        req->SetLog(2);
        uint8_t lead = tx[txStart];
        if (lead != ENQ && lead != NAK) {
            // An acknowledgement in the buffer becomes a refusal.
            triesLeft = kTries;
            PutControl(NAK);
        }
        SetState(retryState);
        return SUCCESS;
    }
    if (HasFlag(req, REQ_GOT_DATA)) {
        req->SetLog(3);
        req->PutData(rxNo.Value());
        rxNo.Add(1);
    }
    if (nextState) {
        triesLeft = kTries;
        PutControl(ACK);
    }
    SetState(nextState);
    return SUCCESS;
}
