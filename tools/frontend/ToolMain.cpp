#include <vector>

#include "links/CConnectLine.h"
#include "run/CInfo.h"
#include "run/CRequest.h"
#include "run/CRequestList.h"
#include "tools/frontend/CFileReq.h"
#include "tools/frontend/CMainMenu.h"
#include "tools/frontend/Tool.h"

namespace {

// Parses one counted argument; nonzero when it counts.
int ParseArgument(const ToolDef& tool, const ToolArg& arg, const char* text) {
    CRequest* request = tool.request;
    switch (arg.kind) {
    case ARG_LINK:
        return theInfo.ParseLink(request, text) > 0;
    case ARG_SCALE:
        return theInfo.ParseScale(request, text) > 0;
    case ARG_FILE: {
        CFileReq* f = dynamic_cast<CFileReq*>(request);
        return f && f->SetFileName(text) != 0;
    }
    case ARG_FIRST_INDEX:
        return request->SetFirstIndex(text) == 0;
    case ARG_LAST_INDEX:
        return request->SetLastIndex(text) == 0;
    case ARG_OWN:
        return arg.parse && arg.parse(text);
    }
    return 0;
}

// The message that names a refused argument.
int RefusedMessage(const ToolArg& arg) {
    if (arg.refused >= 0)
        return arg.refused;
    switch (arg.kind) {
    case ARG_LINK:
        return MSG_NO_CONNECTION;
    case ARG_SCALE:
        return MSG_BAD_SCALE;
    case ARG_FILE:
        return MSG_FILE_OPEN;
    case ARG_FIRST_INDEX:
        return MSG_NO_FIRST_INDEX;
    case ARG_LAST_INDEX:
        return MSG_NO_LAST_INDEX;
    case ARG_OWN:
        break;
    }
    return MSG_BAD_ARGUMENTS;
}

// At the end of main, while every object still stands: the list lets go of
// the program's requests, the requests of their machines, the report of its
// queue and the connection line of its links. The destructors that run after
// main then touch nothing outside their own objects.
void LetGo(const ToolDef& tool) {
    if (tool.requestList)
        tool.requestList->Clear();
    tool.request->ReleaseMachine();
    if (tool.enqRequest)
        tool.enqRequest->ReleaseMachine();
    theInfo.FreeQueue();
    theConnectLine.ReleaseAll();
}

}  // namespace

void RunAction(const ToolDef& tool) {
    if (tool.loadFile && tool.loadFile() <= 0)
        return;
    switch (tool.run) {
    case RUN_SINGLE:
        theInfo.RunRequest(tool.request);
        break;
    case RUN_LOAD_ENQ_PLATFORM_D:
        if (tool.request->platform == PLAT_D) {
            tool.requestList->Remove(tool.enqRequest);
            theInfo.RunList(tool.requestList);
            break;
        }
        [[fallthrough]];
    case RUN_LOAD_ENQ:
        tool.enqRequest->CopyLinkFrom(*tool.request);
        theInfo.RunList(tool.requestList);
        break;
    case RUN_BROADCAST:
        theInfo.BuildQueue(tool.request);
        theInfo.RunQueue();
        break;
    case RUN_OWN:
        if (tool.runTool)
            tool.runTool();
        break;
    }
}

void ValidateOnly(const ToolDef& tool, const int* refused, int refusedCount) {
    // The validation looks at the link, the scale and what the command
    // letter's check covers, not at every argument: when it passes, the
    // argument that was refused is what the report must name.
    if (tool.request->Prepare() != SUCCESS) {
        theInfo.RunSingle(tool.request);
        return;
    }
    std::vector<int> written;
    for (int i = 0; i < refusedCount; ++i) {
        int code = RefusedMessage(tool.args.items[refused[i]]);
        bool seen = false;
        for (int w : written)
            seen = seen || w == code;
        if (!seen) {
            theInfo.Report(code);
            written.push_back(code);
        }
    }
    lastResult = EXIT_BAD_ARGUMENTS;
}

int ToolMain(const ToolDef& tool, int argc, char** argv) {
    lastResult = 0;
    theInfo.SetMode(argc > 1 ? REPORT_FILE : REPORT_CONSOLE);
    theInfo.Begin(tool.fileName, tool.versionMajor, tool.versionMinor);

    int pending = tool.args.count;
    std::vector<int> refused;
    for (int i = 0; i < tool.args.count && i + 1 < argc; ++i) {
        if (ParseArgument(tool, tool.args.items[i], argv[i + 1]))
            --pending;
        else
            refused.push_back(i);
    }

    if (tool.requestList) {
        tool.requestList->Add(tool.request, 0);
        tool.requestList->Add(tool.enqRequest, 0);
    }

    if (!tool.afterArguments || tool.afterArguments(argc, argv)) {
        if (pending == 0) {
            RunAction(tool);
        } else if (argc <= 1) {
            CMainMenu menu(tool);
            menu.Run();
        } else if (argc == tool.args.count + 1) {
            ValidateOnly(tool, refused.data(), static_cast<int>(refused.size()));
        } else {
            theInfo.Report(MSG_BAD_ARGUMENTS);
            lastResult = EXIT_BAD_ARGUMENTS;
        }
    }

    theInfo.End(tool.fileName);
    LetGo(tool);
    return lastResult;
}
