// promo_send: sends the promotional message of a file to one scale. The
// file is an optional argument after the link and scale texts.
#include "tools/frontend/Tool.h"
#include "tools/promo_send/CTxMesgReq.h"

namespace {

CTxMesgReq theRequest TOOL_OBJECT('X');

// The message file when none is given.
const char kDefaultFile[] = "GORVEKU.MSG";

int LoadFile() { return theRequest.LoadFile(); }

// The message file is never counted: the third argument when one is given,
// else the default name, stored in every mode (the menu starts with it).
int TakeMessageFile(int argc, char** argv) {
    theRequest.SetFileName(argc > 3 ? argv[3] : kDefaultFile);
    return 1;
}

const ToolArg kArgs[] = {{ARG_LINK}, {ARG_SCALE}};

const ArgUsage kOptionalArgs[] = {
    {"MESSAGEFILE", "promotional message file (GORVEKU.MSG when none is given)", nullptr, kInputFileDetails}};

const ToolOption kOptions[] = {
    {'A', " A. Arquivo que contem a mensagem        [", OPT_FILE},
};

const ToolDef kTool = {
    .fileName = "promo_send.exe",
    .request = &theRequest,
    .args = kArgs,
    .optionalArgs = kOptionalArgs,
    .title = "Envia a mensagem promocional a balanca",
    .actionLine = " B. envia a mensagem a Balanca",
    .options = kOptions,
    .run = RUN_SINGLE,
    .loadFile = LoadFile,
    .afterArguments = TakeMessageFile,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
