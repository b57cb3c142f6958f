// Loads whose data the protocol machine asks for block by block (GetData):
// the input file is opened at the first block of a transfer, read as far as
// each block needs, and closed at the block that ends the transfer.
#pragma once
#include <cstdio>
#include <string>

#include "tools/frontend/CFileReq.h"

class CStreamReq : public CInputFileReq {
public:
    explicit CStreamReq(char command);
    ~CStreamReq() override;
    // Block 0 (or below) starts a transfer over; 0 a block follows and more
    // come, 1 the last block, 2 nothing more to send, -1 error. A call with
    // the previous call's block number reads nothing and answers as before.
    int GetData(int32_t block) override;

    FILE* file = nullptr;
    int32_t lastBlock = 0;
    int32_t lastStatus = 0;

protected:
    // After the file was opened and the data block reset: positions the
    // reader at the first data to send (may set lastStatus -1).
    virtual void Start() {}
    // Fills the emptied data block with at most room bytes and sets
    // lastStatus to 1 when it is the last block, -1 on an error.
    virtual void Fill(int room) = 0;
    void CloseFile();
};

// Line-structured files (one record a line, lines counted from 0): the lines
// firstIndex to lastIndex are sent whole, without their line ends. A line is
// begun only while at least `threshold` bytes of the block are free; a line
// that does not fit what is left goes to the next block, and one that does
// not fit an empty block fails the transfer.
class CLineStreamReq : public CStreamReq {
public:
    // recordAtSign: each line contributes its text up to and including its
    // first '@', followed by '*'; the rest of the line is dropped.
    CLineStreamReq(char command, int threshold, bool recordAtSign);

protected:
    void Start() override;
    void Fill(int room) override;

private:
    enum LineEnd { LINE_NEWLINE, LINE_END_OF_FILE, LINE_TOO_LONG };
    LineEnd ReadLine(int limit);
    bool AtEndOfFile();

    int threshold;
    bool recordAtSign;
    std::string line;  // the line read last
    LineEnd lineEnd = LINE_NEWLINE;
    bool carried = false;  // line did not fit its block: it opens the next one
};
