// The end of a run of the broadcast list editors: the list is written back
// to BROAD.DAT, and the exit code tells whether the edit and the write went
// through (the first failure, as its result byte; 0 when both did).
#pragma once
#include "protocol/ResultCode.h"

// The exit code of an edit of the list: 0 for SUCCESS, else the failure's
// byte.
void SetListEditResult(ResultCode result);
// Writes the list after an edit that gave the result edit, and sets the exit
// code.
void FinishListEdit(ResultCode edit);
