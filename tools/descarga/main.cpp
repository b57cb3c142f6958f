// descarga: unloads a range of PLU items of one scale into a text file, all
// items ('D') or only those with a unit price other than zero ('F').
#include "tools/frontend/CLetterMenu.h"
#include "tools/frontend/CRxFileReq.h"
#include "tools/frontend/Tool.h"

namespace {

// TOOL_OBJECT makes the request with the letter 'D'. ParseType, ShowType and CTypeMenu all work on
// this one object.
CRxPluReq theRequest TOOL_OBJECT('D');

// Each choice gives the type letter and two texts. ParseType accepts the same letters, "DF", so
// the two must be changed together.
const LetterChoice kTypes[] = {
    {'D', "todos os itens", "todos os itens"},
    {'F', "somente os com preco unitario diferentes de zero", "somente com preco unitario nao zero"},
};

// The menu is bound to theRequest with the title and kTypes, so it offers exactly the letters
// listed above.
class CTypeMenu : public CLetterMenu {
public:
    CTypeMenu() : CLetterMenu(theRequest, "Tipo de itens que devem ser solicitados", kTypes) {}
};

int ParseType(const char* text) { return ParseUnloadType(theRequest, "DF", text); }
void ShowType() { PrintLetterField(theRequest, kTypes); }
// The menu passed in is not used; the type is picked in a new CTypeMenu of its own.
void ChooseType(CBaseMenu&) {
    CTypeMenu menu;
    menu.Run();
}

// The arguments come in this order: link, scale, output file, first index, last index, type
// letter. For example, the tests run: link 42 out.txt 0 1 D.
const ToolArg kArgs[] = {{ARG_LINK},
                         {ARG_SCALE},
                         {.kind = ARG_OUTPUT_FILE,
                          .usage = {.help = "text file that the PLU items are written to (rewritten)",
                                    .example = "items.txt"}},
                         {ARG_FIRST_INDEX},
                         {ARG_LAST_INDEX},
                         {.kind = ARG_OWN,
                          .parse = ParseType,
                          .refused = MSG_NO_UNLOAD_TYPE,
                          .usage = {"D|F", "D: every item, F: only the items with a unit price other than zero", "D"}}};

// Option 'F' here sets the final index, not the F unload type. The type is chosen under 'T', which
// is shown by ShowType and set by ChooseType.
const ToolOption kOptions[] = {
    {'I', " I. indice Inicial a descarregar         [", OPT_FIRST_INDEX},
    {'F', " F. indice Final a descarregar           [", OPT_LAST_INDEX},
    {'A', " A. nome do Arquivo a gravar             [", OPT_FILE},
    {'T', " T. Tipo da descarga                     [", OPT_OWN, nullptr, ShowType, ChooseType},
};

const ToolDef kTool = {
    .fileName = "descarga.exe",
    .request = &theRequest,
    .args = kArgs,
    .title = "Descarga da PLU de uma balanca",
    .actionLine = " B. recebe a PLU da Balanca",
    .options = kOptions,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
