#include "protocol/CMachine.h"

#include <cstring>

#include "links/CConnectLine.h"
#include "run/CRequest.h"

namespace {
constexpr int kPreambleLength = 12;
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
    int n = PutPreamble(tx, static_cast<int>(txCap));
    txStart = n;
    txLen = static_cast<uint32_t>(n);
    if (txLen < txCap)
        tx[txLen] = 0;
    return SUCCESS;
}

int CMachine::PutPreamble(uint8_t* buffer, int room) {
    if (!req || !buffer || room < kPreambleLength || !req->IsRadio())
        return 0;
    std::memset(buffer, 0x55, 10);
    buffer[10] = 0xFF;
    buffer[11] = 0xFF;
    return kPreambleLength;
}

ResultCode CMachine::PutByte(uint8_t b) {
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
    if (n < 1)
        n = static_cast<int>(std::strlen(text));
    if (n == 0)
        return CANT_EXECUTE;
    ResultCode r = SUCCESS;
    for (int i = 0; i < n; ++i) {
        r = PutByte(static_cast<uint8_t>(text[i]));
        if (r == BAD_MEMORY)
            return r;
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
    ClearSum();
    ClearXor();
    rxLen = 0;
    rx[0] = 0;
}

// ---------------------------------------------------------------------------
// Sending and reading through the connection line

ResultCode CMachine::TxSend() {
    if (txLen == 0)
        return CANT_EXECUTE;
    uint32_t written = 0;
    if (!LineWrite(tx, txLen, &written) || written != txLen)
        return BAD_SEND;
    return SUCCESS;
}

int CMachine::LineWrite(const uint8_t* buffer, uint32_t n, uint32_t* written) {
    return theConnectLine.Broadcast(buffer, n, written);
}

void CMachine::FlushInput() { theConnectLine.Flush(link); }

int CMachine::ReadByte(uint8_t& b) {
    uint32_t count = 0;
    return theConnectLine.Read(link, &b, 1, &count) && count == 1;
}

uint32_t CMachine::ValidateLink(LinkParams* params) { return theConnectLine.Validate(params); }

void CMachine::MachineTxStats(uint32_t& largest, uint32_t& smallest, uint32_t& total) {
    theConnectLine.TxStats(link, &largest, &smallest, &total);
}

void CMachine::MachineRxStats(uint32_t& largest, uint32_t& smallest, uint32_t& total) {
    theConnectLine.RxStats(link, &largest, &smallest, &total);
}

// ---------------------------------------------------------------------------
// Running

ResultCode CMachine::Run(CRequest* request) {
    if (!request)
        return SetResult(BAD_REQUEST);
    request->ClearState();
    SetResult(SUCCESS);
    request->SetTip(-1);
    ResultCode r = OpenLink(request);
    if (r != SUCCESS)
        return r;
    request->SetTip(0);

    req = request;
    if (!state) {
        r = SetResult(BAD_STATE);
    } else {
        CloseFile();
        while (state)
            r = state(this);
    }
    // Whatever way the run ended, no input file outlives it.
    CloseFile();

    if (request->command == 'M') {
        // Its own use and the use that the 'E' run left attached.
        ReleaseLink();
        ReleaseLink();
    } else if (request->command != 'E') {
        ReleaseLink();
    }
    return r;
}

ResultCode CMachine::OpenLink(CRequest* request) {
    if (!request)
        return SetResult(BAD_REQUEST);
    if (!AttachLink(&attachStatus, &request->link)) {
        request->SetLog(-1);
        request->SetErr(BAD_CON);
        return SetResult(BAD_CON);
    }
    return SetResult(SUCCESS);
}

int CMachine::AttachLink(uint32_t* status, LinkParams* params) {
    CConnect* attached = theConnectLine.Attach(status, params);
    if (!attached)
        return 0;
    if (!link)
        link = attached;
    return 1;
}

void CMachine::ReleaseLink() {
    if (theConnectLine.Release(link) == 1)
        link = nullptr;
}

ResultCode CMachine::SetResult(int code) {
    resultCode = static_cast<ResultCode>(code);
    std::strncpy(resultName, ResultCodeName(code), sizeof resultName - 1);
    resultName[sizeof resultName - 1] = 0;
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
