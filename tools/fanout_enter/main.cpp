// fanout_enter: puts a scale into the broadcast list BROAD.DAT, or gives a
// listed scale a new link. It opens no link and sends nothing. A third
// argument, whatever it says, makes a new list of the one scale that takes
// the old one's place when the run goes ahead; refused arguments, a refused
// scale and a failed write leave the list as it was.
#include "run/CInfo.h"
#include "run/CRequest.h"
#include "tools/frontend/ListEdit.h"
#include "tools/frontend/Tool.h"

namespace {

CRequest theRequest TOOL_OBJECT('E');

const ToolArg kArgs[] = {{ARG_LINK}, {ARG_SCALE}};

// Set by a third argument on the command line.
bool startNewList = false;

void RunTool() {
    ListEditLock lock;
    if (lock.Refused())
        return;
    if (startNewList)
        SetListEditResult(theInfo.ReplaceBroadcastList(&theRequest, lock.List()));
    else
        FinishListEdit(theInfo.AddToBroadcastList(&theRequest, lock.List()));
}

void DeleteList() {
    ListEditLock lock;
    if (!lock.Refused())
        SetListEditResult(theInfo.DeleteBroadcastFile(lock.List()));
}

int NoteNewList(int argc, char**) {
    startNewList = argc > 3;
    return 1;
}

const ArgUsage kOptionalArgs[] = {{"X", "any third argument: the list is replaced by a list of this scale alone"}};

const MainOption kMainOptions[] = {{'A', " A. Apaga o arquivo de BROADCAST", DeleteList}};

const ToolDef kTool = {
    .fileName = "fanout_enter.exe",
    .request = &theRequest,
    .args = kArgs,
    .optionalArgs = kOptionalArgs,
    .title = "Coloca a balanca em estado de BROADCAST",
    .actionLine = " B. coloca a Balanca em BROADCAST",
    .mainOptions = kMainOptions,
    .run = RUN_OWN,
    .runTool = RunTool,
    .afterArguments = NoteNewList,
    .opensLink = false,
    .usageNotes = kListEditNotes,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
