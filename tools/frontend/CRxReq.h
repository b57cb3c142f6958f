// Requests that ask a scale for one piece of information and log each reply
// block to the report as it comes: on the console in the interactive mode,
// as a line of RUVIZ.DAT on the command line. Nothing else is done with the
// reply.
#pragma once
#include "run/CRequest.h"

class CRxReq : public CRequest {
public:
    explicit CRxReq(char command) : CRequest(command) {}
    ~CRxReq() override {}
    void PutData(int32_t block) override;
    // The reply is the job: a run whose reply line could not be written to
    // the result file fails ("[ERRO 13]"), and forgets it.
    int FinishRun(ResultCode result) override;

private:
    int replyLost = 0;  // in the present run
};

// The version of the scale's EPROM ('V').
class CRxVerReq : public CRxReq {
public:
    CRxVerReq() : CRxReq('V') {}
};

// The password currently set in the scale ('s'). Showing it is the job of
// the one program that asks for it; it is written nowhere else.
class CRxPassReq : public CRxReq {
public:
    CRxPassReq() : CRxReq('s') {}
};

// The scale's status ('S').
class CRxStatReq : public CRxReq {
public:
    CRxStatReq() : CRxReq('S') {}
};
