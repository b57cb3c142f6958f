// clock_send: sets the clock of one scale to a given date and time, or to
// the computer's.
#include "run/CRequest.h"
#include "tools/frontend/SettingOptions.h"
#include "tools/frontend/Tool.h"

namespace {

CRequest theRequest TOOL_OBJECT('W');

const ToolDef kTool = {
    .fileName = "clock_send.exe",
    .request = &theRequest,
    .args = DateTimeSetting<&theRequest>::args,
    .title = "Acerto do relogio da balanca",
    .actionLine = " B. envia a data e hora para a(s) Balanca(s)",
    .options = DateTimeSetting<&theRequest>::options,
    .run = RUN_OWN,
    .runTool = DateTimeSetting<&theRequest>::Run,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
