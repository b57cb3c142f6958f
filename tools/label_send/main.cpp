// label_send: loads the label text of a file into one scale, then asks it for
// its status.
#include "run/CRequest.h"
#include "run/CRequestList.h"
#include "tools/frontend/CTxTextReq.h"
#include "tools/frontend/Tool.h"

namespace {

// The list, the label request and the status request are all handed to ToolMain through kTool, and
// RUN_LOAD_ENQ uses them in that order.
CRequestList theRequestList TOOL_OBJECT;
CTxEtiqReq theRequest TOOL_OBJECT('e');
CEnqReq theEnqRequest TOOL_OBJECT;

// Wraps the member LoadFile as the plain function that ToolDef.loadFile takes; its result is the
// request's own result.
int LoadFile() { return theRequest.LoadFile(); }

const ToolArg kArgs[] = {
    {ARG_LINK}, {ARG_SCALE}, {.kind = ARG_FILE, .usage = {"LABELFILE", "label text file to load", "label.txt"}}};

const ToolOption kOptions[] = {
    {'A', " A. arquivo que contem a etiqueta        [", OPT_FILE},
};

// Among the tools in this document, only this one sets dashes; every field left out takes its zero
// value.
const ToolDef kTool = {
    .fileName = "label_send.exe",
    .versionMinor = 308,
    .request = &theRequest,
    .requestList = &theRequestList,
    .enqRequest = &theEnqRequest,
    .args = kArgs,
    .title = "Carga do texto da etiqueta de uma balanca",
    .dashes = 39,
    .actionLine = " B. envia o texto da etiqueta para a Balanca",
    .options = kOptions,
    .run = RUN_LOAD_ENQ,
    .loadFile = LoadFile,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
