// formula_wipe: clears every recipe of one scale.
#include "run/CRequest.h"
#include "tools/frontend/Tool.h"

namespace {

// A plain CRequest with command letter 'A': it carries no file or index, so only the link and the
// scale are asked for.
CRequest theRequest TOOL_OBJECT('A');

const ToolArg kArgs[] = {{ARG_LINK}, {ARG_SCALE}};

const ToolDef kTool = {
    .fileName = "formula_wipe.exe",
    .request = &theRequest,
    .args = kArgs,
    .title = "Zera todas as receitas da balanca",
    .actionLine = " B. zera as receitas da Balanca",
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
