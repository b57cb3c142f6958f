// The PLU index load ('U'): a range of lines of an index file, each line sent
// whole and unchanged, without its line end.
#pragma once
#include "tools/frontend/CStreamReq.h"

class CTxPluReq : public CLineStreamReq {
public:
    explicit CTxPluReq(char command = 'U') : CLineStreamReq(command, 55, false) {}
};
