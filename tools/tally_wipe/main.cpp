// tally_wipe: clears the totals of a range of PLU items of one scale.
#include "run/CRequest.h"
#include "tools/frontend/RangeWipe.h"

namespace {

CRequest theRequest TOOL_OBJECT('T');

const ToolDef kTool = {
    .fileName = "tally_wipe.exe",
    .request = &theRequest,
    .args = kRangeWipeArgs,
    .title = "Zerando os totais de uma ou mais balancas",
    .actionLine = " B. zera os totais da(s) Balanca(s)",
    .options = kRangeWipeOptions,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
