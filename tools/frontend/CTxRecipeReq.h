// The recipe loads ('Q' to the broadcast list, 'I' to one scale): the whole
// recipe file, cut into blocks of the machine's payload, with each line end
// sent as CR and the line end after an '@' dropped.
#pragma once
#include "tools/frontend/CStreamReq.h"

class CTxRecipeReq : public CStreamReq {
public:
    explicit CTxRecipeReq(char command) : CStreamReq(command) {}

protected:
    void Start() override;
    void Fill(int room) override;
};
