// condition_read: asks one scale for its status and logs the reply.
#include "tools/frontend/CRxReq.h"
#include "tools/frontend/Tool.h"

namespace {

CRxStatReq theRequest TOOL_OBJECT;

const ToolArg kArgs[] = {{ARG_LINK}, {ARG_SCALE}};

const ToolDef kTool = {
    .fileName = "condition_read.exe",
    .request = &theRequest,
    .args = kArgs,
    .title = "Le o estado de uma balanca",
    .actionLine = " B. le o estado da Balanca",
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
