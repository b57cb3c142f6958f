// footer_send: loads the footer text of a file into one scale, then asks it
// for its status.
#include "run/CRequest.h"
#include "run/CRequestList.h"
#include "tools/frontend/CTxTextReq.h"
#include "tools/frontend/Tool.h"

namespace {

// The list, the footer request and theEnqRequest are all handed to ToolMain through kTool; the
// status request is only used by the RUN_LOAD_ENQ flow named below.
CRequestList theRequestList TOOL_OBJECT;
CTxFootReq theRequest TOOL_OBJECT('r');
CEnqReq theEnqRequest TOOL_OBJECT;

// Hands the frontend's load step to the request's own LoadFile and passes its return value back
// unchanged.
int LoadFile() { return theRequest.LoadFile(); }

const ToolArg kArgs[] = {
    {ARG_LINK}, {ARG_SCALE}, {.kind = ARG_FILE, .usage = {"FOOTERFILE", "footer text file to load", "footer.txt"}}};

// The A line shows and edits the request's file name through FileDialogue, since CCommandMenu
// handles every OPT_FILE option that way.
const ToolOption kOptions[] = {
    {'A', " A. arquivo que contem o rodape          [", OPT_FILE},
};

const ToolDef kTool = {
    .fileName = "footer_send.exe",
    .request = &theRequest,
    .requestList = &theRequestList,
    .enqRequest = &theEnqRequest,
    .args = kArgs,
    .title = "Carga do texto do rodape de uma balanca",
    .actionLine = " B. envia o texto do rodape para a Balanca",
    .options = kOptions,
    .run = RUN_LOAD_ENQ,
    .loadFile = LoadFile,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
