// The label ('e') and footer ('r') texts: each line of the file becomes a
// line of the scale's text ended by CR, and the text ends with '@' (the first
// '@' of the file, or its end). Only the limits differ.
#pragma once
#include <cstdint>

#include "tools/frontend/CWholeFileReq.h"

class CTextReq : public CWholeFileReq {
public:
    CTextReq(char command, int32_t maxLineEnds, int32_t maxLineWidth);
    // The text up to its end mark; 0 when the file cannot be opened or holds
    // more line ends, longer lines or more bytes than may be sent.
    int LoadFile() override;

private:
    int32_t maxLineEnds;   // line ends in the text
    int32_t maxLineWidth;  // characters in one line
};

// The label text: at most 100 line ends and 2048 characters a line.
class CTxEtiqReq : public CTextReq {
public:
    explicit CTxEtiqReq(char command = 'e') : CTextReq(command, 100, 2048) {}
};

// The footer text: at most 10 line ends and 56 characters a line.
class CTxFootReq : public CTextReq {
public:
    explicit CTxFootReq(char command = 'r') : CTextReq(command, 10, 56) {}
};
