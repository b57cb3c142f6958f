/*
 * Holds the transmit side of a protocol machine. A frame is built in tx from TxReset on, after an
 * optional radio preamble, and its bytes go in through PutByte, which feeds the additive and XOR
 * checks while they are on. OpenChecked and CloseChecked bracket a frame with its lead byte, ETX
 * and both check bytes. txRefused records any byte that did not fit, so CloseBody refuses to send
 * a frame cut short. SetResult and Fail store the run's outcome and pass failures on to the
 * attached request.
 */
#include "protocol/CMachine.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/pinterrupt.h"
#include "run/CRequest.h"

namespace {
// Ten 0x55 bytes and two 0xFF bytes, put before a radio frame.
constexpr int kPreambleLength = 12;
}

// Maps each single platform bit to its letter; a code with no bit or several bits set gives 0.
char PlatformLetter(uint16_t platform) {
    switch (platform) {
    case PLAT_A: return 'A';
    case PLAT_B: return 'B';
    case PLAT_C: return 'C';
    case PLAT_D: return 'D';
    case PLAT_E: return 'E';
    default: return 0;
    }
}

CMachine::CMachine(uint16_t platformCode) : platform(platformCode) { Init(); }

CMachine::~CMachine() { CloseFile(); }

void CMachine::Init() {
    std::memset(tx, 0, sizeof tx);
    std::memset(rx, 0, sizeof rx);
    txStart = 0;
    txLen = 0;
    txCap = sizeof tx;
    txRefused = 0;
    rxLen = 0;
    rxCap = sizeof rx;
    ClearSum();
    ClearXor();
    state = nullptr;
    req = nullptr;
    file = nullptr;
    link = nullptr;
    attachStatus = 0;
    resultCode = SUCCESS;
    resultName[0] = 0;
}

void CMachine::SetState(StateFn fn) { state = fn; }

void CMachine::Stop() { state = nullptr; }

// ---------------------------------------------------------------------------
// Building a frame

ResultCode CMachine::TxReset() {
    ClearSum();
    ClearXor();
    txRefused = 0;
    secretFrom = secretTo = 0;
    // The checks are cleared before the preamble, and the preamble is written straight into tx
    // rather than through PutByte, so it is never summed; txStart marks where the frame proper
    // begins (0 or 12).
    int n = PutPreamble(tx, static_cast<int>(txCap));
    txStart = n;
    txLen = static_cast<uint32_t>(n);
    // A 0 after the last byte keeps tx readable as a string while there is room.
    if (txLen < txCap)
        tx[txLen] = 0;
    return SUCCESS;
}

int CMachine::PutPreamble(uint8_t* buffer, int room) {
    // There is no preamble without a request, without room for all 12 bytes, or for a request that
    // is not radio.
    if (!req || !buffer || room < kPreambleLength || !req->IsRadio())
        return 0;
    std::memset(buffer, 0x55, 10);
    buffer[10] = 0xFF;
    buffer[11] = 0xFF;
    return kPreambleLength;
}

ResultCode CMachine::PutByte(uint8_t b) {
    // Once the buffer is full, every later byte is refused and marks the frame as not fitting; the
    // byte that fills the last slot is taken, but answered with BUFFER_FULL.
    if (txLen >= txCap) {
        txRefused = 1;
        return BAD_MEMORY;
    }
    AddSum(b);
    AddXor(b);
    tx[txLen++] = b;
    if (txLen < txCap)
        tx[txLen] = 0;
    return txLen == txCap ? BUFFER_FULL : SUCCESS;
}

ResultCode CMachine::PutRepeat(uint8_t b, int n) {
    if (n < 1)
        return BAD_PARAMETER;
    ResultCode r = SUCCESS;
    // Stops only on a refused byte; BUFFER_FULL on the last byte is returned as it is.
    for (int i = 0; i < n; ++i) {
        r = PutByte(b);
        if (r == BAD_MEMORY)
            break;
    }
    return r;
}

ResultCode CMachine::PutString(const char* text, int n) {
    if (!text)
        return BAD_PARAMETER;
    // An n below 1 means the whole NUL-ended text; an empty text is CANT_EXECUTE.
    if (n < 1)
        n = static_cast<int>(std::strlen(text));
    if (n == 0)
        return CANT_EXECUTE;
    ResultCode r = SUCCESS;
    for (int i = 0; i < n; ++i) {
        r = PutByte(static_cast<uint8_t>(text[i]));
        if (r == BAD_MEMORY)
            return r;
        // Example: with 2 slots left and the text "abc", 'a' gives SUCCESS and 'b' fills the
        // buffer with 'c' still to go, so the call ends with CANT_EXECUTE and the frame marked as
        // refused.
        if (r == BUFFER_FULL && i + 1 < n) {
            // The rest of the text has no room: it counts as refused.
            txRefused = 1;
            return CANT_EXECUTE;
        }
    }
    return r;
}

ResultCode CMachine::PutLastByte(uint8_t b) {
    ResultCode r = PutByte(b);
    EndFrame();
    return r;
}

ResultCode CMachine::EndFrame() { return SUCCESS; }

void CMachine::OpenChecked(uint8_t lead) {
    TxReset();
    // Both checks are on before the lead byte goes in, so the lead counts in both.
    SumOn();
    XorOn();
    PutByte(lead);
}

void CMachine::CloseChecked() {
    // ETX is still counted; the checks stop before their own bytes go in, and the final 0 is
    // outside them.
    PutByte(0x03);  // ETX
    SumOff();
    XorOff();
    PutByte(GetBcc());
    PutByte(GetXor());
    PutLastByte(0);
}

ResultCode CMachine::CloseBody(ResultCode body) {
    if (body != SUCCESS)
        return body;
    CloseChecked();
    // A body that succeeded can still have lost bytes to a full buffer, which only txRefused
    // shows.
    return FrameFits() ? SUCCESS : BAD_DATA;
}

ResultCode CMachine::SendBody(ResultCode body, StateFn send) {
    ResultCode r = CloseBody(body);
    // A failure stores the result (and the request's error) and stops the run loop, so no send
    // state is entered.
    if (r != SUCCESS) {
        SetResult(r);
        Stop();
        return r;
    }
    SetState(send);
    return SUCCESS;
}

ResultCode CMachine::NextRequestBlock(int32_t block) {
    // GetData answers 0 for a block with more to follow, 1 for the last block, 2 for nothing more,
    // and any other value for an error.
    int answer = req->GetData(block);
    // The interrupt ended the read: the block may be cut short, and the run
    // ends as any wait that the interrupt cuts.
    if (plat::InterruptPending())
        return Interrupted();
    if (answer == 2) {
        req->SetLog(4);
        return STATE_STOP;
    }
    if (answer != 0 && answer != 1) {
        req->SetLog(5);
        return BAD_DATA;
    }
    req->SetLog(answer == 0 ? 2 : 3);
    // An empty block, or one larger than a data frame holds, is refused
    // before any of it is framed.
    if (req->dataLength < 1 || req->dataLength > MaxPayload())
        return BAD_DATA;
    if (answer == 0)
        req->flags |= REQ_MORE;
    return SUCCESS;
}

void CMachine::ClearSum() {
    sum = 0;
    bcc = 0;
    sumOn = 0;
}
void CMachine::SumOn() { sumOn = 1; }
void CMachine::SumOff() { sumOn = 0; }
void CMachine::AddSum(uint8_t b) {
    if (!sumOn)
        return;
    // Kept in unsigned arithmetic: only the low 8 bits matter.
    sum = static_cast<int32_t>(static_cast<uint32_t>(sum) + b);
    // bcc is the two's complement of the running sum, so the summed bytes plus bcc make 0 mod 256:
    // 0x02 and 0x41 sum to 0x43 and give a bcc of 0xBD.
    bcc = static_cast<uint8_t>(0u - static_cast<uint32_t>(sum));
}

void CMachine::ClearXor() {
    xorByte = 0;
    xorOn = 0;
}
void CMachine::XorOn() { xorOn = 1; }
void CMachine::XorOff() { xorOn = 0; }
void CMachine::AddXor(uint8_t b) {
    if (xorOn)
        xorByte ^= b;
}

void CMachine::RxReset() {
    // The checks are cleared too, so the checks of received bytes start from zero; rx[0] is 0, so
    // rx reads as an empty string.
    ClearSum();
    ClearXor();
    rxLen = 0;
    rx[0] = 0;
}

ResultCode CMachine::SetResult(int code) {
    resultCode = static_cast<ResultCode>(code);
    // The name is cut to fit resultName and always ends with a NUL.
    std::strncpy(resultName, ResultCodeName(code), sizeof resultName - 1);
    resultName[sizeof resultName - 1] = 0;
    // Only a failure is passed on to the request; SUCCESS leaves the request's error as it was.
    if (code != 0 && req)
        req->SetErr(code);
    return resultCode;
}

void CMachine::CloseFile() {
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
}

// Keeps the first failure of a run, since a later one does not overwrite it; Run's
// SetResult(SUCCESS) at the start of a run clears it.
void CMachine::Fail(ResultCode code) {
    if (resultCode == SUCCESS)
        SetResult(code);
}

int CMachine::PutFormatted(const char* format, ...) {
    // The text is printed into the request's data block and framed from there up to its NUL, so a
    // body cut at the block size is framed cut short; the value returned is the length that
    // vsnprintf wanted.
    char* text = reinterpret_cast<char*>(req->data.Take());
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, REQ_DATA_SIZE, format, args);
    va_end(args);
    PutString(text, 0);
    return n;
}
