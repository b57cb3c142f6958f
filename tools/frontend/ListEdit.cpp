#include "tools/frontend/ListEdit.h"

#include <cstdint>
#include <string>

#include "platform/pfile.h"
#include "run/CInfo.h"

void SetListEditResult(ResultCode result) { lastResult = static_cast<uint8_t>(result); }

void FinishListEdit(ResultCode edit) {
    // The list is written also after a failed edit, as it stands; a file
    // that could not be read whole has no list and stays as it was.
    ResultCode written = theInfo.WriteBroadcastFile();
    SetListEditResult(edit != SUCCESS ? edit : written);
}

// The lock is a file of its own beside the list, never removed: the list
// itself may be replaced by a write.
ListEditLock::ListEditLock() : handle(plat::LockFile(CInfo::BroadcastLockName().c_str())) {
    if (handle < 0) {
        theInfo.Report(MSG_FILE_WRITE);
        SetListEditResult(BAD_DATA);
    }
}

ListEditLock::~ListEditLock() { plat::CloseFile(handle); }
