// Platform E: what every command letter puts into the COMMAND, QUERY and
// DATA frames, whether data blocks follow, how the request's data is cut
// into blocks, and how long the scale may take to answer.
#include <cstdarg>
#include <cstdio>

#include "platform/pfile.h"
#include "protocol/CPlat_E.h"
#include "protocol/ControlBytes.h"
#include "run/CRequest.h"

namespace {

constexpr uint8_t TEXT_END = '@';
constexpr int kKeyFieldsInCommand = 28;
constexpr int kKeyDigitsMax = 5;
constexpr int kConfigurationBytes = 29;


// Line-end and line-length limits of the label ('e') and footer ('r') texts,
// and the room below which a text block ends.
struct TextLimits {
    int32_t lineEnds;
    int32_t lineLength;
    int32_t endRoom;  // the block ends when the room left is below this
};
TextLimits LimitsOf(char command) {
    return command == 'r' ? TextLimits{10, 56, 56} : TextLimits{100, 2048, 1};
}

}  // namespace

void CPlat_E::RaiseReplyTimeout(uint32_t minimum) {
    if (replyTimeout < minimum)
        replyTimeout = minimum;
}

ResultCode CPlat_E::OpenInputFile() {
    CloseFile();
    if (req->filePath[0] == 0)
        return BAD_PARAMETER;
    file = plat::OpenToRead(req->filePath);
    return file ? SUCCESS : BAD_PARAMETER;
}

// ---------------------------------------------------------------------------
// Command body

ResultCode CPlat_E::CommandBody() {
    CRequest* r = req;
    r->SetLog(2);
    r->ClearFlag(REQ_MULTI);
    replyTimeout = static_cast<uint32_t>(2 * baseTimeout);
    const long first = r->firstIndex, last = r->lastIndex;
    const char letter = r->command;
    switch (letter) {
    case 'A':
        PutString("A", 0);
        RaiseReplyTimeout(700);
        break;
    case 'B':
    case 'W':
        if (r->date < 0 || r->time < 0)
            r->SetDateTimeNow();
        PutFormatted("%c%6.6ld%6.6ld", letter, static_cast<long>(r->date), static_cast<long>(r->time));
        break;
    case 'C':
    case 'U':
    case 'n':
        PutFormatted("%c%ld*%ld*", letter, first, last);
        r->SetFlag(REQ_MULTI);
        break;
    case 'T':
    case 'Z':
    case 'z':
        PutFormatted("%c%ld*%ld*", letter, first, last);
        if (letter == 'T')
            RaiseReplyTimeout(1000);
        else if (letter == 'Z')
            RaiseReplyTimeout(8000);
        break;
    case 'E':
    case 'M':
        PutByte(static_cast<uint8_t>(letter));
        RaiseReplyTimeout(1000);
        break;
    case 'H':
    case 'Y':
    case 'f': {
        if (letter == 'f' && (r->firstIndex < 1 || r->firstIndex > 34))
            return BAD_PARAMETER;
        ResultCode opened = OpenInputFile();
        if (opened != SUCCESS)
            return opened;
        if (letter == 'f')
            PutFormatted("f%ld*", first);
        else
            PutByte(static_cast<uint8_t>(letter));
        r->SetFlag(REQ_MULTI);
        break;
    }
    case 'I':
    case 'Q':
        PutByte(static_cast<uint8_t>(letter));
        r->SetFlag(REQ_MULTI);
        break;
    case 'J':
    case 'c':
        PutByte(static_cast<uint8_t>(letter));
        PutString(reinterpret_cast<const char*>(r->data.Read()), r->dataLength);
        break;
    case 'X':
        PutString("X0", 0);
        PutRepeat(' ', 20);
        PutString(reinterpret_cast<const char*>(r->data.Read()), r->dataLength);
        break;
    case 'P':
        PutByte('P');
        PutString(reinterpret_cast<const char*>(r->data.Read()), kConfigurationBytes);
        break;
    case 'K':
    case 'O':
        return KeyFieldsCommand();
    case 'e':
    case 'r':
        PutByte(static_cast<uint8_t>(letter));
        r->ResetScan();
        r->SetFlag(REQ_MULTI);
        break;
    default:
        return BAD_COMMAND;
    }
    return SUCCESS;
}

// The letter and the first 28 key fields; the rest of the map follows in
// data blocks.
ResultCode CPlat_E::KeyFieldsCommand() {
    CRequest* r = req;
    if (r->dataLength < 1) {
        r->scanDone = 1;
        return BAD_PARAMETER;
    }
    PutByte(static_cast<uint8_t>(r->command));
    r->ResetScan();
    while (r->scanCount < kKeyFieldsInCommand) {
        if (r->scanIndex > MaxPayload() || r->scanIndex >= r->dataLength) {
            r->scanDone = 1;
            r->SetLog(3);
            return BAD_DATA;
        }
        if (!PutKeyByte()) {
            r->SetLog(4);
            return BAD_DATA;
        }
    }
    r->SetFlag(REQ_MULTI);
    return SUCCESS;
}

// The key-map byte at the scan cursor: '*' ends a field, any other byte is
// a digit of it. 0 (and the scan done) for a sixth digit; else the byte is
// appended and the cursor moves on.
int CPlat_E::PutKeyByte() {
    CRequest* r = req;
    uint8_t b = r->data[r->scanIndex];
    if (b == '*') {
        r->scanRun = 0;
        ++r->scanCount;
    } else if (++r->scanRun > kKeyDigitsMax) {
        r->scanDone = 1;
        return 0;
    }
    PutByte(b);
    ++r->scanIndex;
    return 1;
}

// ---------------------------------------------------------------------------
// Query body

ResultCode CPlat_E::QueryBody() {
    CRequest* r = req;
    r->SetLog(1);
    r->ClearFlag(REQ_MULTI);
    replyTimeout = static_cast<uint32_t>(2 * baseTimeout);
    const char letter = r->command;
    switch (letter) {
    case 'D':
    case 'F':
    case 'G':
    case 'R':
    case 'd':
        PutFormatted("%c%ld*%ld*", letter, static_cast<long>(r->firstIndex), static_cast<long>(r->lastIndex));
        r->SetFlag(REQ_MULTI);
        break;
    case 'N':
        // Recipe numbers are 1-based in the request and 0-based on the wire.
        PutFormatted("N%ld*%ld*", static_cast<long>(r->firstIndex) - 1, static_cast<long>(r->lastIndex) - 1);
        r->SetFlag(REQ_MULTI);
        break;
    case 'L':
        PutByte('L');
        r->SetFlag(REQ_MULTI);
        break;
    case 'S':
    case 'V':
    case 's':
        PutByte(static_cast<uint8_t>(letter));
        break;
    default:
        r->SetLog(2);
        return BAD_COMMAND;
    }
    return SUCCESS;
}

// ---------------------------------------------------------------------------
// Data body

ResultCode CPlat_E::DataBody() {
    req->SetLog(1);
    req->ClearFlag(REQ_MORE);
    switch (req->command) {
    case 'C':
    case 'I':
    case 'Q':
    case 'U':
    case 'n':
        return StreamedDataBody();
    case 'H':
    case 'Y':
    case 'f':
        return FileDataBody();
    case 'K':
    case 'O':
        return KeyFieldsDataBody();
    case 'e':
    case 'r':
        return TextDataBody();
    default:
        return BAD_COMMAND;
    }
}

// The request produces the blocks (GetData with the block number).
ResultCode CPlat_E::StreamedDataBody() {
    ResultCode r = NextRequestBlock(blockIndex);
    if (r == SUCCESS)
        PutString(reinterpret_cast<const char*>(req->data.Read()), req->dataLength);
    return r;
}

// File bytes as pairs of letters 'A' + high nibble, 'A' + low nibble.
ResultCode CPlat_E::FileDataBody() {
    if (!file)
        return BAD_DATA;
    req->SetFlag(REQ_MORE);
    for (int room = MaxPayload(); room > 1; room -= 2) {
        int c = std::fgetc(file);
        if (c == EOF) {
            req->ClearFlag(REQ_MORE);
            CloseFile();
            break;
        }
        PutByte(static_cast<uint8_t>('A' + ((c >> 4) & 0x0F)));
        PutByte(static_cast<uint8_t>('A' + (c & 0x0F)));
    }
    return SUCCESS;
}

// The key fields after the first 28; a field never straddles two blocks.
ResultCode CPlat_E::KeyFieldsDataBody() {
    CRequest* r = req;
    if (r->scanDone) {
        r->SetLog(6);
        return BAD_DATA;
    }
    int room = MaxPayload();
    r->SetFlag(REQ_MORE);
    for (;;) {
        if (r->scanIndex >= r->dataLength) {
            r->scanDone = 1;
            if (r->scanRun > 0) {
                PutByte('*');  // the last field gets its end mark
                r->scanRun = 0;
            }
            r->ClearFlag(REQ_MORE);
            break;
        }
        if (room < kKeyDigitsMax + 1 && r->scanRun == 0)
            break;
        if (!PutKeyByte()) {
            r->ClearFlag(REQ_MORE);
            r->SetLog(8);
            return BAD_DATA;
        }
        if (--room == 0)
            break;
    }
    return SUCCESS;
}

// Label and footer texts: lines end with CR, the text with '@'. scanRecord
// tells whether a line is open.
ResultCode CPlat_E::TextDataBody() {
    CRequest* r = req;
    const TextLimits limits = LimitsOf(r->command);
    if (r->scanDone) {
        r->ClearFlag(REQ_MORE);
        return BAD_DATA;
    }
    if (r->dataLength == 1 && r->data[0] == TEXT_END) {
        PutByte(TEXT_END);
        r->scanDone = 1;
        return SUCCESS;
    }
    int32_t room = MaxPayload();
    r->SetFlag(REQ_MORE);
    auto put = [&](uint8_t b) {
        PutByte(b);
        --room;
    };
    // The end of the text: the open line gets its CR, then '@'.
    auto finish = [&]() {
        if (r->scanRecord)
            put(CR);
        else
            r->scanRecord = 1;
        put(TEXT_END);
        r->scanDone = 1;
        r->ClearFlag(REQ_MORE);
    };
    if (r->scanIndex >= r->dataLength) {
        finish();
        return SUCCESS;
    }
    for (;;) {
        uint8_t b = r->data[r->scanIndex];
        if (b == CR) {
            r->scanRecord = 0;
            r->scanRun = 0;
            if (++r->scanCount > limits.lineEnds) {
                r->ClearFlag(REQ_MORE);
                r->scanDone = 1;
                return BAD_DATA;
            }
            put(CR);
        } else if (b == TEXT_END) {
            finish();  // later bytes are never sent
        } else {
            r->scanRecord = 1;
            if (++r->scanRun > limits.lineLength) {
                r->scanDone = 1;
                r->ClearFlag(REQ_MORE);
                return BAD_DATA;
            }
            put(b);
        }
        ++r->scanIndex;
        if (r->scanIndex >= r->dataLength) {
            if (!r->scanDone)
                finish();
            r->ClearFlag(REQ_MORE);
        }
        if (r->scanDone || room < limits.endRoom)
            break;
    }
    return SUCCESS;
}
