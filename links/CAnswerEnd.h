// What tells when an answer that a link owes has come whole
// (CConnect::OweAnswer).
#pragma once
#include <cstdint>

class CAnswerEnd {
public:
    virtual ~CAnswerEnd() {}
    // Takes the next byte received (they are given one by one in their
    // order, as they are read); true once the bytes taken end a whole
    // answer.
    virtual bool Take(uint8_t b) = 0;
};
