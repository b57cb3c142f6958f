#include "tools/frontend/ListEdit.h"

#include <cstdint>

#include "run/CInfo.h"

const char kListEditNotes[] =
    "The list is BROAD.DAT in the current folder, one scale a line: a link text, a blank and a scale "
    "identifier. No link is opened.\n";

void SetListEditResult(ResultCode result) { lastResult = static_cast<uint8_t>(result); }

void FinishListEdit(ResultCode edit) {
    // An edit that failed changed nothing: the file stays as it was, and
    // nothing tells that it was written.
    if (edit != SUCCESS) {
        SetListEditResult(edit);
        return;
    }
    SetListEditResult(theInfo.WriteBroadcastFile());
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
