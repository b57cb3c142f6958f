// Protocol machine of platform E scales. Every frame, both ways, carries a
// decimal sequence number and '*' after its lead byte; the scale answers
// commands, data blocks and EOT with a framed ACK or NAK, and queries and
// status polls with framed data blocks, each of which the host acknowledges
// with a framed ACK of its own.
#pragma once
#include <cstdint>

#include "links/CClock.h"
#include "protocol/CMachine.h"
#include "protocol/CNumber.h"

class CPlat_E : public CMachine {
public:
    CPlat_E();
    ~CPlat_E() override;
    ResultCode Prepare(CRequest* request) override;
    ResultCode Execute(CRequest* request) override;
    int MaxPayload() override { return 230; }

    // The state a run of this command letter starts in: Command, Query or
    // Enq; null for a letter that platform E does not know. Validation takes
    // its first state from here.
    static StateFn FirstStateFor(char command);

    // The given time, tripled on a TCP link.
    int32_t BaseTimeout(int32_t ms);

    // Bodies of the COMMAND, QUERY and DATA frames: each appends to the
    // transmit buffer and returns 0 or a failure (the data body also
    // STATE_STOP when nothing more is to be sent).
    ResultCode CommandBody();
    ResultCode QueryBody();
    ResultCode DataBody();

    // Sending side.
    static ResultCode Command(CMachine* m);
    static ResultCode SendCommand(CMachine* m);
    static ResultCode DataBlock(CMachine* m);
    static ResultCode SendData(CMachine* m);
    static ResultCode Eot(CMachine* m);
    static ResultCode SendEot(CMachine* m);
    static ResultCode Query(CMachine* m);
    static ResultCode SendQuery(CMachine* m);
    static ResultCode Ack(CMachine* m);
    static ResultCode SendAck(CMachine* m);
    static ResultCode Enq(CMachine* m);
    static ResultCode SendEnq(CMachine* m);
    // Waiting for the first byte of an answer.
    static ResultCode WaitAck(CMachine* m);
    static ResultCode WaitReply(CMachine* m);
    static ResultCode WaitStatus(CMachine* m);
    // Receiver of one frame from the scale.
    ResultCode RxHeader(uint8_t lead);
    static ResultCode RxSeq(CMachine* m);
    static ResultCode RxData(CMachine* m);
    static ResultCode RxEtx(CMachine* m);
    static ResultCode RxBcc(CMachine* m);
    static ResultCode RxXor(CMachine* m);
    static ResultCode RxTrail(CMachine* m);
    static ResultCode Dispatch(CMachine* m);

    CNumber seq;      // sequence number of the frame being built and sent
    CNumber rxSeq;    // sequence number of the frame being received
    CNumber scaleId;  // the request's scale as six digits
    int32_t triesLeft = 0;
    int32_t baseTimeout = 0;   // ms between two bytes of a received frame
    uint32_t replyTimeout = 0; // ms for an answer to begin
    int32_t blockIndex = 0;    // block number given to GetData
    CClock clock;
    StateFn retryState = nullptr;
    StateFn nextState = nullptr;
    StateFn afterState = nullptr;
    StateFn returnState = nullptr;
    StateFn firstState = nullptr;
    // The ACK being sent acknowledges a reply block (not the EOT): after it
    // the next block or the EOT is awaited, also when a NAK made it go again.
    uint8_t ackingBlock = 0;

private:
    // Frame layout helpers.
    void BeginFrame(uint8_t lead, int withScale);
    ResultCode HeadedFrame(ResultCode (CPlat_E::*body)(), StateFn send);
    ResultCode SendStep(int32_t stp);
    ResultCode SendThenWait(int32_t stp, StateFn self, StateFn wait, const AnswerLeads& answers);
    // Waits in state wait for one of the answers to the frame just sent,
    // for the answer time-out: the answer is outstanding meanwhile.
    void Await(StateFn wait, const AnswerLeads& answers);
    // The answers to a query and to the ACK of a reply block.
    const AnswerLeads& ReplyAnswers() const;
    int PutKeyByte();
    ResultCode WaitStep(int32_t stp, uint8_t& b);
    ResultCode TimeOut(int32_t stp, ResultCode code);
    void TakeNak();
    void TakeBlockLead(int32_t log, StateFn after);
    ResultCode Receive(StateFn wait, uint8_t lead);
    void RaiseReplyTimeout(uint32_t minimum);
    ResultCode OpenInputFile();
    ResultCode KeyFieldsCommand();
    ResultCode StreamedDataBody();
    ResultCode FileDataBody();
    ResultCode KeyFieldsDataBody();
    ResultCode TextDataBody();
};
