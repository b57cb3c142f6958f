// scale_setup: sends a configuration file to one scale, once the operator
// has given the access code.
//
// The access code is a setting: SCALE_SETUP_ACCESS_CODE when it is set and
// not empty, else the code the scales' installers have always used. It is
// never echoed, shown or written to the report.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "menus/CBaseMenu.h"
#include "platform/console.h"
#include "run/CInfo.h"
#include "run/CRequest.h"
#include "tools/frontend/CCommandMenu.h"
#include "tools/frontend/CFileReq.h"
#include "tools/frontend/ConfigFile.h"
#include "tools/frontend/Tool.h"

namespace {

CRequest theRequest TOOL_OBJECT('P');

// The access code when SCALE_SETUP_ACCESS_CODE is unset or empty; the usage
// names it and its example gives it.
#define DEFAULT_ACCESS_CODE "8603"
constexpr char kDefaultAccessCode[] = DEFAULT_ACCESS_CODE;
// Room of the access code as given: 127 characters and the NUL.
constexpr size_t kAccessCodeSize = 128;
// Room of the configuration file name: 259 characters and the NUL.
constexpr size_t kConfigNameSize = 260;

// The access code as last given on the command line or accepted by the menu.
std::string accessCodeEntry;
// The configuration file name as the menu shows and compares it (lower
// case), and the name by which it is opened (as given: names are case
// sensitive here).
std::string configFileName;
std::string configOpenName;

const char* AccessCode() {
    const char* code = std::getenv("SCALE_SETUP_ACCESS_CODE");
    return code && *code ? code : kDefaultAccessCode;
}

bool AccessGranted() { return !accessCodeEntry.empty() && accessCodeEntry == AccessCode(); }

std::string Lower(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Stores a configuration file name; one that does not fit is not stored, so
// that no other file than the one named is read.
void SetConfigName(const char* text) {
    std::string name = text ? text : "";
    if (name.size() >= kConfigNameSize)
        name.clear();
    configOpenName = name;
    configFileName = Lower(name);
}

int ParseAccessCode(const char* text) {
    // A code too long to hold can never be the right one.
    size_t n = std::strlen(text);
    accessCodeEntry.assign(text, n < kAccessCodeSize ? n : 0);
    if (AccessGranted())
        return 1;
    theInfo.Report(MSG_WRONG_PASSWORD);
    return 0;
}

// After the countdown, in every mode: the configuration file (argument 4,
// else RUVIZ.CFG) is loaded. On the command line a file that yields nothing
// ends the program.
int LoadAtStart(int argc, char** argv) {
    SetConfigName(argc > 4 ? argv[4] : "RUVIZ.CFG");
    if (LoadConfigFile(theRequest, configOpenName) == 0 && argc > 1) {
        lastResult = -19;
        theInfo.Report(MSG_FILE_OPEN);
        SetConfigName("");
        return 0;
    }
    return 1;
}

// B of the main menu: nothing is read or sent without the access code.
void MenuRun() {
    if (!AccessGranted())
        theInfo.Report(MSG_WRONG_PASSWORD);
    else if (LoadConfigFile(theRequest, configOpenName) > 0)
        theInfo.RunRequest(&theRequest);
    else
        theInfo.Report(MSG_FILE_OPEN);
}

void PrintAccessField() { plat::ConsolePrintf("%s", AccessGranted() ? "OK    " : "??????"); }

void AccessDialogue(CBaseMenu& menu) {
    menu.FlushKeys();
    plat::ConsolePrintf("Senha de acesso = ");
    // Room for the whole code, and never less than four characters.
    size_t room = std::strlen(AccessCode());
    if (room < 4)
        room = 4;
    if (room >= kAccessCodeSize)
        room = kAccessCodeSize - 1;
    std::string typed(room + 1, '\0');
    int n = menu.ReadText(&typed[0], static_cast<int>(room + 1), 1);
    typed.resize(n > 0 ? static_cast<size_t>(n) : 0);
    plat::ConsolePrintf("\n");
    if (n <= 0)
        theInfo.Report(MSG_NO_PASSWORD);
    else if (typed != AccessCode())
        theInfo.Report(MSG_WRONG_PASSWORD);
    else if (typed == accessCodeEntry)
        theInfo.Ok("Senha mantida");
    else {
        accessCodeEntry = typed;
        theInfo.Ok("Senha alterada");
    }
    plat::ConsolePrintf("\n");
    typed.assign(typed.size(), '\0');
}

void PrintConfigField() { PrintFileField(configFileName.c_str()); }

void FileNameDialogue(CBaseMenu& menu) {
    // Any other name replaces the stored one; whether it exists is seen at
    // the next load.
    FileDialogue(
        menu, configFileName.c_str(),
        [](const char* typed) {
            SetConfigName(typed);
            return 1;
        },
        [](const char* typed) {
            // The same name in other letter case: taken when only the typed
            // form names a file.
            std::string found;
            if (configOpenName == typed || FindInputFile(configOpenName, found) || !FindInputFile(typed, found))
                return 0;
            SetConfigName(typed);
            return 1;
        });
}

const ToolArg kArgs[] = {{ARG_LINK},
                         {ARG_SCALE},
                         {.kind = ARG_OWN,
                          .parse = ParseAccessCode,
                          .refused = REFUSED_BY_PARSER,
                          .usage = {"ACCESSCODE", "access code that the scale settings take", DEFAULT_ACCESS_CODE,
                                    "the code in $SCALE_SETUP_ACCESS_CODE, or " DEFAULT_ACCESS_CODE
                                    " when that is unset or empty; another code is refused: [ERRO 23]\n"}}};

const ArgUsage kOptionalArgs[] = {
    {"CONFIGFILE", "configuration file to send (RUVIZ.CFG when none is given)", nullptr, kInputFileDetails}};

const ToolOption kOptions[] = {
    {'S', " S. Senha de acesso                      [", OPT_OWN, nullptr, PrintAccessField, AccessDialogue},
    {'A', " A. o Arquivo com a configuracao         [", OPT_OWN, nullptr, PrintConfigField, FileNameDialogue},
};

const ToolDef kTool = {
    .fileName = "scale_setup.exe",
    .versionMinor = 309,
    .request = &theRequest,
    .args = kArgs,
    .optionalArgs = kOptionalArgs,
    .title = "Configura uma balanca",
    .actionLine = " B. configura a Balanca",
    .options = kOptions,
    .menuRun = MenuRun,
    .afterArguments = LoadAtStart,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
