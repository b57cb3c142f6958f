// item_wipe: clears a range of PLU items of one scale together with their
// totals.
#include "run/CRequest.h"
#include "tools/frontend/RangeWipe.h"

namespace {

CRequest theRequest TOOL_OBJECT('Z');

const ToolDef kTool = {
    .fileName = "item_wipe.exe",
    .request = &theRequest,
    .args = kRangeWipeArgs,
    .title = "Zerando a PLU e os totais de uma ou mais balancas",
    .actionLine = " B. zera a PLU e os totais da(s) Balanca(s)",
    .options = kRangeWipeOptions,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
