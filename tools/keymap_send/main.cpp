// keymap_send: loads a keyboard map file into one scale, then asks it for
// its status unless it speaks platform D.
#include "run/CRequest.h"
#include "run/CRequestList.h"
#include "tools/frontend/CTxKeysReq.h"
#include "tools/frontend/Tool.h"

namespace {

CRequestList theRequestList TOOL_OBJECT;
CTxKeysReq theRequest TOOL_OBJECT('K');
CEnqReq theEnqRequest TOOL_OBJECT;

int LoadFile() { return theRequest.LoadFile(); }

const ToolArg kArgs[] = {
    {ARG_LINK}, {ARG_SCALE}, {.kind = ARG_FILE, .usage = {"MAPFILE", "keyboard map file to load", "keys.txt"}}};

const ToolOption kOptions[] = {
    {'T', " T. arquivo que contem o mapa do Teclado [", OPT_FILE},
};

const ToolDef kTool = {
    .fileName = "keymap_send.exe",
    .request = &theRequest,
    .requestList = &theRequestList,
    .enqRequest = &theEnqRequest,
    .args = kArgs,
    .title = "Carga do mapa do teclado em uma balanca",
    .actionLine = " B. envia o mapa do teclado a Balanca",
    .options = kOptions,
    .run = RUN_LOAD_ENQ_PLATFORM_D,
    .loadFile = LoadFile,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
