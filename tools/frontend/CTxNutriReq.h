// The nutrition load ('n'): a range of records of a nutrition file, each
// record its line up to and including the first '@', followed by '*'.
#pragma once
#include "tools/frontend/CStreamReq.h"

class CTxNutriReq : public CLineStreamReq {
public:
    explicit CTxNutriReq(char command = 'n') : CLineStreamReq(command, 146, true) {}
};
