// Validation of a request before it runs, shared by both platform machines:
// the link settings, the scale identifier and what the command letter needs
// (indices, date and time, data, file). Nothing is sent and no link is
// attached. Each platform turns the chosen first step into its own state.
#pragma once
#include "protocol/CMachine.h"
#include "protocol/ResultCode.h"

class CRequest;

// The kind of exchange that a command letter starts with.
enum class FirstStep { None, Command, Query, Status };

// Binds the request to the machine when none is bound, writes the validation
// status (tip 10, stp 1, log as reached) and checks the request for the
// machine's platform. The result is stored with the machine's SetResult;
// step is the letter's first step (None for a letter the platform does not
// know, and after any failure).
ResultCode PrepareRequest(CMachine& machine, CRequest* request, FirstStep& step);

// Execution, the same on both platforms: the machine's Prepare (a failure is
// returned at once, with nothing sent and no link attached), then status tip
// 20, stp 2, the first state that Prepare chose (read through the reference
// after it) and the run. Returns the machine's stored result.
ResultCode ExecuteRequest(CMachine& machine, CRequest* request, const StateFn& firstState);

// Keyboard-map field scan: fields of one to five digits, each ended by '*',
// at least 28 of them. Uses the request's scan counters; 0 or BAD_DATA.
ResultCode ScanKeyFields(CRequest& request);

// Label or footer text scan: at most maxLineEnds CR bytes and maxLine
// characters a line, up to an optional '@'. 0 or BAD_DATA (log 5, 6 or 7).
ResultCode ScanText(CRequest& request, int maxLineEnds, int maxLine);
