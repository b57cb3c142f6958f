#include "tools/frontend/CRxFileReq.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/textfile.h"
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

void CRxFileReq::BeginRun() { failure = -1; }

int CRxFileReq::WriteBlock(FILE* f, const uint8_t* bytes, int n) const {
    return plat::TextWrite(f, bytes, static_cast<size_t>(n)) && plat::TextPutc('\n', f) != EOF;
}

int CRxRecipeReq::WriteBlock(FILE* f, const uint8_t* bytes, int n) const {
    std::string text;
    RecipeFileText(bytes, n, text);
    return plat::TextWrite(f, text.data(), text.size());
}

void CRxFileReq::PutData(int32_t block) {
    blockNumber = block;
    theInfo.ShowData(this);
    if (block <= 0)
        failure = -1;  // a new run
    if (!outputName[0] || failure >= 0)
        return;
    FILE* f = std::fopen(outputName, opening == RX_REWRITE && block <= 0 ? "wb" : "ab");
    if (!f) {
        failure = MSG_FILE_OPEN;
        return;
    }
    int n = dataLength < 0 ? 0 : (dataLength > REQ_DATA_SIZE ? REQ_DATA_SIZE : dataLength);
    int written = WriteBlock(f, data, n);
    if (std::fclose(f) != 0 && written)
        failure = MSG_UNLOAD_FILE_CLOSE;
    if (!written)
        failure = MSG_FILE_WRITE;
}

void RunUnload(CRxFileReq& request) {
    request.BeginRun();
    ResultCode result = theInfo.RunRequest(&request);
    if (request.WriteFailure() < 0)
        return;
    theInfo.Report(request.WriteFailure());
    if (result == SUCCESS)
        lastResult = static_cast<uint8_t>(BAD_DATA);
}

int ParseUnloadType(CRequest& request, const char* letters, const char* text) {
    if (!text || !text[0] || !std::strchr(letters, text[0]))
        return 0;
    request.SetCommand(text[0]);
    return 1;
}
