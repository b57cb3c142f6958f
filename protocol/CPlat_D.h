// Protocol machine of platform D scales: addressed command and query frames
// with two check bytes, numbered data blocks, one-byte ACK/NAK/EOT answers,
// polls for the scale's reply blocks and the status poll.
#pragma once
#include <cstdint>

#include "links/CClock.h"
#include "protocol/CMachine.h"
#include "protocol/CNumber.h"

class CPlat_D : public CMachine {
public:
    CPlat_D();
    ResultCode Prepare(CRequest* req) override;
    ResultCode Execute(CRequest* req) override;
    int MaxPayload() override { return 230; }

    StateFn FirstState() const { return firstState; }
    uint32_t ReplyTimeout() const { return replyTimeout; }

    // The states, with the step numbers they write to the request's stp.
    // Command exchange.
    static const StateFn Command;         // 3: build the command frame
    static const StateFn SendCommand;     // 5
    static const StateFn WaitAck;         // 6: ACK or NAK after a command or data block
    static const StateFn DataBlock;       // 7: build the next data block
    static const StateFn SendData;        // 9
    static const StateFn Eot;             // 10: build the EOT
    static const StateFn SendEot;         // 11: send it; the run ends
    // Query, poll and status poll.
    static const StateFn Query;           // 12: build the query frame
    static const StateFn SendQuery;       // 13
    static const StateFn WaitQueryAck;    // 14: on ACK the EOT goes out
    static const StateFn Poll;            // 15: build the poll
    static const StateFn SendPoll;        // 16: send the poll, ACK or NAK in the buffer
    static const StateFn WaitData;        // 17: a reply block or the EOT
    static const StateFn StatusPoll;      // 18: build the status poll
    static const StateFn SendStatusPoll;  // 19
    static const StateFn WaitStatus;      // 20
    // Reception of a reply block.
    static const StateFn RxData;   // 23: data bytes up to ETX
    static const StateFn RxBcc;    // 25: the additive check byte
    static const StateFn RxXor;    // 26: the XOR check byte
    static const StateFn RxTrail;  // 27: the last byte
    static const StateFn Reply;    // 28: refuse a bad block, or hand over a good one

    ResultCode CommandBody();
    ResultCode DataBody();
    ResultCode QueryBody();
    void BeginReceive(uint8_t lead);

private:
    // A state function that runs one of the steps below on the machine.
    template <ResultCode (CPlat_D::*Step)()>
    static ResultCode State(CMachine* m) {
        return (static_cast<CPlat_D*>(m)->*Step)();
    }

    ResultCode OnCommand();
    ResultCode OnSendCommand();
    ResultCode OnWaitAck();
    ResultCode OnDataBlock();
    ResultCode OnSendData();
    ResultCode OnEot();
    ResultCode OnSendEot();
    ResultCode OnQuery();
    ResultCode OnSendQuery();
    ResultCode OnWaitQueryAck();
    ResultCode OnPoll();
    ResultCode OnSendPoll();
    ResultCode OnWaitData();
    ResultCode OnStatusPoll();
    ResultCode OnSendStatusPoll();
    ResultCode OnWaitStatus();
    ResultCode OnRxData();
    ResultCode OnRxBcc();
    ResultCode OnRxXor();
    ResultCode OnRxTrail();
    ResultCode OnReply();

    // The counters, tries and address of a new exchange.
    void StartExchange();
    // The opening frame of an exchange (SOH, address, STX, body, ETX, check
    // bytes); a body failure is stored and stops the run.
    ResultCode OpenExchange(ResultCode (CPlat_D::*body)(), StateFn send);
    void BuildPoll();
    void PutNumberText(const CNumber& n);
    void PutBlockNumber(int& room);
    void PutControl(uint8_t b);

    ResultCode KeyFieldsBody();
    ResultCode KeyFieldsBlock(int room);
    ResultCode FileBlock(int room);
    ResultCode StreamBlock();

    // Send steps: tries, flush, send; SENT, TRIES_OUT or SEND_FAILED. A
    // failure is written to the request and stored when none was before.
    int SendFrame(int step);
    // Waits in state wait for one of the answers to the frame just sent,
    // for the answer time-out: the answer is outstanding meanwhile.
    void Await(StateFn wait, const AnswerLeads& answers);
    // Waiting steps: 1 and the byte when one came; otherwise 0 with the
    // state's result in wait, and after the answer time-out onTimeout next.
    int WaitByte(int step, StateFn onTimeout, uint8_t& b, ResultCode& wait);
    // Reception steps: 1 and the byte when one came; otherwise 0, and once
    // the time-out between two bytes expired the block is marked bad.
    int RxByte(int step, uint8_t& b, ResultCode& wait);
    void WrongCheckByte(int log);

    CNumber blockNo;  // number in front of numbered data blocks
    CNumber rxNo;     // next block asked of (GetData) or handed to (PutData) the request
    CNumber scaleId;  // six-digit address
    int32_t triesLeft = 0;
    int32_t baseTimeout = 1000;   // ms between two bytes of a reply
    uint32_t replyTimeout = 2000; // ms for the answer to a frame
    CClock clock;
    StateFn firstState = nullptr;
    StateFn retryState = nullptr;
    StateFn nextState = nullptr;
};
