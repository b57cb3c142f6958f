// index_fanout: loads a range of lines of a PLU index file into every scale
// of the broadcast list and the scale named on the command line.
#include "tools/frontend/CTxPluReq.h"
#include "tools/frontend/Tool.h"

namespace {

CTxPluReq theRequest TOOL_OBJECT('U');

const ToolArg kArgs[] = {
    {ARG_LINK},
    {ARG_SCALE},
    {.kind = ARG_FILE, .usage = {"INDEXFILE", "PLU index file; its lines FIRST to LAST are loaded", "plu.txt"}},
    {ARG_FIRST_INDEX},
    {ARG_LAST_INDEX}};

const ToolOption kOptions[] = {
    {'I', " I. indice Inicial a carregar            [", OPT_FIRST_INDEX},
    {'F', " F. indice Final a carregar              [", OPT_LAST_INDEX},
    {'A', " A. Arquivo com os indices a gravar      [", OPT_FILE},
};

const ToolDef kTool = {
    .fileName = "index_fanout.exe",
    .request = &theRequest,
    .args = kArgs,
    .title = "Carga dos indices de PLU em BROADCAST",
    .actionLine = " B. envia os indices de PLU as Balancas em BROADCAST",
    .options = kOptions,
    .run = RUN_BROADCAST,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
