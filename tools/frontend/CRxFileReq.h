// Unloads: requests whose scale answers a query with reply blocks, each of
// which is shown on the console and written to the output file. The file is
// opened and closed again for every block, so that it is complete up to the
// last block delivered even when the run fails later.
#pragma once
#include <cstdio>

#include "run/CInfo.h"
#include "tools/frontend/CFileReq.h"

// How an unload's output file takes the blocks of a run.
enum RxOpening {
    RX_REWRITE,  // the first block of a run empties the file, later ones append
    RX_APPEND    // every block is added after what the file already holds
};

class CRxFileReq : public CFileReq {
public:
    CRxFileReq(char command, RxOpening opening);
    // Stores the name (lower case in fileName, as given in outputName) and
    // returns its length; 0 and no name for an empty name or one longer than
    // a stored name can hold (a cut name would write to another file).
    int SetFileName(const char* text) override;
    // Shows the block and writes it to the output file (Windows text mode).
    // After a block of the run could not be written, the later blocks of the
    // same run are shown but not written: the file never holds a gap.
    void PutData(int32_t block) override;

    // Forgets the outcome of the previous run's writes.
    void BeginRun();
    // The message of the first failed write of the run (open, write or
    // close), or -1 when every block was written.
    int WriteFailure() const { return failure; }

    // The name to write: as given (file names are case sensitive here).
    char outputName[FILE_NAME_SIZE];

protected:
    // Writes one block into the open file: by default the block unchanged
    // and a line end. Returns 1 when every write succeeded.
    virtual int WriteBlock(FILE* f, const uint8_t* bytes, int n) const;

private:
    RxOpening opening;
    int failure = -1;
};

// PLU unload: 'D' all items, 'F' the items with a unit price other than zero.
class CRxPluReq : public CRxFileReq {
public:
    explicit CRxPluReq(char command = 'D') : CRxFileReq(command, RX_REWRITE) {}
};

// Totals unload: 'R' all totals, 'G' the totals other than zero; always
// appended.
class CRxTotReq : public CRxFileReq {
public:
    explicit CRxTotReq(char command = 'R') : CRxFileReq(command, RX_APPEND) {}
};

// Nutrition unload ('d').
class CRxNutriReq : public CRxFileReq {
public:
    explicit CRxNutriReq(char command = 'd') : CRxFileReq(command, RX_REWRITE) {}
};

// Keyboard map unload ('L').
class CRxKeysReq : public CRxFileReq {
public:
    explicit CRxKeysReq(char command = 'L') : CRxFileReq(command, RX_REWRITE) {}
};

// Recipe unload ('N'): written as a recipe file that the recipe loads read
// back (RecipeFile.h); nothing is added between blocks, so a line cut by the
// end of a block goes on with the next.
class CRxRecipeReq : public CRxFileReq {
public:
    explicit CRxRecipeReq(char command = 'N') : CRxFileReq(command, RX_REWRITE) {}

protected:
    int WriteBlock(FILE* f, const uint8_t* bytes, int n) const override;
};

// The run action of the unloads: the request's run, then, when a block could
// not be written, the message of that failure; a run that the scale
// completed then ends with BAD_DATA's exit code.
void RunUnload(CRxFileReq& request);

// A command-line type argument: its first character, when it is one of
// letters, becomes the request's command letter; nonzero when it counts.
int ParseUnloadType(CRequest& request, const char* letters, const char* text);
