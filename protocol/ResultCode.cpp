/*
 * Gives the printable name of a result code: codes from 0 upward index one table directly, and
 * failures index a second table by their negated value.
 */
#include "protocol/ResultCode.h"

namespace {

// Names of the values 0 to 8, then of the failures -1 down to -21.
const char* const kPositiveNames[] = {"SUCCESS",      "STATE_WAIT",    "STATE_NOISE",
                                      "STATE_RETRY",  "STATE_RESET",   "STATE_TIMEOUT",
                                      "STATE_STOP",   "BUFFER_FULL",   "CANT_EXECUTE"};
// Ordered by magnitude: -1 is at index 0 and -21 at index 20.
const char* const kFailureNames[] = {"BAD_REQUEST", "BAD_CON",       "BAD_BAUD",    "BAD_PARITY",
                                     "BAD_DATABIT", "BAD_STOPBIT",   "BAD_CHANNEL", "BAD_SCALE",
                                     "BAD_DATE",    "BAD_HOUR",      "BAD_INIIDX",  "BAD_ENDIDX",
                                     "BAD_RANGE",   "BAD_STATE",     "BAD_MEMORY",  "BAD_COMMAND",
                                     "BAD_SEND",    "BAD_PARAMETER", "BAD_DATA",    "BAD_BCC",
                                     "BAD_PLATFORM"};

}  // namespace

const char* ResultCodeName(int code) {
    if (code >= 0 && code < static_cast<int>(sizeof kPositiveNames / sizeof kPositiveNames[0]))
        return kPositiveNames[code];
    // Example: -19 gives index 18, "BAD_DATA". Values such as 9 or -22 fall through to
    // "UNDEFINED".
    if (code < 0 && -code <= static_cast<int>(sizeof kFailureNames / sizeof kFailureNames[0]))
        return kFailureNames[-code - 1];
    return "UNDEFINED";
}
