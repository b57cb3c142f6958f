/*
 * Logs each reply block through theInfo, keeping any lost log line until FinishRun reports it.
 */
#include "tools/frontend/CRxReq.h"

#include "run/CInfo.h"

void CRxReq::PutData(int32_t block) {
    blockNumber = block;
    if (!theInfo.LogReply(this))
        replyLost = 1;
}

int CRxReq::FinishRun(ResultCode) {
    const int lost = replyLost;
    replyLost = 0;
    return lost ? MSG_FILE_WRITE : -1;
}
