#include "tools/frontend/CRxFileReq.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "platform/pfile.h"
#include "platform/pnote.h"
#include "platform/preplace.h"
#include "platform/pwritten.h"
#include "platform/textfile.h"
#include "links/CConnectLine.h"
#include "run/CInfo.h"
#include "tools/frontend/RecipeFile.h"

CRxFileReq::CRxFileReq(char command, RxOpening opening_) : CFileReq(command), opening(opening_) {
    std::memset(outputName, 0, sizeof outputName);
}

int CRxFileReq::SetFileName(const char* text) {
    std::memset(fileName, 0, sizeof fileName);
    std::memset(outputName, 0, sizeof outputName);
    size_t n = text ? std::strlen(text) : 0;
    if (n == 0 || n >= static_cast<size_t>(FILE_NAME_SIZE))
        return 0;
    std::memcpy(outputName, text, n);
    for (size_t i = 0; i < n; ++i)
        fileName[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    return static_cast<int>(n);
}

void CRxFileReq::BlockText(const uint8_t* bytes, int n, std::string& out) const {
    plat::AppendText(out, bytes, static_cast<size_t>(n));
    plat::AppendText(out, "\n", 1);
}

void CRxRecipeReq::BlockText(const uint8_t* bytes, int n, std::string& out) const {
    std::string text;
    RecipeFileText(bytes, n, text);
    plat::AppendText(out, text.data(), text.size());
}

namespace {

// The files of the run that no unload may go over, by any of their names:
// the report, the broadcast list, the trace.
struct OwnFiles {
    const char* const names[4] = {RESULT_FILE_NAME, BROADCAST_FILE_NAME, kTraceFileName, nullptr};
};

}  // namespace

int CRxFileReq::CheckOutput() const {
    if (!outputName[0])
        return -1;
    // Only what the guard refuses: a name that cannot be written for another
    // reason (a folder that is not there) fails at its first block as ever.
    const OwnFiles own;
    plat::WrittenTarget target;
    const int error = plat::ResolveWrittenName(outputName, true, plat::WRITTEN_OUTPUT, target, own.names);
    const std::string refused = error ? plat::WrittenRefusal(error) : "";
    if (refused.empty())
        return -1;
    plat::NoteFailure("%s", refused.c_str());
    return MSG_FILE_OPEN;
}

int CRxFileReq::WriteFile(const void* bytes, size_t n, int empty) {
    const OwnFiles own;
    if (empty) {
        output.Close();
        // The file keeps what it held until the new run's first block is in
        // whole, and all else that it had. Where the disk has no room for a
        // new file, the run fails with the old file whole: written into the
        // old content's room instead, the first block would leave the later
        // ones none.
        switch (plat::ReplaceFile(outputName, bytes, n, plat::NO_ROOM_FAILS, plat::WRITTEN_OUTPUT, own.names)) {
        case plat::REPLACED:
            return -1;
        case plat::REPLACE_NOT_MADE:
            plat::NoteFailure("%s", plat::WrittenFailureText(outputName, errno).c_str());
            return MSG_FILE_OPEN;
        default:
            plat::NoteFailure("cannot write %s: %s", outputName, std::strerror(errno));
            return MSG_UNLOAD_FILE_CLOSE;
        }
    }
    // Opened once for the run's blocks.
    if (!output.IsOpen()) {
        const int fd = plat::OpenWrittenFile(outputName, O_WRONLY | O_CREAT | O_APPEND, 0666, plat::WRITTEN_OUTPUT,
                                             own.names);
        if (fd < 0) {
            plat::NoteFailure("%s", plat::WrittenFailureText(outputName, errno).c_str());
            return MSG_FILE_OPEN;
        }
        output.Adopt(fd, outputName);
    }
    // A block that does not go in whole is taken out again: the file ends
    // with the last block written whole.
    if (output.Append(bytes, n))
        return -1;
    plat::NoteFailure("cannot write %s: %s", outputName, std::strerror(errno));
    return MSG_UNLOAD_FILE_CLOSE;
}

void CRxFileReq::PutData(int32_t block) {
    blockNumber = block;
    theInfo.ShowData(this);
    if (block <= 0) {  // a new run
        output.Close();
        failure = -1;
        blocksWritten = 0;
    }
    if (!outputName[0] || failure >= 0)
        return;
    int n = dataLength < 0 ? 0 : (dataLength > REQ_DATA_SIZE ? REQ_DATA_SIZE : dataLength);
    std::string text;
    BlockText(data, n, text);
    failure = WriteFile(text.data(), text.size(), opening == RX_REWRITE && block <= 0);
    if (failure < 0)
        ++blocksWritten;
}

int CRxFileReq::FinishRun(ResultCode result) {
    // A successful run that brought no block still leaves its file as the
    // scale's answer has it: emptied (or, for an appended file, as it was).
    if (result == SUCCESS && outputName[0] && failure < 0 && blocksWritten == 0)
        failure = WriteFile("", 0, opening == RX_REWRITE);
    if (output.Close() != 0 && failure < 0) {
        plat::NoteFailure("cannot write %s: %s", outputName, std::strerror(errno));
        failure = MSG_UNLOAD_FILE_CLOSE;
    }
    const int outcome = failure;
    failure = -1;
    blocksWritten = 0;
    return outcome;
}

int ParseUnloadType(CRequest& request, const char* letters, const char* text) {
    if (!text || !text[0] || !std::strchr(letters, text[0]))
        return 0;
    request.SetCommand(text[0]);
    return 1;
}
