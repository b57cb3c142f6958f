// formula_send: loads a recipe file into one scale, then asks it for its
// status (not on platform D).
#include "run/CRequest.h"
#include "run/CRequestList.h"
#include "tools/frontend/CTxRecipeReq.h"
#include "tools/frontend/Tool.h"

namespace {

CRequestList theRequestList TOOL_OBJECT;
CTxRecipeReq theRequest TOOL_OBJECT('I');
CEnqReq theEnqRequest TOOL_OBJECT;

const ToolArg kArgs[] = {
    {ARG_LINK}, {ARG_SCALE}, {.kind = ARG_FILE, .usage = {"RECIPEFILE", "recipe file to load", "recipes.txt"}}};

const ToolOption kOptions[] = {
    {'A', " A. Arquivo que contem as receitas       [", OPT_FILE},
};

const ToolDef kTool = {
    .fileName = "formula_send.exe",
    .request = &theRequest,
    .requestList = &theRequestList,
    .enqRequest = &theEnqRequest,
    .args = kArgs,
    .title = "Carga das receitas de uma balanca",
    .actionLine = " B. envia as receitas a Balanca",
    .options = kOptions,
    .run = RUN_LOAD_ENQ_PLATFORM_D,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
