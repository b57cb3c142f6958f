// fanout_leave: takes a scale out of the broadcast list BROAD.DAT. It opens
// no link and sends nothing.
#include "run/CInfo.h"
#include "run/CRequest.h"
#include "tools/frontend/ListEdit.h"
#include "tools/frontend/Tool.h"

namespace {

CRequest theRequest TOOL_OBJECT('M');

const ToolArg kArgs[] = {{ARG_LINK}, {ARG_SCALE}};

void RunTool() {
    ListEditLock lock;
    if (lock.Refused())
        return;
    ResultCode edit = theInfo.RemoveFromBroadcastList(&theRequest, lock.List());
    // A scale that is not listed is reported, but the list is then as
    // wanted: callers that take a scale out twice still see success.
    FinishListEdit(edit == BAD_SCALE ? static_cast<ResultCode>(SUCCESS) : edit);
}

const ToolDef kTool = {
    .fileName = "fanout_leave.exe",
    .request = &theRequest,
    .args = kArgs,
    .title = "Tira a balanca do estado de BROADCAST",
    .actionLine = " B. tira a Balanca do estado BROADCAST",
    .run = RUN_OWN,
    .runTool = RunTool,
    .opensLink = false,
    .usageNotes = kListEditNotes,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
