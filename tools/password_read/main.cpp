// password_read: asks one scale for its current password and shows it on the
// console, or logs it as a line of RUVIZ.DAT on the command line.
#include "links/CConnectLine.h"
#include "tools/frontend/CRxReq.h"
#include "tools/frontend/Tool.h"

namespace {

CRxPassReq theRequest TOOL_OBJECT;

const ToolArg kArgs[] = {{ARG_LINK}, {ARG_SCALE}};

const ToolDef kTool = {
    .fileName = "password_read.exe",
    .request = &theRequest,
    .args = kArgs,
    .title = "Le a senha corrente em uma balanca",
    .actionLine = " B. le a senha corrente na Balanca",
};

}  // namespace

int main(int argc, char** argv) {
    // Showing the password in the report is this program's job; the trace of
    // the bytes read, when it is on, keeps the reply block's data out.
    traceConceal = TRACE_CONCEAL_RX;
    return ToolMain(kTool, argc, argv);
}
