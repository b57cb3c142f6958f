#include "tools/frontend/CRxReq.h"

#include "run/CInfo.h"

void CRxReq::PutData(int32_t block) {
    blockNumber = block;
    theInfo.LogReply(this);
}
