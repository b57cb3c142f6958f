// stamp_send: sets the date and time that mark the last change or load of one
// scale, given or the computer's.
#include "run/CRequest.h"
#include "tools/frontend/SettingOptions.h"
#include "tools/frontend/Tool.h"

namespace {

CRequest theRequest TOOL_OBJECT('B');

const ToolDef kTool = {
    .fileName = "stamp_send.exe",
    .request = &theRequest,
    .args = DateTimeSetting<&theRequest>::args,
    .title = "Acerto data e hora para controle da ultima alteracao ou carga",
    .actionLine = " B. envia a data e hora para a(s) Balanca(s)",
    .options = DateTimeSetting<&theRequest>::options,
    .run = RUN_OWN,
    .runTool = DateTimeSetting<&theRequest>::Run,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
