// Result of a protocol run, one signed byte. Failures are -21 to -1; as an
// exit code a failure shows as its unsigned byte (235 to 255).
#pragma once
#include <cstdint>

typedef int8_t ResultCode;

enum : int8_t {
    SUCCESS = 0,
    STATE_WAIT = 1,
    STATE_NOISE = 2,
    STATE_RETRY = 3,
    STATE_RESET = 4,
    STATE_TIMEOUT = 5,
    STATE_STOP = 6,
    BUFFER_FULL = 7,
    CANT_EXECUTE = 8,
    BAD_PLATFORM = -21,
    BAD_BCC = -20,
    BAD_DATA = -19,
    BAD_PARAMETER = -18,
    BAD_SEND = -17,
    BAD_COMMAND = -16,
    BAD_MEMORY = -15,
    BAD_STATE = -14,
    BAD_RANGE = -13,
    BAD_ENDIDX = -12,
    BAD_INIIDX = -11,
    BAD_HOUR = -10,
    BAD_DATE = -9,
    BAD_SCALE = -8,
    BAD_CHANNEL = -7,
    BAD_STOPBIT = -6,
    BAD_DATABIT = -5,
    BAD_PARITY = -4,
    BAD_BAUD = -3,
    BAD_CON = -2,
    BAD_REQUEST = -1
};

// Name of a result code ("SUCCESS", "BAD_CON", ...; "UNDEFINED" for others).
const char* ResultCodeName(int code);
