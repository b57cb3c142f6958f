#include "tools/frontend/CStreamReq.h"

#include "platform/textfile.h"
#include "protocol/CMachine.h"
#include "run/CInfo.h"

CStreamReq::CStreamReq(char command) : CInputFileReq(command) {}

CStreamReq::~CStreamReq() { CloseFile(); }

void CStreamReq::CloseFile() {
    if (file)
        std::fclose(file);
    file = nullptr;
}

int CStreamReq::GetData(int32_t block) {
    if (block <= 0) {
        CloseFile();
        scanDone = 0;
    }
    if (scanDone == 1) {
        lastStatus = 2;
        return 2;
    }
    if (!file) {
        file = OpenInput();
        if (!file) {
            lastBlock = block;
            lastStatus = -1;
            scanDone = 1;
            return -1;
        }
        ResetData();
        lastBlock = block - 1;
        lastStatus = 0;
        Start();
        if (lastStatus != 0)
            lastBlock = block;
    }
    if (block != lastBlock && machine) {
        int room = machine->MaxPayload();
        lastStatus = 0;
        dataLength = 0;
        data[0] = 0;
        blockNumber = block;
        Fill(room);
        // A last block that comes out empty is never handed on: after earlier
        // blocks the transfer simply ends here; with none, there was nothing
        // to load at all.
        if (lastStatus == 1 && dataLength == 0)
            lastStatus = block > 0 ? 2 : -1;
        if (lastStatus != 2)
            theInfo.ShowData(this);
    }
    if (lastStatus != 0) {
        CloseFile();
        scanDone = 1;
    }
    lastBlock = block;
    return lastStatus;
}

CLineStreamReq::CLineStreamReq(char command, int threshold_, bool recordAtSign_)
    : CStreamReq(command), threshold(threshold_), recordAtSign(recordAtSign_) {}

void CLineStreamReq::Start() {
    while (scanIndex < firstIndex) {
        int c = plat::TextGetc(file);
        if (c == EOF) {
            lastStatus = -1;
            return;
        }
        if (c == '\n')
            ++scanIndex;
    }
}

bool CLineStreamReq::AtEndOfFile() {
    int c = std::fgetc(file);
    if (c == EOF)
        return true;
    std::ungetc(c, file);
    return false;
}

// Appends one line's contribution to the data block. Stops early, leaving
// the line partly read, when the contribution grows beyond room.
CLineStreamReq::LineEnd CLineStreamReq::ReadLine(int room) {
    int32_t start = dataLength;
    for (;;) {
        int c = plat::TextGetc(file);
        if (c == EOF)
            return LINE_END_OF_FILE;
        if (c == '\n') {
            scanRecord = 1;
            return LINE_NEWLINE;
        }
        if (recordAtSign && scanRecord != 1)
            continue;
        int add = recordAtSign && c == '@' ? 2 : 1;
        if (dataLength - start + add > room)
            return LINE_TOO_LONG;
        AppendData(static_cast<uint8_t>(c));
        if (add == 2) {
            AppendData('*');
            scanRecord = 0;
        }
    }
}

void CLineStreamReq::Fill(int room) {
    while (room >= threshold && scanIndex <= lastIndex) {
        long lineStart = std::ftell(file);
        int32_t before = dataLength;
        LineEnd end = ReadLine(room);
        if (end == LINE_TOO_LONG) {
            dataLength = before;
            data[dataLength] = 0;
            scanRecord = 1;
            // A record larger than a whole block can never be sent.
            if (before == 0 || lineStart < 0 || std::fseek(file, lineStart, SEEK_SET) != 0)
                lastStatus = -1;
            break;
        }
        room -= dataLength - before;
        if (end == LINE_END_OF_FILE) {
            if (scanIndex < lastIndex)
                lastStatus = -1;
            ++scanIndex;
            room = 0;
            break;
        }
        ++scanIndex;
    }
    if (scanIndex > lastIndex && lastStatus == 0)
        lastStatus = 1;
    // The file ends where the next block would begin the range's last line:
    // this block is the last one.
    if (lastStatus == 0 && scanIndex == lastIndex && AtEndOfFile())
        lastStatus = 1;
}
