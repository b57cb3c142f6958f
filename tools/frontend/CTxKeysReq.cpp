#include "tools/frontend/CTxKeysReq.h"

#include <cstdio>

#include "platform/pnote.h"
#include "platform/textfile.h"
#include "run/CInfo.h"

int CTxKeysReq::LoadFile() {
    // A load that fails leaves no map behind, whatever an earlier one held.
    ResetData();
    if (!fileName[0]) {
        theInfo.Report(MSG_FILE_OPEN);
        return 0;
    }
    FILE* file = OpenInput();
    if (!file) {
        theInfo.Report(MSG_FILE_OPEN);
        return 0;
    }
    int count = 0;
    int fault = -1;  // the MessageCode of the fault met, if any
    int line = 1;    // where it was met, for a person told of it
    scanIndex = 0;   // keys read
    scanRun = 0;     // digits of the current key
    scanDone = 0;
    while (scanDone != 1) {
        int c = plat::TextGetc(file);
        if (c == EOF) {
            scanDone = 1;
            break;
        }
        if (c == '\n')
            ++line;
        if (c == '\r' || c == '\n')
            continue;
        if (c == '*') {
            if (scanRun == 0) {
                fault = MSG_FILE_CONTENT;  // a key without digits
                plat::NoteFailure("%s line %d: a '*' with no digits before it (a key is 1 to %d digits and a '*')",
                                  openName, line, KEYMAP_KEY_DIGITS);
                break;
            }
            ++scanIndex;
            scanRun = 0;
        } else if (c >= '0' && c <= '9') {
            if (++scanRun > KEYMAP_KEY_DIGITS) {
                fault = MSG_FILE_CONTENT;
                plat::NoteFailure("%s line %d: a key of more than %d digits", openName, line, KEYMAP_KEY_DIGITS);
                break;
            }
        } else {
            fault = MSG_FILE_TOO_LONG;  // a character that no map holds
            plat::NoteFailure("%s line %d: %s, which no keyboard map holds (digits, '*' and line ends only)",
                              openName, line, plat::ShownChar(static_cast<char>(c)).c_str());
            break;
        }
        // The map must go out whole: one that does not fit the data block
        // is refused rather than sent cut short.
        if (!AppendData(static_cast<uint8_t>(c))) {
            fault = MSG_FILE_TOO_LONG;
            plat::NoteFailure("%s line %d: the map is longer than the %d bytes that one load holds", openName, line,
                              count);
            break;
        }
        ++count;
    }
    std::fclose(file);
    // An empty file, or one of line ends only, holds no key either.
    if (fault < 0 && scanIndex < KEYMAP_MIN_KEYS) {
        fault = MSG_FILE_CONTENT;
        plat::NoteFailure("%s holds %d keys: a keyboard map holds at least %d", openName,
                          static_cast<int>(scanIndex), KEYMAP_MIN_KEYS);
    }
    if (fault >= 0) {
        theInfo.Report(fault);
        ResetData();
        return 0;
    }
    return count;
}
