#include <optional>
#include <vector>

#include "links/CConnectLine.h"
#include "platform/pfile.h"
#include "platform/pinterrupt.h"
#include "platform/plimits.h"
#include "platform/pnote.h"
#include "run/CInfo.h"
#include "run/CRequest.h"
#include "run/CRequestList.h"
#include "tools/frontend/CMainMenu.h"
#include "tools/frontend/CRxFileReq.h"
#include "tools/frontend/Tool.h"
#include "tools/frontend/ToolArgs.h"

namespace {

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

// Whether the job runs a list of requests: a load, which an interrupt does
// not end before its scales are taken out of the broadcast state and its
// report is written.
bool RunsList(const ToolDef& tool) {
    return tool.run == RUN_BROADCAST || tool.run == RUN_LOAD_ENQ || tool.run == RUN_LOAD_ENQ_PLATFORM_D;
}

}  // namespace

void RunAction(const ToolDef& tool) {
    // From before the queue is built: an interrupt that comes before the
    // first frame still lets the run end in order.
    std::optional<plat::InterruptScope> interrupts;
    if (RunsList(tool))
        interrupts.emplace();
    if (tool.loadFile && tool.loadFile() <= 0) {
        // The loader reported why the file was refused; nothing is sent,
        // and the exit code must not tell success.
        lastResult = EXIT_BAD_INPUT_FILE;
        return;
    }
    // An unload whose output may not be written asks the scale for nothing.
    if (const CRxFileReq* unload = dynamic_cast<const CRxFileReq*>(tool.request)) {
        const int refused = unload->CheckOutput();
        if (refused >= 0) {
            theInfo.Report(refused);
            lastResult = EXIT_BAD_INPUT_FILE;
            return;
        }
    }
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

// Reports each of the messages once, in their order, each with the cause
// noted when its argument was refused.
static void ReportEach(const std::vector<Refusal>& messages) {
    std::vector<int> written;
    for (const Refusal& refusal : messages) {
        if (refusal.message < 0)
            continue;
        bool seen = false;
        for (int w : written)
            seen = seen || w == refusal.message;
        if (!seen) {
            plat::ClearFailureNote();
            if (!refusal.cause.empty())
                plat::NoteFailure("%s", refusal.cause.c_str());
            theInfo.Report(refusal.message);
            written.push_back(refusal.message);
        }
    }
}

void ValidateOnly(const ToolDef& tool, const std::vector<Refusal>& messages) {
    // The validation looks at the link, the scale and what the command
    // letter's check covers, not at every argument: when it passes, the
    // arguments that were refused are what the report must name.
    if (tool.request->Prepare() != SUCCESS) {
        // A file-first load is validated with a data block that no load has
        // filled, so its verdict names no cause: the refused arguments (the
        // input file among them) are named before it.
        if (tool.loadFile)
            ReportEach(messages);
        theInfo.RunSingle(tool.request);
        // The verdict's line (a send error for a text that was never taken)
        // is told with the refusals that led to it.
        std::string why;
        for (const Refusal& refusal : messages)
            if (!refusal.cause.empty() && !tool.loadFile)
                why += refusal.cause + "; ";
        if (!why.empty() || tool.loadFile)
            theInfo.ExplainLastFailure(why + (tool.loadFile ? "the file's text was not loaded; " : "") +
                                       "the check before sending refused the request, and nothing was sent");
        return;
    }
    ReportEach(messages);
    // An input file that is not there, and nothing else refused, ends as it
    // does in a run whose load reads the file first.
    bool onlyInputFile = !messages.empty();
    for (const Refusal& refusal : messages)
        onlyInputFile = onlyInputFile && refusal.inputFile;
    lastResult = onlyInputFile ? EXIT_BAD_INPUT_FILE : EXIT_BAD_ARGUMENTS;
}

// The program's run from the command line, or its menus; argumentsAtFault
// tells whether a counted argument was missing or refused.
static int RunOrMenu(const ToolDef& tool, int argc, char** argv, bool& argumentsAtFault) {
    // Every file that the program writes (the report, the output files, the
    // broadcast list, the trace) may meet a file-size limit: the write that
    // meets it must fail and be handled, not end the program half way.
    plat::IgnoreFileSizeSignal();
    lastResult = 0;
    // A load run from the command line takes its interrupts from its start
    // line until its end line is written: one that comes anywhere in between
    // (before the first frame, after the last) ends the program by its
    // signal after the end line, and the report says what happened.
    std::optional<plat::InterruptScope> interrupts;
    if (argc > 1 && RunsList(tool))
        interrupts.emplace();
    theInfo.SetMode(argc > 1 ? REPORT_FILE : REPORT_CONSOLE);
    theInfo.Begin(tool.fileName, tool.versionMajor, tool.versionMinor);
    if (interrupts)
        theInfo.OweEndLine(tool.fileName);

    int pending = tool.args.count;
    std::vector<Refusal> refusals;  // messages naming the refused arguments
    for (int i = 0; i < tool.args.count && i + 1 < argc; ++i) {
        bool reported = false;
        plat::ClearFailureNote();
        if (ParseArgument(tool, tool.args.items[i], argv[i + 1], reported))
            --pending;
        else if (!reported)
            refusals.push_back({RefusedMessage(tool.args.items[i]), plat::TakeFailureNote(),
                                tool.args.items[i].kind == ARG_FILE});
        else
            refusals.push_back({-1, "", false});  // its parser reported it
    }

    argumentsAtFault = pending != 0;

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
            ValidateOnly(tool, refusals);
        } else {
            theInfo.Report(MSG_BAD_ARGUMENTS);
            lastResult = EXIT_BAD_ARGUMENTS;
        }
    }

    theInfo.End(tool.fileName);
    interrupts.reset();
    LetGo(tool);
    // A queue that an interrupt cut short has finished; the signal ends the
    // program now, as it would have at once without the queue.
    plat::EndByInterrupt();
    return lastResult;
}

int ToolMain(const ToolDef& tool, int argc, char** argv) {
    // Before any thread starts: the ending signals are taken by their owner
    // alone, whatever thread a library may start.
    plat::TakeEndingSignals();
    // Every scale of a list takes an open file: the list is limited by the
    // machine, not by the default soft limit.
    plat::RaiseOpenFileLimit();
    // Asked for the usage alone: nothing else is done, not even a report.
    // Usage that did not all go out ends as a file that could not be written.
    if (AsksForUsage(argc, argv))
        return PrintUsage(tool, stdout) == 0 ? 0 : (BAD_DATA & 0xFF);
    bool argumentsAtFault = false;
    const int exitCode = RunOrMenu(tool, argc, argv, argumentsAtFault);
    // Here only when no interrupt ended the run: one that did says enough.
    if (argc > 1)
        TellFailure(tool, exitCode & 0xFF, argumentsAtFault);
    return exitCode;
}
