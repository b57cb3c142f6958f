// diet_wipe: clears the nutrition information of a range of records in one
// scale.
#include "run/CRequest.h"
#include "tools/frontend/RangeWipe.h"

namespace {

CRequest theRequest TOOL_OBJECT('z');

const ToolDef kTool = {
    .fileName = "diet_wipe.exe",
    .request = &theRequest,
    .args = kRangeWipeArgs,
    .title = "Zerando as informacoes nutricionais de uma balanca",
    .actionLine = " B. zera as informacoes nutricionais da Balanca",
    .options = kRangeWipeOptions,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
