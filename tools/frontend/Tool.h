// The front end that every program shares: its static objects, main with the
// argument countdown and its four outcomes (run the job, open the menu,
// validate only, refuse the arguments) or the usage alone, the main menu, the
// command menu with its option kinds and dialogues, and the run actions. A
// program states only what is its own in a ToolDef and hands it to ToolMain.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/startup.h"

class CBaseMenu;
class CRequest;
class CRequestList;
class CEnqReq;

// Marks a program's own static objects (its request; in the single-scale
// loads the list before it and the ENQ request after it). They are built in
// the order written, before the connection line and the report.
#define TOOL_OBJECT STARTUP_ORDER(STARTUP_TOOL_OBJECTS)

// A fixed table of a program: the items and their number.
template <class T>
struct ToolList {
    constexpr ToolList() : items(nullptr), count(0) {}
    template <int N>
    constexpr ToolList(const T (&array)[N]) : items(array), count(N) {}
    const T* items;
    int count;
};

// Kinds of counted argument. Link and scale texts count when their parser
// reads at least one field; a file name (ARG_FILE read, ARG_OUTPUT_FILE
// written by an unload) when the request class's SetFileName returns nonzero;
// an index when it is a number; ARG_OWN by its own parser.
enum ArgKind { ARG_LINK, ARG_SCALE, ARG_FILE, ARG_OUTPUT_FILE, ARG_FIRST_INDEX, ARG_LAST_INDEX, ARG_OWN };

// How the usage names an argument: its name in the usage line, one line
// that tells what it takes, and a value for the example. An argument that
// leaves one of them null takes its kind's.
struct ArgUsage {
    const char* name = nullptr;     // "INDEXFILE"
    const char* help = nullptr;     // without a line end
    const char* example = nullptr;  // "plu.txt"; an optional argument without one is not in the example
    // Lines under the help line, each ended by '\n': the values that a
    // letter or a range takes, the default, the settings that it reads.
    const char* details = nullptr;
};

// The details of an input file named on the command line, or taken by
// default: where a name without a folder is looked for.
extern const char kInputFileDetails[];

struct ToolArg {
    ArgKind kind;
    // ARG_OWN: parses the text into the program's objects; nonzero counts.
    int (*parse)(const char* text) = nullptr;
    // The MessageCode that names this argument when it was refused and the
    // validation passed; -1 takes the kind's own (the link's, the scale's,
    // the input file's, the output file's, the index's; MSG_BAD_ARGUMENTS
    // for ARG_OWN), and REFUSED_BY_PARSER tells that the parser reports its
    // own message. A message that the parser reported already is not
    // repeated.
    int refused = -1;
    ArgUsage usage = {};
};
constexpr int REFUSED_BY_PARSER = -2;

// Texts and limits of the index dialogues, and of dialogues built on their
// pattern (the recipe numbers of the recipe unload).
struct IndexTexts {
    const char* firstPrompt;  // followed by the current value and ") = "
    const char* lastPrompt;
    int firstMissing;  // MessageCode: nothing typed, or a value below lowest
    int lastMissing;
    int order;  // MessageCode: first above last
    const char* firstKept;
    const char* firstChanged;
    const char* lastKept;
    const char* lastChanged;
    int32_t lowest;  // a value below it is not set ("????")
};
extern const IndexTexts kIndexTexts;

// Kinds of command-menu option. The index kinds edit firstIndex or
// lastIndex of the request, OPT_FILE the file name of a file request;
// OPT_OWN prints its value and runs its dialogue through its own functions.
enum OptionKind { OPT_FIRST_INDEX, OPT_LAST_INDEX, OPT_FILE, OPT_OWN };

struct ToolOption {
    char letter;        // upper case; its lower case is folded onto it
    const char* label;  // the option line up to its '[', the 42nd character
    OptionKind kind;
    const IndexTexts* texts = nullptr;            // index kinds; null: kIndexTexts
    void (*value)() = nullptr;                    // OPT_OWN: prints the value field
    void (*dialogue)(CBaseMenu& menu) = nullptr;  // OPT_OWN
};

// An option of the main menu of its own, shown between P and B.
struct MainOption {
    char letter;
    const char* line;  // the whole line, without its line end
    void (*action)();  // the menu stays afterwards
};

// Run actions. RUN_SINGLE runs the request; RUN_LOAD_ENQ runs the list
// [load, ENQ] after the ENQ took the load's link and scale;
// RUN_LOAD_ENQ_PLATFORM_D the same, but on platform D the ENQ leaves the
// list for good; RUN_BROADCAST builds and runs the broadcast queue; RUN_OWN
// calls the program's runTool.
enum RunKind { RUN_SINGLE, RUN_LOAD_ENQ, RUN_LOAD_ENQ_PLATFORM_D, RUN_BROADCAST, RUN_OWN };

struct ToolDef {
    const char* fileName;  // "index_fanout.exe": the start and end lines
    int versionMajor = 2;
    int versionMinor = 307;
    CRequest* request;                    // theRequest
    CRequestList* requestList = nullptr;  // theRequestList of the single-scale loads
    CEnqReq* enqRequest = nullptr;        // theEnqRequest of the single-scale loads
    ToolList<ToolArg> args = {};          // the counted arguments, in order
    // Arguments after the counted ones that afterArguments takes; the usage
    // shows them in brackets.
    ToolList<ArgUsage> optionalArgs = {};
    const char* title;                    // main menu title
    int dashes = 0;                       // dashes under it; 0: as many as the title has characters
    const char* actionLine;               // " B. ..."
    ToolList<MainOption> mainOptions = {};
    ToolList<ToolOption> options = {};  // none: P opens a plain CLineMenu
    RunKind run = RUN_SINGLE;
    // File-first runs: reads the whole input file; the run follows only when
    // it returns a count above 0, else the exit code is EXIT_BAD_INPUT_FILE.
    int (*loadFile)() = nullptr;
    void (*runTool)() = nullptr;  // RUN_OWN
    // B of the main menu, when it is not the run action.
    void (*menuRun)() = nullptr;
    // Handles the uncounted arguments after the countdown, in every mode;
    // returns 0 when the outcome must not be chosen at all.
    int (*afterArguments)(int argc, char** argv) = nullptr;
    // What the usage tells besides the arguments: whether a run opens a
    // link (then the trace file is named), and lines of the program's own
    // about its files and settings, each ended by '\n'.
    bool opensLink = true;
    const char* usageNotes = nullptr;
};

// The program's main: returns its exit code.
int ToolMain(const ToolDef& tool, int argc, char** argv);
// The program's run action (command line with every argument counted, and
// B of the main menu).
void RunAction(const ToolDef& tool);
// A refused argument: the message that names it, and the cause noted when
// it was refused (plat::NoteFailure), which goes with that message.
struct Refusal {
    int message;  // -1: the argument's parser reported it already
    std::string cause;
    bool inputFile = false;  // the argument names an input file
};
// Validation only, for the full count with a refused argument: the failure
// of the validation is reported as usual (in a file-first run, after the
// given messages that name the refused arguments); when the validation
// passes, the given messages name the refused arguments instead of a success
// line, and the exit code is BAD_PARAMETER's byte. Nothing is sent.
void ValidateOnly(const ToolDef& tool, const std::vector<Refusal>& messages);

// The exit code of refused arguments: the byte of BAD_PARAMETER (an input
// file refused alone gives EXIT_BAD_INPUT_FILE, as in a file-first run).
constexpr int32_t EXIT_BAD_ARGUMENTS = 238;
// The exit code of a file-first run whose input file was refused: the byte
// of BAD_DATA.
constexpr int32_t EXIT_BAD_INPUT_FILE = 237;
