// Platform E: the first state of each command letter, validation and
// execution of a request.
#include "protocol/CPlat_E.h"
#include "run/CRequest.h"

StateFn CPlat_E::FirstStateFor(char command) {
    switch (command) {
    case CMD_ENQ:
        return Enq;
    case 'A': case 'B': case 'C': case 'E': case 'H': case 'I': case 'J': case 'K':
    case 'M': case 'O': case 'P': case 'Q': case 'T': case 'U': case 'W': case 'X':
    case 'Y': case 'Z': case 'c': case 'e': case 'f': case 'n': case 'r': case 'z':
        return Command;
    case 'D': case 'F': case 'G': case 'L': case 'N': case 'R': case 'S': case 'V':
    case 'd': case 's':
        return Query;
    default:
        return nullptr;
    }
}

ResultCode CPlat_E::Prepare(CRequest* request) {
    if (!request)
        return SetResult(BAD_REQUEST);
    if (!req)
        req = request;
    request->SetTip(10);
    request->SetLog(1);
    request->SetStp(1);
    firstState = FirstStateFor(request->command);
    if (!firstState)
        return SetResult(BAD_COMMAND);
    return SetResult(SUCCESS);
}

ResultCode CPlat_E::Execute(CRequest* request) {
    if (!request)
        return SetResult(BAD_REQUEST);
    ResultCode r = Prepare(request);
    if (r != SUCCESS)
        return r;
    request->SetTip(20);
    request->SetLog(1);
    request->SetStp(2);
    SetState(firstState);
    Run(request);
    return resultCode;
}
