// formula_fanout: loads a recipe file into every scale of the broadcast list
// and the scale named on the command line.
#include "tools/frontend/CTxRecipeReq.h"
#include "tools/frontend/Tool.h"

namespace {

CTxRecipeReq theRequest TOOL_OBJECT('Q');

const ToolArg kArgs[] = {
    {ARG_LINK}, {ARG_SCALE}, {.kind = ARG_FILE, .usage = {"RECIPEFILE", "recipe file to load", "recipes.txt"}}};

const ToolOption kOptions[] = {
    {'A', " A. Arquivo que contem as receitas       [", OPT_FILE},
};

const ToolDef kTool = {
    .fileName = "formula_fanout.exe",
    .request = &theRequest,
    .args = kArgs,
    .title = "Carga das receitas em BROADCAST",
    .actionLine = " B. envia as receitas as Balancas em BROADCAST",
    .options = kOptions,
    .run = RUN_BROADCAST,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
