// keymap_fetch: unloads the keyboard map of one scale into a text file.
#include "tools/frontend/CRxFileReq.h"
#include "tools/frontend/Tool.h"

namespace {

// The one request of this tool, tagged 'L'; kTool hands it to ToolMain, which drives the unload.
CRxKeysReq theRequest TOOL_OBJECT('L');

// Arguments come in this order: link, scale, then the output file, whose help says that a file
// already there is rewritten rather than added to.
const ToolArg kArgs[] = {
    {ARG_LINK},
    {ARG_SCALE},
    {.kind = ARG_OUTPUT_FILE,
     .usage = {.help = "text file that the keyboard map is written to (rewritten)",
               .example = "keys.txt"}}};

const ToolOption kOptions[] = {
    {'T', " T. arquivo que contera o mapa do Teclado[", OPT_FILE},
};

// Fields left out here, such as .run and .loadFile, take their zero value.
const ToolDef kTool = {
    .fileName = "keymap_fetch.exe",
    .request = &theRequest,
    .args = kArgs,
    .title = "Descarga do mapa do teclado de uma balanca",
    .actionLine = " B. recebe o mapa do teclado da Balanca",
    .options = kOptions,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
