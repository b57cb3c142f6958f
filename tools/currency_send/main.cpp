// currency_send: changes the currency unit of one scale.
#include "run/CInfo.h"
#include "run/CRequest.h"
#include "tools/frontend/SettingOptions.h"
#include "tools/frontend/Tool.h"

namespace {

// The request is made through TOOL_OBJECT with the letter 'J'. kTool points at it, and Setting is
// instantiated on its address, so both refer to this one object.
CRequest theRequest TOOL_OBJECT('J');

// The currency unit is held as text of at most 9 characters, as in the usage example "EUR". A
// missing value and a refused one both report MSG_CURRENCY_RANGE. It is constexpr so that its
// address can be a template argument of HeldTextSetting.
constexpr HeldText kCurrency = {
    .letter = 'M',
    .label = " M. unidade Monetaria                    [",
    .maxLength = 9,
    .secret = false,
    .prompt = "Unidade Monetaria = ",
    .missing = MSG_CURRENCY_RANGE,
    .kept = "Unidade monetaria mantida",
    .changed = "Unidade monetaria alterada",
    .refused = MSG_CURRENCY_RANGE,
    .usage = {"TEXT", "currency unit, 1 to 9 characters", "EUR"},
};

using Setting = HeldTextSetting<&theRequest, &kCurrency>;

// args and options both come from Setting, so the command line and menu option M use the same
// rule.
const ToolDef kTool = {
    .fileName = "currency_send.exe",
    .request = &theRequest,
    .args = Setting::args,
    .title = "Altera a unidade monetaria da(s) balanca(s)",
    .actionLine = " B. envia a unidade monetaria a(s) Balanca(s)",
    .options = Setting::options,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
