// formula_fetch: unloads a range of recipes of one scale into a recipe file
// that the recipe loads can send back.
#include "tools/frontend/CRxFileReq.h"
#include "tools/frontend/Tool.h"

namespace {

// A recipe unload: CRxRecipeReq's BlockText turns each received block into recipe-file text
// through RecipeFileText before it is written, so the file can be loaded again.
CRxRecipeReq theRequest TOOL_OBJECT('N');

// Recipes count from 1: 0 or below is not set.
const IndexTexts kRecipeTexts = {
    .firstPrompt = "Digite a receita inicial (",
    .lastPrompt = "Digite a receita final (",
    .firstMissing = MSG_NO_RECIPE,
    .lastMissing = MSG_NO_RECIPE,
    .order = MSG_RECIPE_FIRST_AFTER_LAST,
    .firstKept = "Receita inicial mantida",
    .firstChanged = "Receita inicial alterada",
    .lastKept = "Receita final mantida",
    .lastChanged = "Receita final alterada",
    .lowest = 1,
};

// The output file comes before the range; its name is stored as typed by CRxFileReq::SetFileName
// and written to, not looked for like an input file.
const ToolArg kArgs[] = {
    {ARG_LINK},
    {ARG_SCALE},
    {.kind = ARG_OUTPUT_FILE,
     .usage = {.help = "text file that the recipes are written to, as the recipe loads read them (rewritten)",
               .example = "recipes.txt"}},
    {.kind = ARG_FIRST_INDEX,
     .usage = {.help = "first recipe of the range",
               .example = "1",
               .details = "1 to 4000 on platform E, 1 to 3400 on platform D\n"}},
    {.kind = ARG_LAST_INDEX,
     .usage = {.help = "last recipe of the range",
               .details = "FIRST to 4000 on platform E, FIRST to 3400 on platform D\n"}}};

const ToolOption kOptions[] = {
    {'I', " I. receita Inicial a descarregar        [", OPT_FIRST_INDEX, &kRecipeTexts},
    {'F', " F. receita Final a descarregar          [", OPT_LAST_INDEX, &kRecipeTexts},
    {'A', " A. Arquivo que contera as receitas      [", OPT_FILE},
};

const ToolDef kTool = {
    .fileName = "formula_fetch.exe",
    .request = &theRequest,
    .args = kArgs,
    .title = "Descarga das receitas de uma balanca",
    .actionLine = " B. recebe as receitas da Balanca",
    .options = kOptions,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
