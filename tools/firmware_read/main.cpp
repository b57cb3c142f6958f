// firmware_read: asks one scale for the version of its EPROM and logs the reply.
#include "tools/frontend/CRxReq.h"
#include "tools/frontend/Tool.h"

namespace {

CRxVerReq theRequest TOOL_OBJECT;

const ToolArg kArgs[] = {{ARG_LINK}, {ARG_SCALE}};

const ToolDef kTool = {
    .fileName = "firmware_read.exe",
    .request = &theRequest,
    .args = kArgs,
    .title = "Le a versao da EPROM de uma balanca",
    .actionLine = " B. le a versao da EPROM da Balanca",
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
