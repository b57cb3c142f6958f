// Loads that read their whole input file into the request's data block before
// the run; the protocol machine then takes the data from there.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/frontend/CFileReq.h"

class CWholeFileReq : public CInputFileReq {
public:
    explicit CWholeFileReq(char command) : CInputFileReq(command) {}
    // Reads the input file into the data block: the number of bytes taken
    // (above 0 when the data may be sent), or 0 after a fault.
    virtual int LoadFile() = 0;

protected:
    // Opens the input file and empties the data block and the count; null
    // when no name is stored or the file cannot be opened, which is reported.
    FILE* OpenForLoad();
    // Appends a byte to the data block and counts it. A text longer than the
    // data block cannot be sent whole: the load fails then with the report
    // of a file holding too much (loaded stays 0).
    void Store(uint8_t b);
    // Ends the load after a fault: reports the message and empties the data.
    // why, when given, is what a person is told of it after the file's
    // name (plat::NoteFailure).
    void Refuse(int message, const std::string& why = "");

    int32_t loaded = 0;  // bytes taken by the present load
};
