// The keyboard map loads ('O' to the broadcast list, 'K' to one scale): the
// whole map file is read and checked into the data block before the run, and
// the protocol machine cuts it into the command and its data blocks itself.
#pragma once
#include "tools/frontend/CFileReq.h"

// Keys a map must hold at least.
constexpr int KEYMAP_MIN_KEYS = 28;
// Digits of one key at most.
constexpr int KEYMAP_KEY_DIGITS = 5;

class CTxKeysReq : public CInputFileReq {
public:
    explicit CTxKeysReq(char command) : CInputFileReq(command) {}
    // Reads the map file into the data block: keys of 1 to 5 digits, each
    // ended by '*', line ends anywhere and ignored, at least 28 keys, and an
    // unfinished key of digits at the end. Returns the number of bytes
    // stored, or 0 after a fault, which it reports in one line; the data
    // block is empty then.
    int LoadFile();
};
