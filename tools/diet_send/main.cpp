// diet_send: loads a range of nutrition records into one scale, then asks it
// for its status.
#include "run/CRequest.h"
#include "run/CRequestList.h"
#include "tools/frontend/CTxNutriReq.h"
#include "tools/frontend/Tool.h"

namespace {

// kTool hands all three objects to ToolMain through request, requestList and enqRequest.
CRequestList theRequestList TOOL_OBJECT;
// TOOL_OBJECT makes the nutrition request with the letter 'n'.
CTxNutriReq theRequest TOOL_OBJECT('n');
CEnqReq theEnqRequest TOOL_OBJECT;

// ARG_FILE is read rather than rewritten, unlike diet_fetch's ARG_OUTPUT_FILE. Only its records
// FIRST to LAST are loaded.
const ToolArg kArgs[] = {
    {ARG_LINK},
    {ARG_SCALE},
    {.kind = ARG_FILE,
     .usage = {"NUTRIFILE", "nutrition information file; its records FIRST to LAST are loaded", "nutri.txt"}},
    {ARG_FIRST_INDEX},
    {ARG_LAST_INDEX}};

const ToolOption kOptions[] = {
    {'I', " I. indice Inicial a carregar            [", OPT_FIRST_INDEX},
    {'F', " F. indice Final a carregar              [", OPT_LAST_INDEX},
    {'A', " A. Arquivo com os indices a enviar      [", OPT_FILE},
};

// The run is RUN_LOAD_ENQ, and here requestList and enqRequest are set.
const ToolDef kTool = {
    .fileName = "diet_send.exe",
    .request = &theRequest,
    .requestList = &theRequestList,
    .enqRequest = &theEnqRequest,
    .args = kArgs,
    .title = "Carga das informacoes nutricionais de uma balanca",
    .actionLine = " B. envia as informacoes nutricionais a Balanca",
    .options = kOptions,
    .run = RUN_LOAD_ENQ,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
