#include "tools/frontend/CStreamReq.h"

#include "platform/pnote.h"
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
        if (lastStatus == 1 && dataLength == 0) {
            lastStatus = block > 0 ? 2 : -1;
            if (lastStatus == -1)
                plat::NoteFailure("%s holds no text from line %ld to line %ld (counted from 0)", openName,
                                  static_cast<long>(firstIndex), static_cast<long>(lastIndex));
        }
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
    carried = false;
    int before = '\n';
    while (scanIndex < firstIndex) {
        int c = plat::TextGetc(file);
        if (c == EOF) {
            // A last line with no line end is a line all the same.
            const long last = static_cast<long>(before == '\n' ? scanIndex - 1 : scanIndex);
            plat::NoteFailure("the last line of %s is line %ld, and the load starts at line %ld (lines are "
                              "counted from 0)",
                              openName, last, static_cast<long>(firstIndex));
            lastStatus = -1;
            return;
        }
        if (c == '\n')
            ++scanIndex;
        before = c;
    }
}

bool CLineStreamReq::AtEndOfFile() { return plat::TextAtEnd(file) != 0; }

// Reads the next line's contribution into line. Stops early, leaving the
// rest of the line unread, when it grows beyond limit.
CLineStreamReq::LineEnd CLineStreamReq::ReadLine(int limit) {
    line.clear();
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
        bool recordEnd = recordAtSign && c == '@';
        if (static_cast<int>(line.size()) + (recordEnd ? 2 : 1) > limit)
            return LINE_TOO_LONG;
        line += static_cast<char>(c);
        if (recordEnd) {
            line += '*';
            scanRecord = 0;
        }
    }
}

void CLineStreamReq::Fill(int room) {
    const int blockRoom = room;
    while (room >= threshold && scanIndex <= lastIndex) {
        if (!carried)
            lineEnd = ReadLine(blockRoom);
        carried = false;
        if (lineEnd == LINE_TOO_LONG) {
            // A record larger than a whole block can never be sent: the lines
            // before it go out, and the transfer fails at the next block.
            if (dataLength == 0) {
                plat::NoteFailure("%s line %ld (counted from 0) is longer than the %d bytes of a data block",
                                  openName, static_cast<long>(scanIndex), blockRoom);
                lastStatus = -1;
            } else {
                carried = true;
            }
            break;
        }
        if (static_cast<int>(line.size()) > room) {
            carried = true;  // it opens the next block
            break;
        }
        for (char c : line)
            AppendData(static_cast<uint8_t>(c));
        room -= static_cast<int>(line.size());
        ++scanIndex;
        if (lineEnd == LINE_END_OF_FILE) {
            if (scanIndex <= lastIndex) {
                // An empty last read is the end of the file, not a line.
                const long last = static_cast<long>(line.empty() ? scanIndex - 2 : scanIndex - 1);
                plat::NoteFailure("the last line of %s is line %ld, and the load ends at line %ld (lines are counted "
                                  "from 0)",
                                  openName, last, static_cast<long>(lastIndex));
                lastStatus = -1;
            }
            break;
        }
    }
    if (scanIndex > lastIndex && lastStatus == 0)
        lastStatus = 1;
    // The file ends where the next block would begin the range's last line:
    // this block is the last one.
    if (lastStatus == 0 && !carried && scanIndex == lastIndex && AtEndOfFile())
        lastStatus = 1;
}
