// The promotional message ('X'): the file's text with each line end as CR,
// at most 200 bytes of text.
#pragma once
#include "tools/frontend/CWholeFileReq.h"

class CTxMesgReq : public CWholeFileReq {
public:
    explicit CTxMesgReq(char command = 'X') : CWholeFileReq(command) {}
    // The message; 0 when the file cannot be opened, is empty, or a text
    // character comes when 200 bytes are stored already.
    int LoadFile() override;
};
