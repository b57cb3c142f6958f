#include "tools/frontend/ListEdit.h"

#include <cstdint>

#include "run/CInfo.h"

const char kListEditNotes[] =
    "The list is BROAD.DAT in the current folder, one scale a line: a link text, a blank and a scale "
    "identifier. No link is opened.\n";

void SetListEditResult(ResultCode result) { lastResult = static_cast<uint8_t>(result); }

void FinishListEdit(ResultCode edit) {
    // The list is written also after a failed edit, as it stands; a file
    // that could not be read whole has no list and stays as it was.
    ResultCode written = theInfo.WriteBroadcastFile();
    SetListEditResult(edit != SUCCESS ? edit : written);
}

ListEditLock::ListEditLock()
    : lock(theInfo.LockBroadcastList(plat::EXCLUSIVE_LOCK)),
      refused(!lock.Held() && lock.Found() != plat::NAMED_FILE_UNREACHABLE &&
              lock.Found() != plat::NAMED_FILE_UNOPENED) {
    if (refused) {
        theInfo.Report(MSG_FILE_WRITE);
        SetListEditResult(BAD_DATA);
    }
}
