// Unloads: requests whose scale answers a query with reply blocks, each of
// which is shown on the console and written to the output file. The file is
// kept open for the run and each block goes in by one write as it comes, so
// that it is complete up to the last block delivered even when the run fails
// later.
#pragma once
#include <cstddef>
#include <string>

#include "platform/pfile.h"
#include "run/CInfo.h"
#include "tools/frontend/CFileReq.h"

// How an unload's output file takes the blocks of a run.
enum RxOpening {
    RX_REWRITE,  // the first block of a run replaces the file (whose old content
                 // stays whole until that block is in), later ones append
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
    // A block that cannot be written whole is taken out of the file again,
    // and the later blocks of the same run are shown but not written: the
    // file never ends in part of a block and never holds a gap.
    void PutData(int32_t block) override;
    // After the run: a successful run without a block empties the file (an
    // appended file keeps its content, and is created when missing). Returns
    // the message of the run's first failure on the file (opening: "[ERRO
    // 09]"; writing or closing: "[ERRO 08]"), or -1, and forgets it.
    int FinishRun(ResultCode result) override;

    // Before a run, whether its output may be written at all: where the name
    // leads through a link that is not followed, to something that is no
    // file (a FIFO, a device but /dev/null), or to one of the run's own
    // files (the report, the broadcast list, the trace), "[ERRO 09]" with
    // the cause noted, and nothing is to be sent; else -1.
    int CheckOutput() const;

    // The message of the run's first failure on the file so far, or -1.
    int WriteFailure() const { return failure; }

    // The name to write: as given (file names are case sensitive here).
    char outputName[FILE_NAME_SIZE];

protected:
    // Adds the bytes that one block puts into the file (text mode: a line
    // end is CR LF) to out: by default the block unchanged and a line end.
    virtual void BlockText(const uint8_t* bytes, int n, std::string& out) const;

private:
    // Appends the bytes to the output file; when empty is nonzero they
    // replace its content instead, which stays as it was if they do not go
    // in whole. -1, or the message of the failure.
    int WriteFile(const void* bytes, size_t n, int empty);

    RxOpening opening;
    plat::AppendingFile output;  // the output file, open while a run appends
    int failure = -1;
    int blocksWritten = 0;  // in the present run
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
    void BlockText(const uint8_t* bytes, int n, std::string& out) const override;
};

// A command-line type argument: its first character, when it is one of
// letters, becomes the request's command letter; nonzero when it counts.
int ParseUnloadType(CRequest& request, const char* letters, const char* text);
