/*
 * Runs the platform D exchanges with a scale as a state machine whose states are member functions
 * wrapped as StateFn values; Prepare picks the first state and Execute runs it. A command goes out
 * as SOH, the six-digit scale identifier, STX and a body, waits for ACK or NAK, sends numbered
 * data blocks while the request has more, and ends with EOT. An acknowledged query is followed by
 * EOT and an ENQ poll; each reply block is checked by an additive and an XOR byte and answered ACK
 * or NAK until the scale sends EOT. triesLeft, retryState and nextState steer every wait state.
 */
#include "protocol/CPlat_D.h"

#include <cstdio>

#include "platform/pfile.h"
#include "protocol/ControlBytes.h"
#include "protocol/RequestCheck.h"
#include "run/CRequest.h"

namespace {

// Sends allowed for one frame; a NAK or time-out repeats the same frame until they run out.
constexpr int32_t kTries = 20;
// Passed to the clock as the gap allowed between reply bytes; the wait for a first answer is twice
// this unless a command raises it.
constexpr int32_t kBaseTimeout = 1000;
// The number of '*'-ended keyboard-map fields carried in the command frame itself.
constexpr int kKeyFieldsInCommand = 28;
// The most characters one field may hold before its '*'.
constexpr int kMaxKeyDigits = 5;

// What SendFrame reports to the send states.
enum SendOutcome { SENT, TRIES_OUT, SEND_FAILED };

// The answers that the frames get: a lone ACK or NAK for a command, a data
// block and a query; a reply block, the EOT after the last one, or a NAK for
// a poll (and the ACK or NAK that asks for the next block or the same one
// again); a reply block or a NAK for the status poll.
constexpr AnswerLeads kAckOrNak{{{ACK, AnswerForm::Alone}, {NAK, AnswerForm::Alone}}, 2};
constexpr AnswerLeads kBlockEotOrNak{
    {{STX, AnswerForm::Block}, {EOT, AnswerForm::Alone}, {NAK, AnswerForm::Alone}}, 3};
constexpr AnswerLeads kBlockOrNak{{{STX, AnswerForm::Block}, {NAK, AnswerForm::Alone}}, 2};

}  // namespace

CPlat_D::CPlat_D() : CMachine(PLAT_D) {
    blockNo.Format(6, 0, 0, 0);
    // Only the value of rxNo is read, as the index of received blocks, so it needs no rendered
    // text.
    rxNo.Reset(6);
    // Width and precision 6 give "%6.6lu", so identifier 42 is sent as "000042".
    scaleId.Format(6, 0, 6, 6);
}

const StateFn CPlat_D::Command = &State<&CPlat_D::OnCommand>;
const StateFn CPlat_D::SendCommand = &State<&CPlat_D::OnSendCommand>;
const StateFn CPlat_D::WaitAck = &State<&CPlat_D::OnWaitAck>;
const StateFn CPlat_D::DataBlock = &State<&CPlat_D::OnDataBlock>;
const StateFn CPlat_D::SendData = &State<&CPlat_D::OnSendData>;
const StateFn CPlat_D::Eot = &State<&CPlat_D::OnEot>;
const StateFn CPlat_D::SendEot = &State<&CPlat_D::OnSendEot>;
const StateFn CPlat_D::Query = &State<&CPlat_D::OnQuery>;
const StateFn CPlat_D::SendQuery = &State<&CPlat_D::OnSendQuery>;
const StateFn CPlat_D::WaitQueryAck = &State<&CPlat_D::OnWaitQueryAck>;
const StateFn CPlat_D::Poll = &State<&CPlat_D::OnPoll>;
const StateFn CPlat_D::SendPoll = &State<&CPlat_D::OnSendPoll>;
const StateFn CPlat_D::WaitData = &State<&CPlat_D::OnWaitData>;
const StateFn CPlat_D::StatusPoll = &State<&CPlat_D::OnStatusPoll>;
const StateFn CPlat_D::SendStatusPoll = &State<&CPlat_D::OnSendStatusPoll>;
const StateFn CPlat_D::WaitStatus = &State<&CPlat_D::OnWaitStatus>;
const StateFn CPlat_D::RxData = &State<&CPlat_D::OnRxData>;
const StateFn CPlat_D::RxBcc = &State<&CPlat_D::OnRxBcc>;
const StateFn CPlat_D::RxXor = &State<&CPlat_D::OnRxXor>;
const StateFn CPlat_D::RxTrail = &State<&CPlat_D::OnRxTrail>;
const StateFn CPlat_D::Reply = &State<&CPlat_D::OnReply>;

// ---------------------------------------------------------------------------
// Validation and execution

ResultCode CPlat_D::Prepare(CRequest* r) {
    // PrepareRequest decides both the result and which exchange opens the run; None leaves no
    // first state.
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

ResultCode CPlat_D::Execute(CRequest* r) { return ExecuteRequest(*this, r, firstState); }

// ---------------------------------------------------------------------------
// Frame pieces

void CPlat_D::PutNumberText(const CNumber& n) { PutString(n.Text(), n.TextLength()); }

// The block number and '*' in front of a numbered block; the number moves on.
void CPlat_D::PutBlockNumber(int& room) {
    PutNumberText(blockNo);
    PutByte('*');
    // Room loses the number's length and the '*': block 9 costs 2, block 10 costs 3.
    room -= blockNo.TextLength() + 1;
    // Adding renders the next number's text now, ready for the next block.
    blockNo.Add(1);
}

void CPlat_D::PutControl(uint8_t b) {
    // The buffer is emptied first, so a control byte replaces whatever frame was there; OnReply
    // relies on this to turn an ACK into a NAK.
    TxReset();
    PutByte(b);
    EndFrame();
}

// ENQ and the address: seven bytes, no check bytes, no final 0.
void CPlat_D::BuildPoll() {
    TxReset();
    PutByte(ENQ);
    PutNumberText(scaleId);
    EndFrame();
}

void CPlat_D::StartExchange() {
    // Every exchange starts with full tries, block number 1 and no received blocks; setting
    // scaleId renders the identifier from the request.
    triesLeft = kTries;
    baseTimeout = kBaseTimeout;
    blockNo.Value(1, 1);
    rxNo.Value(1, 0);
    scaleId.Value(1, req->scaleId);
}

ResultCode CPlat_D::OpenExchange(ResultCode (CPlat_D::*body)(), StateFn send) {
    StartExchange();
    OpenChecked(SOH);
    PutNumberText(scaleId);
    PutByte(STX);
    // The body is built after the header so its bytes follow STX; its result and the send state go
    // to SendBody.
    return SendBody((this->*body)(), send);
}


// ---------------------------------------------------------------------------
// Bodies

ResultCode CPlat_D::CommandBody() {
    req->SetLog(2);
    req->ClearFlag(REQ_MULTI);
    // The reply wait starts at twice the base time-out; letters that need longer set a floor in
    // atLeast, applied at the end: 'Z' raises 2000 to 8000, while 'A' with 700 keeps 2000.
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
        // A negative date or time replaces both with the present; each is then sent as six
        // zero-padded digits.
        if (req->date < 0 || req->time < 0)
            req->SetDateTimeNow();
        PutFormatted(letter == 'B' ? "B%6.6ld%6.6ld" : "W%6.6ld%6.6ld", static_cast<long>(req->date), static_cast<long>(req->time));
        break;
    case 'C':
        PutFormatted("C%ld*%ld*", static_cast<long>(req->firstIndex), static_cast<long>(req->lastIndex));
        multi = true;
        break;
    case 'E':
        PutByte('E');
        atLeast = 1000;
        break;
    case 'H':
    case 'Y':
        PutByte(static_cast<uint8_t>(letter));
        // Any file left open from an earlier request is closed first; an empty path or a failed
        // open gives BAD_PARAMETER.
        CloseFile();
        if (req->filePath[0])
            file = plat::OpenToRead(req->filePath);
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
        PutString(reinterpret_cast<const char*>(req->data.Read()), req->dataLength);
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
        // Exactly 17 bytes of the request data are sent, whatever its length.
        PutString(reinterpret_cast<const char*>(req->data.Read()), 17);
        break;
    case 'T':
        PutFormatted("T%ld*%ld*", static_cast<long>(req->firstIndex), static_cast<long>(req->lastIndex));
        atLeast = 1000;
        break;
    case 'U':
        PutFormatted("U%ld*%ld*", static_cast<long>(req->firstIndex), static_cast<long>(req->lastIndex));
        multi = true;
        break;
    case 'X':
        PutString("X0", 2);
        PutRepeat(' ', 20);
        // With a data length of 0 the data block's text up to its first 0.
        PutString(reinterpret_cast<const char*>(req->data.Read()), req->dataLength);
        break;
    case 'Z':
        PutFormatted("Z%ld*%ld*", static_cast<long>(req->firstIndex), static_cast<long>(req->lastIndex));
        atLeast = 8000;
        break;
    default:
        return BAD_COMMAND;
    }
    // REQ_MULTI was cleared on entry, so only the letters marked multi go on to data blocks after
    // the ACK instead of straight to EOT.
    if (multi)
        req->SetFlag(REQ_MULTI);
    if (replyTimeout < atLeast)
        replyTimeout = atLeast;
    return SUCCESS;
}

// The letter and the first 28 keyboard-map fields; the rest follow in data
// blocks.
ResultCode CPlat_D::KeyFieldsBody() {
    // An empty map marks the scan done, so DataBody also refuses any later block.
    if (req->dataLength == 0) {
        req->scanDone = 1;
        return BAD_PARAMETER;
    }
    PutByte(static_cast<uint8_t>(req->command));
    if (req->command == 'O') {
        // Only 'O' numbers its blocks, the command frame counting as block 1.
        int room = MaxPayload();
        PutBlockNumber(room);
    }
    // The scan position, field count and field length live in the request, so KeyFieldsBlock
    // continues where this loop stops.
    req->ResetScan();
    // Each '*' ends a field and the loop stops right after the 28th; "12*345*" counts two fields
    // after seven bytes.
    while (req->scanCount < kKeyFieldsInCommand) {
        // Running out of data, or past a payload's room, before the 28th field is an error.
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
    // REQ_MORE starts cleared; the block path that runs decides whether it is set again, and
    // OnSendData builds another block only if it is.
    req->SetLog(1);
    req->ClearFlag(REQ_MORE);
    int room = MaxPayload();
    switch (req->command) {
    case 'C':
    case 'I':
    case 'Q':
    case 'U':
        return StreamBlock();
    case 'Y':
        // 'Y' blocks carry a number, 'H' blocks do not.
        PutBlockNumber(room);
        return FileBlock(room);
    case 'H':
        return FileBlock(room);
    case 'K':
    case 'O':
        // scanDone is set once the map is exhausted or an error ended the scan, so no further
        // block is built.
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

// A block that the request produces ('C', 'I', 'Q', 'U'); 'Q' and 'U'
// blocks carry their number.
ResultCode CPlat_D::StreamBlock() {
    // rxNo is the index of the next block fetched from the request and moves on only after the
    // block is put.
    ResultCode r = NextRequestBlock(rxNo.Value());
    if (r != SUCCESS)
        return r;
    if (req->command == 'Q' || req->command == 'U') {
        int room = MaxPayload();
        PutBlockNumber(room);
    }
    PutString(reinterpret_cast<const char*>(req->data.Read()), req->dataLength);
    rxNo.Add(1);
    return SUCCESS;
}

// File bytes as letters: 'A' + the high four bits, 'A' + the low four bits.
ResultCode CPlat_D::FileBlock(int room) {
    req->SetFlag(REQ_MORE);
    // Each file byte takes two payload bytes, so the loop needs room for both: byte 0x3C becomes
    // "DM".
    while (room > 1) {
        int c = file ? std::fgetc(file) : EOF;
        // A file that ends exactly as a block fills leaves REQ_MORE set, so one more block follows
        // with no file bytes.
        if (c == EOF) {
            req->ClearFlag(REQ_MORE);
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
    req->SetFlag(REQ_MORE);
    for (;;) {
        // Reaching the end of the data ends the blocks: the scan is marked done and REQ_MORE
        // cleared.
        if (req->scanIndex >= req->dataLength) {
            req->scanDone = 1;
            if (req->scanRun > 0) {
                PutByte('*');  // the last field lacked its end mark
                req->scanRun = 0;
                ++req->scanCount;
            }
            req->ClearFlag(REQ_MORE);
            return SUCCESS;
        }
        // A new field starts only with room for five characters and its '*'; with room 5 at a
        // field's start the block ends and the field goes into the next one.
        if (req->scanRun == 0 && room < kMaxKeyDigits + 1)
            return SUCCESS;
        uint8_t b = req->data[req->scanIndex];
        if (b == '*') {
            req->scanRun = 0;
            ++req->scanCount;
        } else if (++req->scanRun > kMaxKeyDigits) {
            req->scanDone = 1;
            req->ClearFlag(REQ_MORE);
            req->SetLog(8);
            return BAD_DATA;
        }
        PutByte(b);
        ++req->scanIndex;
        // A full block ends here with REQ_MORE still set.
        if (--room <= 0)
            return SUCCESS;
    }
}

ResultCode CPlat_D::QueryBody() {
    req->SetLog(1);
    req->ClearFlag(REQ_MULTI);
    // Query waits start at twice the base time-out, with no floor.
    replyTimeout = 2 * baseTimeout;
    char letter = req->command;
    switch (letter) {
    case 'D':
        PutFormatted("D%ld*%ld*", static_cast<long>(req->firstIndex), static_cast<long>(req->lastIndex));
        break;
    case 'F':
        PutFormatted("F%ld*%ld*", static_cast<long>(req->firstIndex), static_cast<long>(req->lastIndex));
        break;
    case 'G':
        PutFormatted("G%ld*%ld*", static_cast<long>(req->firstIndex), static_cast<long>(req->lastIndex));
        break;
    case 'R':
        PutFormatted("R%ld*%ld*", static_cast<long>(req->firstIndex), static_cast<long>(req->lastIndex));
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
        // 'S' and 'V' return before REQ_MULTI is set; the ranged queries and 'L' set it.
        PutByte(static_cast<uint8_t>(letter));
        return SUCCESS;
    default:
        req->SetLog(2);
        return BAD_COMMAND;
    }
    req->SetFlag(REQ_MULTI);
    return SUCCESS;
}

// ---------------------------------------------------------------------------
// Shared step parts

void CPlat_D::Await(StateFn wait, const AnswerLeads& answers) {
    // The wait for the first answer byte uses replyTimeout; AwaitAnswer is also given the expected
    // leads and the base time-out.
    clock.Start(replyTimeout);
    SetState(wait);
    AwaitAnswer(answers, replyTimeout, static_cast<uint32_t>(baseTimeout));
}

int CPlat_D::SendFrame(int step) {
    req->SetLog(1);
    req->SetStp(step);
    int outcome = SENT;
    // With no tries left nothing is sent: of 20 tries for one frame, the 21st send reports
    // TRIES_OUT.
    if (triesLeft == 0) {
        NoteTriesOut();
        req->SetLog(2);
        outcome = TRIES_OUT;
    } else {
        --triesLeft;
        TellWaitGoesOn(triesLeft);
        // Unread input is dropped before sending, so the answer read next follows this frame.
        FlushInput();
        if (TxSend() != SUCCESS) {
            req->SetLog(3);
            outcome = SEND_FAILED;
        }
    }
    if (outcome != SENT) {
        req->SetErr(BAD_SEND);
        Fail(BAD_SEND);  // only the first failure is the result
    }
    return outcome;
}

int CPlat_D::WaitByte(int step, StateFn onTimeout, uint8_t& b, ResultCode& wait) {
    req->SetLog(1);
    req->SetStp(step);
    // A byte ends the wait; otherwise an expired clock moves to onTimeout, which in every caller
    // is a send state that repeats the frame, and an unexpired one keeps waiting.
    if (AwaitByte(b, clock))
        return 1;
    if (clock.Expired() != 0) {
        AnswerOver();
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
    if (AwaitByte(b, clock)) {
        // Each byte restarts the clock with the base time-out, so inside a block the limit is the
        // gap between bytes, not the whole reply.
        clock.Start(static_cast<uint32_t>(baseTimeout));
        return 1;
    }
    req->SetLog(2);
    wait = STATE_WAIT;
    if (clock.Expired() != 0) {
        // The reply stopped short: refused and asked for again.
        AnswerOver();
        req->SetLog(3);
        req->SetTmo(step);
        req->SetFlag(REQ_BAD_REPLY);
        req->ClearFlag(REQ_GOT_DATA);
        SetState(Reply);
        wait = STATE_TIMEOUT;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Command exchange

ResultCode CPlat_D::OnCommand() {
    req->SetTip(30);
    req->SetLog(1);
    req->SetStp(3);
    return OpenExchange(&CPlat_D::CommandBody, SendCommand);
}

ResultCode CPlat_D::OnSendCommand() {
    if (SendFrame(5) != SENT) {
        Stop();
        return BAD_SEND;
    }
    retryState = SendCommand;
    nextState = req->HasFlag(REQ_MULTI) ? DataBlock : Eot;
    Await(WaitAck, kAckOrNak);
    return SUCCESS;
}

ResultCode CPlat_D::OnWaitAck() {
    uint8_t b;
    ResultCode wait;
    if (!WaitByte(6, retryState, b, wait))
        return wait;
    if (b == ACK) {
        req->SetLog(req->HasFlag(REQ_MULTI) ? 4 : 5);
        req->SetFlag(REQ_ACKED);
        req->ClearFlag(REQ_GOT_DATA);
        SetState(nextState);
        return SUCCESS;
    }
    if (b == NAK) {
        req->SetLog(6);
        req->ClearFlag(REQ_ACKED | REQ_GOT_DATA);
        // A NAK resends the same frame, drawing on the tries left.
        SetState(retryState);
        return SUCCESS;
    }
    req->SetLog(7);  // anything else is ignored; the time-out runs on
    return STATE_WAIT;
}

ResultCode CPlat_D::OnDataBlock() {
    req->SetStp(7);
    // Tries are refilled for each new block, so the limit applies per frame, not per exchange.
    triesLeft = kTries;
    OpenChecked(STX);
    ResultCode r = CloseBody(DataBody());
    // STATE_STOP goes to EOT without recording a result; any other failure is recorded first.
    if (r == STATE_STOP) {
        SetState(Eot);
        return r;
    }
    if (r != SUCCESS) {
        SetResult(r);  // the EOT still goes out
        SetState(Eot);
        return r;
    }
    SetState(SendData);
    return SUCCESS;
}

ResultCode CPlat_D::OnSendData() {
    if (SendFrame(9) != SENT) {
        // A data block that cannot be sent still leads to EOT, whereas a failed command stops at
        // once.
        SetState(Eot);
        return BAD_SEND;
    }
    req->ClearFlag(REQ_ACKED);
    retryState = SendData;
    // REQ_MORE as the block just built left it decides whether another block or EOT follows the
    // ACK.
    nextState = req->HasFlag(REQ_MORE) ? DataBlock : Eot;
    Await(WaitAck, kAckOrNak);
    return SUCCESS;
}

ResultCode CPlat_D::OnEot() {
    req->SetStp(10);
    triesLeft = kTries;
    PutControl(EOT);
    SetState(SendEot);
    return SUCCESS;
}

ResultCode CPlat_D::OnSendEot() {
    switch (SendFrame(11)) {
    // Only running out of tries stops here.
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

ResultCode CPlat_D::OnQuery() {
    req->SetTip(40);
    req->SetStp(12);
    return OpenExchange(&CPlat_D::QueryBody, SendQuery);
}

ResultCode CPlat_D::OnSendQuery() {
    if (SendFrame(13) != SENT) {
        Stop();
        return BAD_SEND;
    }
    req->SetLog(4);
    Await(WaitQueryAck, kAckOrNak);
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

ResultCode CPlat_D::OnPoll() {
    req->SetStp(15);
    triesLeft = kTries;
    // Block and received-block counts restart when polling begins; a poll resent through SendPoll
    // does not reset them.
    blockNo.Value(1, 1);
    rxNo.Value(1, 0);
    BuildPoll();
    SetState(SendPoll);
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
    Await(WaitData, kBlockEotOrNak);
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
        // Both paths lead back to SendPoll, which sends what Reply leaves in the buffer: ACK for a
        // good block, NAK for a bad one.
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

ResultCode CPlat_D::OnStatusPoll() {
    req->SetStp(18);  // tip stays as the run left it
    req->ClearFlag(REQ_MULTI);
    StartExchange();
    replyTimeout = 2 * kBaseTimeout;
    BuildPoll();
    SetState(SendStatusPoll);
    return SUCCESS;
}

ResultCode CPlat_D::OnSendStatusPoll() {
    if (SendFrame(19) != SENT) {
        Stop();
        return BAD_SEND;
    }
    RxReset();
    Await(WaitStatus, kBlockOrNak);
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
    // The lead STX is counted into both checks, which stay on through ETX.
    ClearSum();
    ClearXor();
    SumOn();
    XorOn();
    AddSum(lead);
    AddXor(lead);
    clock.Start(static_cast<uint32_t>(baseTimeout));
    // Flags from an earlier block are cleared so this block is judged alone.
    req->ClearFlag(REQ_ACKED | REQ_GOT_DATA | REQ_BAD_REPLY);
    req->ResetData();
    SetState(RxData);
}

// A wrong check byte: the block will be refused; err -20 is written at once
// (the run can still succeed when the block comes again good).
void CPlat_D::WrongCheckByte(int log) {
    req->SetLog(log);
    req->SetFlag(REQ_BAD_REPLY);
    req->ClearFlag(REQ_ACKED | REQ_GOT_DATA);
    req->SetErr(BAD_BCC);
}

ResultCode CPlat_D::OnRxData() {
    uint8_t b;
    ResultCode wait;
    if (!RxByte(23, b, wait))
        return wait;
    AddSum(b);
    AddXor(b);
    // ETX is counted before the checks are turned off, so the two check bytes that follow are
    // compared but not added in.
    if (b == ETX) {
        req->SetLog(5);
        SumOff();
        XorOff();
        SetState(RxBcc);
        return STATE_RESET;
    }
    req->SetLog(4);
    // REQ_GOT_DATA is set only by a data byte, so a block of just STX and ETX is acknowledged but
    // stores nothing.
    req->SetFlag(REQ_GOT_DATA);
    if (!req->StoreByte(b)) {
        // Longer than any block can be: it is never handed on, and its end
        // (which may never come) is not waited for.
        AnswerOver();
        Fail(BAD_DATA);
        Stop();
        return BAD_DATA;
    }
    return SUCCESS;
}

ResultCode CPlat_D::OnRxBcc() {
    uint8_t b;
    ResultCode wait;
    if (!RxByte(25, b, wait))
        return wait;
    if (b == GetBcc()) {
        req->SetLog(4);
        req->ClearFlag(REQ_BAD_REPLY);
    } else {
        WrongCheckByte(5);
    }
    SetState(RxXor);
    return SUCCESS;
}

ResultCode CPlat_D::OnRxXor() {
    uint8_t b;
    ResultCode wait;
    if (!RxByte(26, b, wait))
        return wait;
    // Once the additive byte was wrong, the XOR byte is not compared, so one error is written per
    // block.
    if (req->HasFlag(REQ_BAD_REPLY)) {
        req->SetLog(4);
        req->ClearFlag(REQ_ACKED | REQ_GOT_DATA);
    } else if (b == GetXor()) {
        req->SetLog(5);
        // REQ_ACKED marks a block whose checks both passed.
        req->SetFlag(REQ_ACKED);
    } else {
        WrongCheckByte(6);
    }
    SetState(RxTrail);
    return SUCCESS;
}

ResultCode CPlat_D::OnRxTrail() {
    uint8_t b;
    ResultCode wait;
    if (!RxByte(27, b, wait))
        return wait;
    // The last byte is read whatever its value; the block is then judged in Reply.
    req->SetLog(4);
    SetState(Reply);
    return SUCCESS;
}

ResultCode CPlat_D::OnReply() {
    req->SetLog(1);
    req->SetStp(28);
    if (req->HasFlag(REQ_BAD_REPLY)) {
        req->SetLog(2);
        // The byte at txStart leads what the transmit buffer holds. A poll's ENQ stays, so a bad
        // first reply or bad status reply resends the poll; a NAK already there is sent again with
        // tries still counting down.
        uint8_t lead = tx[txStart];
        if (lead != ENQ && lead != NAK) {
            // An acknowledgement in the buffer becomes a refusal.
            triesLeft = kTries;
            PutControl(NAK);
        }
        SetState(retryState);
        return SUCCESS;
    }
    // A good block with data goes to the request under index rxNo: in a query the first block is
    // stored as 0.
    if (req->HasFlag(REQ_GOT_DATA)) {
        req->SetLog(3);
        req->PutData(rxNo.Value());
        rxNo.Add(1);
    }
    // With no next state, as after a status reply, no ACK is built and the machine moves to no
    // state.
    if (nextState) {
        triesLeft = kTries;
        // The ACK is a new frame, so tries start full.
        PutControl(ACK);
    }
    SetState(nextState);
    return SUCCESS;
}
