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

    // Command exchange.
    static ResultCode Command(CMachine* m);         // step 3
    static ResultCode SendCommand(CMachine* m);     // step 5
    static ResultCode WaitAck(CMachine* m);         // step 6
    static ResultCode DataBlock(CMachine* m);       // step 7
    static ResultCode SendData(CMachine* m);        // step 9
    static ResultCode Eot(CMachine* m);             // step 10
    static ResultCode SendEot(CMachine* m);         // step 11
    // Query, poll and status poll.
    static ResultCode Query(CMachine* m);           // step 12
    static ResultCode SendQuery(CMachine* m);       // step 13
    static ResultCode WaitQueryAck(CMachine* m);    // step 14
    static ResultCode Poll(CMachine* m);            // step 15
    static ResultCode SendPoll(CMachine* m);        // step 16
    static ResultCode WaitData(CMachine* m);        // step 17
    static ResultCode StatusPoll(CMachine* m);      // step 18
    static ResultCode SendStatusPoll(CMachine* m);  // step 19
    static ResultCode WaitStatus(CMachine* m);      // step 20
    // Reception of a reply block.
    static ResultCode RxData(CMachine* m);   // step 23
    static ResultCode RxBcc(CMachine* m);    // step 25
    static ResultCode RxXor(CMachine* m);    // step 26
    static ResultCode RxTrail(CMachine* m);  // step 27
    static ResultCode Reply(CMachine* m);    // step 28

    ResultCode CommandBody();
    ResultCode DataBody();
    ResultCode QueryBody();
    void BeginReceive(uint8_t lead);

    uint32_t ReplyTimeout() const { return replyTimeout; }

private:
    static CPlat_D* Self(CMachine* m) { return static_cast<CPlat_D*>(m); }

    // Frame pieces.
    void StartChecked(uint8_t lead);
    void EndChecked();
    void StartAddressed();
    void PutNumberText(CNumber& n);
    void PutBlockNumber(int& room);
    ResultCode PutFormatted(const char* format, long a, long b);
    void PutControl(uint8_t b);

    ResultCode KeyFieldsBody();
    ResultCode KeyFieldsBlock(int room);
    ResultCode FileBlock(int room);
    ResultCode StreamBlock();

    // Send steps: tries, flush, send; 1 when the frame went out.
    int SendFrame(int step);
    ResultCode SendFailed(ResultCode code);
    // Waiting steps: 1 and the byte when one came; otherwise handles the
    // answer time-out and returns 0 with the state's result in *wait.
    int WaitByte(int step, StateFn onTimeout, uint8_t& b, ResultCode& wait);
    // Reception steps: 1 and the byte when one came, else the inner time-out.
    int RxByte(int step, uint8_t& b, ResultCode& wait);

    ResultCode OnCommand();
    ResultCode OnSendCommand();
    ResultCode OnWaitAck();
    ResultCode OnDataBlock();
    ResultCode OnSendData();
    ResultCode OnSendEot();
    ResultCode OnQuery();
    ResultCode OnSendQuery();
    ResultCode OnWaitQueryAck();
    ResultCode OnSendPoll();
    ResultCode OnWaitData();
    ResultCode OnSendStatusPoll();
    ResultCode OnWaitStatus();
    ResultCode OnRxData();
    ResultCode OnRxBcc();
    ResultCode OnRxXor();
    ResultCode OnRxTrail();
    ResultCode OnReply();

    CNumber blockNo;
    CNumber rxNo;
    CNumber scaleId;
    int32_t triesLeft = 0;
    int32_t baseTimeout = 1000;
    uint32_t replyTimeout = 2000;
    CClock clock;
    StateFn firstState = nullptr;
    StateFn retryState = nullptr;
    StateFn nextState = nullptr;
};
