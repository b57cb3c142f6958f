// Platform E: the first state of each command letter, validation and
// execution of a request.
#include "protocol/CPlat_E.h"
#include "protocol/RequestCheck.h"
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
    FirstStep step;
    ResultCode result = PrepareRequest(*this, request, step);
    // The checks know the letters of the platform; the state is this one's.
    firstState = step == FirstStep::None ? nullptr : FirstStateFor(request->command);
    return result;
}

ResultCode CPlat_E::Execute(CRequest* request) { return ExecuteRequest(*this, request, firstState); }
