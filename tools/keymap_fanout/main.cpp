// keymap_fanout: loads a keyboard map file into every scale of the broadcast
// list and the scale named on the command line.
#include "tools/frontend/CTxKeysReq.h"
#include "tools/frontend/Tool.h"

namespace {

CTxKeysReq theRequest TOOL_OBJECT('O');

int LoadFile() { return theRequest.LoadFile(); }

const ToolArg kArgs[] = {
    {ARG_LINK}, {ARG_SCALE}, {.kind = ARG_FILE, .usage = {"MAPFILE", "keyboard map file to load", "keys.txt"}}};

const ToolOption kOptions[] = {
    {'T', " T. arquivo que contem o mapa do Teclado [", OPT_FILE},
};

const ToolDef kTool = {
    .fileName = "keymap_fanout.exe",
    .request = &theRequest,
    .args = kArgs,
    .title = "Carga do mapa do teclado em BROADCAST",
    .actionLine = " B. envia o mapa do teclado as Balancas em BROADCAST",
    .options = kOptions,
    .run = RUN_BROADCAST,
    .loadFile = LoadFile,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
