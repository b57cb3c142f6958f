/*
 * Common steps of whole-file loads: OpenForLoad empties the block and the count, Store adds bytes,
 * and Refuse empties both again and sets scanDone to stop the read.
 */
#include "tools/frontend/CWholeFileReq.h"

#include "platform/pnote.h"
#include "run/CInfo.h"

FILE* CWholeFileReq::OpenForLoad() {
    loaded = 0;
    ResetData();
    FILE* f = OpenInput();
    if (!f) theInfo.Report(MSG_FILE_OPEN);
    return f;
}

void CWholeFileReq::Store(uint8_t b) {
    if (!AppendData(b)) {
        // loaded is then the number of bytes the block already holds.
        Refuse(MSG_FILE_TOO_LONG, "more than the " + std::to_string(loaded) + " bytes that one load holds");
        return;
    }
    ++loaded;
}

void CWholeFileReq::Refuse(int message, const std::string& why) {
    if (!why.empty())
        plat::NoteFailure("%s: %s", openName, why.c_str());
    theInfo.Report(message);
    data[0] = 0;
    dataLength = 0;
    loaded = 0;
    scanDone = 1;
}
