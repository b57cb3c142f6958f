// password_send: changes the access password of one scale.
#include "run/CInfo.h"
#include "run/CRequest.h"
#include "tools/frontend/SettingOptions.h"
#include "tools/frontend/Tool.h"

namespace {

CRequest theRequest TOOL_OBJECT('c');

// The new password is typed and shown as '*', and masked in the trace: the
// operator's screen and the trace file are no place to leave it.
constexpr HeldText kPassword = {
    .letter = 'S',
    .label = " S. Senha de acesso                      [",
    .maxLength = 12,
    .secret = true,
    .prompt = "Senha de acesso = ",
    .missing = MSG_NO_PASSWORD,
    .kept = "Senha de acesso mantida",
    .changed = "Senha de acesso alterada",
    .refused = MSG_NO_PASSWORD,
    .usage = {"PASSWORD", "new password, 1 to 12 characters (quoted when it holds a blank)", "4321"},
};

using Setting = HeldTextSetting<&theRequest, &kPassword>;

const ToolDef kTool = {
    .fileName = "password_send.exe",
    .request = &theRequest,
    .args = Setting::args,
    .title = "Altera a senha de acesso da balanca",
    .actionLine = " B. envia a senha de acesso a Balanca",
    .options = Setting::options,
    .run = RUN_OWN,
    .runTool = Setting::Run,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
