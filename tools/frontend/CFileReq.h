// Requests that carry a file name: the loads read their data from it, the
// unloads write the scale's reply into it.
#pragma once
#include <cstdio>
#include <string>

#include "run/CRequest.h"

// Room of a stored file name: 260 characters and the terminating NUL.
constexpr int FILE_NAME_SIZE = 261;

class CFileReq : public CRequest {
public:
    explicit CFileReq(char command);
    // Stores a name by the class's rule; nonzero when the argument counts.
    virtual int SetFileName(const char* text) = 0;
    // The menu was given the stored name again in other letter case: 1 when
    // the typed form takes the stored one's place (the name shown does not
    // change).
    virtual int Retype(const char*) { return 0; }

    // The stored name in lower case: what the menus show and compare.
    char fileName[FILE_NAME_SIZE];
};

// A load's input file. A name that names no file here and has no folder part
// is looked for in the data folder ($TRAMONTEL_DIR, else /TRAMONTEL). The
// file is opened by the name as given (or as found there): file names are
// case sensitive, so the lower-cased fileName is never opened.
class CInputFileReq : public CFileReq {
public:
    explicit CInputFileReq(char command);
    // Returns the stored name's length when it names an existing file, else
    // 0; a name is stored in every case, except one longer than a stored
    // name can hold, which leaves no name at all.
    int SetFileName(const char* text) override;
    // File names are case sensitive here: the typed form is taken when the
    // stored one names no file and the typed one does.
    int Retype(const char* text) override;
    // Opens the stored file for reading as text; null when it cannot.
    FILE* OpenInput() const;

    // The name to open: the name as given, or its path in the data folder.
    char openName[FILE_NAME_SIZE];
};

// The folder in which bare input file names are looked for.
const char* DataFolder();
// The path by which an input file is opened: the name itself when a file of
// that name exists, else its path in the data folder when the name has no
// folder part and a file is there; otherwise the name. True when it names an
// existing file.
bool FindInputFile(const std::string& name, std::string& path);
// Opens an input file for reading; null when it cannot, or names a folder.
FILE* OpenInputFile(const char* path);
