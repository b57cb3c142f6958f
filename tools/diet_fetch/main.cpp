// diet_fetch: unloads a range of nutrition records of one scale into a text
// file.
#include "tools/frontend/CRxFileReq.h"
#include "tools/frontend/Tool.h"

namespace {

// TOOL_OBJECT makes the request with the letter 'd'. kTool points at it.
CRxNutriReq theRequest TOOL_OBJECT('d');

// These are descarga's arguments without the type letter: link, scale, output file, first index,
// last index. The tests pass, for example: link 42 out.txt 0 3.
const ToolArg kArgs[] = {
    {ARG_LINK},
    {ARG_SCALE},
    {.kind = ARG_OUTPUT_FILE,
     .usage = {.help = "text file that the nutrition information is written to (rewritten)",
               .example = "nutri.txt"}},
    {ARG_FIRST_INDEX},
    {ARG_LAST_INDEX}};

const ToolOption kOptions[] = {
    {'I', " I. indice Inicial a descarregar         [", OPT_FIRST_INDEX},
    {'F', " F. indice Final a descarregar           [", OPT_LAST_INDEX},
    {'A', " A. Arquivo com os dados recebidos       [", OPT_FILE},
};

const ToolDef kTool = {
    .fileName = "diet_fetch.exe",
    .request = &theRequest,
    .args = kArgs,
    .title = "Descarga das informacoes nutricionais de uma balanca",
    .actionLine = " B. recebe as informacoes nutricionais da Balanca",
    .options = kOptions,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
