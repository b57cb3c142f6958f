// Base of the scale protocol machines: transmit buffer, check bytes, the
// state-function run loop and the link attached for a run.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>

#include "protocol/CAnswerScan.h"
#include "protocol/ResultCode.h"

class CClock;
class CRequest;
class CConnect;
struct LinkParams;
class CMachine;

typedef ResultCode (*StateFn)(CMachine* m);

enum : uint16_t { PLAT_A = 1, PLAT_B = 2, PLAT_C = 4, PLAT_D = 8, PLAT_E = 16 };

// Letter of a platform code in the scale text, or 0.
char PlatformLetter(uint16_t platform);

enum : uint32_t {
    REQ_RADIO = 0x01,
    REQ_MULTI = 0x02,
    REQ_ACKED = 0x04,
    REQ_MORE = 0x08,
    REQ_GOT_DATA = 0x10,
    REQ_BAD_REPLY = 0x20
};

class CMachine {
public:
    explicit CMachine(uint16_t platform);
    // Closes a file that a command body left open; releases no link.
    virtual ~CMachine();
    virtual ResultCode Prepare(CRequest* req) = 0;
    virtual ResultCode Execute(CRequest* req) = 0;
    virtual int MaxPayload() = 0;

    uint16_t Platform() const { return platform; }
    ResultCode Result() const { return resultCode; }
    const char* ResultName() const { return resultName; }
    CConnect* Link() const { return link; }

    // Byte statistics of the link that the machine holds (zeros without one).
    void MachineTxStats(uint32_t& largest, uint32_t& smallest, uint32_t& total);
    void MachineRxStats(uint32_t& largest, uint32_t& smallest, uint32_t& total);

    void Init();
    void SetState(StateFn fn);
    StateFn State() const { return state; }
    void Stop();
    // True when the last run sent a frame, or part of one.
    bool RunSent() const { return runSent; }

    ResultCode TxReset();
    int PutPreamble(uint8_t* buffer, int room);
    ResultCode PutByte(uint8_t b);
    ResultCode PutRepeat(uint8_t b, int n);
    ResultCode PutString(const char* text, int n);
    ResultCode PutLastByte(uint8_t b);
    ResultCode EndFrame();
    // 1 while every byte put since the last TxReset went into the buffer: a
    // frame is sent only when it fits whole.
    int FrameFits() const { return txRefused == 0; }
    // A frame under both check bytes: TxReset, both checks on, the lead byte;
    // and its end: ETX, both checks off, the additive and the XOR check byte,
    // the final 0.
    void OpenChecked(uint8_t lead);
    void CloseChecked();
    // Ends a frame whose body has been put: when the body succeeded,
    // CloseChecked, and BAD_DATA for a frame that did not fit the transmit
    // buffer (it is never sent cut short); otherwise the body's result.
    ResultCode CloseBody(ResultCode body);
    // Closes a headed frame's body: on success the send state comes next;
    // a failure is stored and ends the run.
    ResultCode SendBody(ResultCode body, StateFn send);
    // Asks the request for the next block of a streamed load (GetData with
    // the block number): SUCCESS with the block in the request's data block
    // and REQ_MORE set when more follow; STATE_STOP when nothing more is to
    // be sent; BAD_DATA for an error, an empty block or one larger than
    // MaxPayload. Writes log 2 to 5.
    ResultCode NextRequestBlock(int32_t block);

    void ClearSum();
    void SumOn();
    void SumOff();
    void AddSum(uint8_t b);
    uint8_t GetBcc() const { return bcc; }
    void ClearXor();
    void XorOn();
    void XorOff();
    void AddXor(uint8_t b);
    uint8_t GetXor() const { return xorByte; }
    void RxReset();

    // Sends the frame in the transmit buffer to every open link.
    ResultCode TxSend();
    void FlushInput();
    int ReadByte(uint8_t& b);
    // Reads a byte of a reply block's data (or the ETX that ends it). When
    // the trace keeps replies' data out (TRACE_CONCEAL_RX) a data byte is
    // traced as '*'.
    int ReadDataByte(uint8_t& b);
    // The command's letter has been put at letterAt and its body after it:
    // when the trace keeps command bodies out (TRACE_CONCEAL_TX), the TX
    // records of this frame show the body after the letter as '*'.
    void ConcealBodyAfter(uint32_t letterAt);
    // ReadByte (ReadDataByte when data) after waiting for a byte to arrive
    // for at most what is left of the clock's interval: the waiting states
    // block on the link instead of polling it. The byte goes to the
    // outstanding answer, if there is one.
    int AwaitByte(uint8_t& b, const CClock& clock, bool data = false);
    uint32_t ValidateLink(LinkParams* params);

    // Runs the state functions on an attached link until none is left, or
    // until an interrupt is pending (plat::InterruptPending): then the run
    // ends as Interrupted says.
    ResultCode Run(CRequest* req);
    ResultCode OpenLink(CRequest* req);
    int AttachLink(uint32_t* status, LinkParams* params);
    void ReleaseLink();
    ResultCode SetResult(int code);
    // Stores a failure unless an earlier one is stored already.
    void Fail(ResultCode code);
    // Prints a body into the start of the request's data block and adds it
    // to the frame from there; the data length stays as it was.
    int PutFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Closes the input file of the file-data commands, if one is open.
    void CloseFile();

    const uint8_t* TxData() const { return tx; }
    uint32_t TxLength() const { return txLen; }
    int32_t TxStart() const { return txStart; }

protected:
    // The answer to the frame just sent is outstanding from now on: one that
    // begins with one of the leads (a framed one carrying the sequence number
    // seq, when given), that may take waitMs to come and whose bytes come at
    // most quietMs apart. The bytes that the run reads (AwaitByte) go to it
    // until it has come whole; a wait for it that times out ends it
    // (AnswerOver).
    void AwaitAnswer(const AnswerLeads& leads, uint32_t waitMs, uint32_t quietMs, const CNumber* seq = nullptr);
    // The outstanding answer is no longer waited for: its time-out passed.
    void AnswerOver() { answer.Clear(); }

    uint16_t platform;
    StateFn state = nullptr;
    uint8_t tx[512];
    int32_t txStart = 0;
    uint32_t txLen = 0;
    uint32_t txCap = 512;
    uint8_t rx[512];
    int32_t rxLen = 0;
    uint32_t rxCap = 512;
    int32_t sum = 0;
    uint8_t bcc = 0;
    uint8_t sumOn = 0;
    uint8_t xorByte = 0;  // the XOR check byte
    uint8_t xorOn = 0;
    uint8_t txRefused = 0;  // a byte was refused since the last TxReset
    // Bytes of the frame that its TX records show as '*' (none when equal).
    uint32_t secretFrom = 0;
    uint32_t secretTo = 0;
    ResultCode resultCode = SUCCESS;
    char resultName[32];
    // Notes why the tries of a frame ran out (plat::NoteFailure): no byte
    // at all came from the scale since the frame first went out, and for
    // how long; or the scale did answer, but never took the frame.
    void NoteTriesOut();
    // A frame sent again while the scale is silent: a person at a terminal
    // is told once what is waited for (plat::TellWaitGoesOn). triesLeft:
    // the tries after the one now sent.
    void TellWaitGoesOn(int32_t triesLeft);
    // Since when the scale has sent nothing: set by the first frame sent
    // after its last byte (or the run's start), cleared by any byte of it.
    bool silent = false;
    uint32_t silentSince = 0;
    // The answer outstanding (AwaitAnswer): how long it may take to come,
    // how far apart its bytes may come, and when the last byte read for it
    // came (none yet: empty).
    CAnswerScan answer;
    uint32_t answerWaitMs = 0;
    uint32_t answerQuietMs = 0;
    std::optional<uint32_t> answerCameAt;
    bool runSent = false;  // the run sent a frame, or part of one

public:
    CRequest* req = nullptr;
    FILE* file = nullptr;
    CConnect* link = nullptr;
    uint32_t attachStatus = 0;

private:
    // Ends the run as if its tries had run out: BAD_SEND (unless a failure
    // came first), the step under way marked as timed out (log 2, tmo).
    // An outstanding answer (AwaitAnswer) is owed on the link
    // (CConnect::OweAnswer), expected until its full wait has passed from
    // now: the next frame sent on the link is sent only once it has come
    // whole, or began (here or later) and then stopped, or that time is
    // over (CConnectLine::Flush).
    ResultCode Interrupted();

    CMachine(const CMachine&) = delete;
    CMachine& operator=(const CMachine&) = delete;
};
