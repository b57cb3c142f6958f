// The end of a run of the broadcast list editors: the list is written back
// to BROAD.DAT, and the exit code tells whether the edit and the write went
// through (the first failure, as its result byte; 0 when both did). And the
// lock that makes the edits of programs run at the same time follow one
// another.
#pragma once
#include "platform/plock.h"
#include "protocol/ResultCode.h"

// The exit code of an edit of the list: 0 for SUCCESS, else the failure's
// byte.
void SetListEditResult(ResultCode result);
// Writes the list after an edit that gave the result edit, and sets the exit
// code.
void FinishListEdit(ResultCode edit);
// What the usage of the editors tells about the list.
extern const char kListEditNotes[];

// The list's lock (CInfo::LockBroadcastList), held for one edit of the list,
// from reading BROAD.DAT to writing it back (or deleting it), so that no
// program reads the list while another is between its read and its write,
// and no edit is lost. Taking it waits while another program edits.
//
// When the list, or the folder where there is no list, is there but its
// lock cannot be had, the edit is refused: the failure is reported, the exit
// code set, and the edit must not go on. Where there is nothing that could
// be locked (a link that leads to no file, a name that cannot be opened),
// nothing is held either: the edit's read refuses it in its turn, with what
// it reports for a list that cannot be opened.
class ListEditLock {
public:
    ListEditLock();
    bool Refused() const { return refused; }
    // For the edits (CInfo::AddToBroadcastList and its kin).
    const plat::NamedLock* List() const { return &lock; }

private:
    plat::NamedLock lock;
    bool refused;

    ListEditLock(const ListEditLock&) = delete;
    ListEditLock& operator=(const ListEditLock&) = delete;
};
