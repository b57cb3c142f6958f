// tally_fetch: unloads a range of totals of one scale, all of them ('R') or
// only those that are not zero ('G'), adding them after what the output
// file already holds.
#include "tools/frontend/CLetterMenu.h"
#include "tools/frontend/CRxFileReq.h"
#include "tools/frontend/Tool.h"

namespace {

// The request starts with 'R'; ParseType and the T menu both act on this one object, so the chosen
// type is kept in it.
CRxTotReq theRequest TOOL_OBJECT('R');

// Each entry gives a letter, a long text and a short text. ParseType accepts only the letters in
// its "GR" string, so a new type needs an entry here and its letter there.
const LetterChoice kTypes[] = {
    {'G', "somente os TOTAIS que nao sejam zero", "somente TOTAIS nao zerados"},
    {'R', "todos os TOTAIS", "todos os TOTAIS"},
};

// A letter menu over kTypes that acts on theRequest; a new one is built each time option T is
// chosen.
class CTotalMenu : public CLetterMenu {
public:
    CTotalMenu() : CLetterMenu(theRequest, "Tipo de TOTAIS que devem ser solicitados", kTypes) {}
};

// Accepts only G or R; a refused text is reported as MSG_NO_UNLOAD_TYPE, as kArgs sets.
int ParseType(const char* text) { return ParseUnloadType(theRequest, "GR", text); }
void ShowType() { PrintLetterField(theRequest, kTypes); }
// The calling menu is not used; the type menu runs on its own and returns when it is left.
void ChooseType(CBaseMenu&) {
    CTotalMenu menu;
    menu.Run();
}

// The type letter comes last, after the range, for example totals.txt 1 50 G to ask for the
// nonzero totals of items 1 to 50.
const ToolArg kArgs[] = {{ARG_LINK},
                         {ARG_SCALE},
                         {.kind = ARG_OUTPUT_FILE,
                          .usage = {.help = "text file that the totals are appended to",
                                    .example = "totals.txt"}},
                         {ARG_FIRST_INDEX},
                         {ARG_LAST_INDEX},
                         {.kind = ARG_OWN,
                          .parse = ParseType,
                          .refused = MSG_NO_UNLOAD_TYPE,
                          .usage = {"R|G", "R: every total, G: only the totals that are not zero", "R"}}};

// Only option T has its own print and dialogue functions; I, F and A are handled by their OPT_
// kinds.
const ToolOption kOptions[] = {
    {'I', " I. indice Inicial a descarregar         [", OPT_FIRST_INDEX},
    {'F', " F. indice Final a descarregar           [", OPT_LAST_INDEX},
    {'A', " A. nome do Arquivo a gravar os totais   [", OPT_FILE},
    {'T', " T. Tipo da descarga                     [", OPT_OWN, nullptr, ShowType, ChooseType},
};

const ToolDef kTool = {
    .fileName = "tally_fetch.exe",
    .request = &theRequest,
    .args = kArgs,
    .title = "Descarga de TOTAIS de uma balanca",
    .actionLine = " B. recebe os totais da Balanca",
    .options = kOptions,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
