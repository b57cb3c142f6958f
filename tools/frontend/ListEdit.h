// The end of a run of the broadcast list editors: the list is written back
// to BROAD.DAT, and the exit code tells whether the edit and the write went
// through (the first failure, as its result byte; 0 when both did). And the
// lock that makes the edits of programs run at the same time follow one
// another.
#pragma once
#include "protocol/ResultCode.h"

// The exit code of an edit of the list: 0 for SUCCESS, else the failure's
// byte.
void SetListEditResult(ResultCode result);
// Writes the list after an edit that gave the result edit, and sets the exit
// code.
void FinishListEdit(ResultCode edit);

// The list's lock (CInfo::LockBroadcastList), held for one edit of the list,
// from reading BROAD.DAT to writing it back (or deleting it), so that no
// program reads the list while another is between its read and its write,
// and no edit is lost. Taking it waits while another program edits. When it
// is refused the failure is reported and the exit code set; the edit must
// not go on then.
class ListEditLock {
public:
    ListEditLock();
    ~ListEditLock();
    explicit operator bool() const { return held != 0; }

private:
    int held;

    ListEditLock(const ListEditLock&) = delete;
    ListEditLock& operator=(const ListEditLock&) = delete;
};
