// fanout_enter: puts a scale into the broadcast list BROAD.DAT, or gives a
// listed scale a new link. It opens no link and sends nothing. A third
// argument, whatever it says, deletes the list first when the run goes
// ahead; refused arguments leave the list as it was.
#include "run/CInfo.h"
#include "run/CRequest.h"
#include "tools/frontend/ListEdit.h"
#include "tools/frontend/Tool.h"

namespace {

CRequest theRequest TOOL_OBJECT('E');

const ToolArg kArgs[] = {{ARG_LINK}, {ARG_SCALE}};

// Set by a third argument on the command line.
bool deleteFirst = false;

void RunTool() {
    ListEditLock lock;
    if (!lock)
        return;
    if (deleteFirst) {
        // A list that could not be deleted is not edited: the scale would
        // join the old list instead of starting a new one.
        ResultCode deleted = theInfo.DeleteBroadcastFile();
        if (deleted != SUCCESS) {
            SetListEditResult(deleted);
            return;
        }
    }
    FinishListEdit(theInfo.AddToBroadcastList(&theRequest));
}

void DeleteList() {
    ListEditLock lock;
    if (lock)
        SetListEditResult(theInfo.DeleteBroadcastFile());
}

int NoteDeletion(int argc, char**) {
    deleteFirst = argc > 3;
    return 1;
}

const MainOption kMainOptions[] = {{'A', " A. Apaga o arquivo de BROADCAST", DeleteList}};

const ToolDef kTool = {
    .fileName = "fanout_enter.exe",
    .request = &theRequest,
    .args = kArgs,
    .title = "Coloca a balanca em estado de BROADCAST",
    .actionLine = " B. coloca a Balanca em BROADCAST",
    .mainOptions = kMainOptions,
    .run = RUN_OWN,
    .runTool = RunTool,
    .afterArguments = NoteDeletion,
};

}  // namespace

int main(int argc, char** argv) { return ToolMain(kTool, argc, argv); }
