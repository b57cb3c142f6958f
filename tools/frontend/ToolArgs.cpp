/*
 * Supplies the argument kinds' shared defaults, parses counted arguments into a program's request,
 * prints the usage, and after a failed command-line run tells the failure on a terminal. kKinds
 * holds one row for each ArgKind, in enum order, with the refusal message and usage texts. UsageOf
 * lays a program's own ArgUsage over its kind's row field by field, and the usage printers read
 * counted arguments only through it. ParseArgument dispatches on the kind and tells whether the
 * text counts and whether a message was already written, which decides whether RefusedMessage is
 * needed. TellFailure walks theInfo's recorded failures and skips those already shown or repeated
 * without a cause.
 */
#include "tools/frontend/ToolArgs.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "run/CInfo.h"
#include "run/CRequest.h"
#include "tools/frontend/CFileReq.h"

namespace {

// What each kind of argument brings: the message that names it refused when
// its parser reported none, and its usage unless the program gives its own.
struct ArgKindRow {
    // The MessageCode used when a refused argument of this kind had no parser message.
    int refused;
    ArgUsage usage;
};

// Indexed directly by ArgKind, so rows must follow the enum order; the static_assert below checks
// only the count.
const ArgKindRow kKinds[] = {
    // ARG_LINK
    {MSG_NO_CONNECTION,
     {"LINK",
      "COMn[:baud,parity,databits,stopbits[,channel]], ADDRESS,PORT over TCP, or a USB adapter's "
      "SERIAL:baud,parity,databits,stopbits",
      "COM1:19200,n,8,1",
      "baud on a serial port: 50, 75, 110, 135, 150, 300, 600, 1200, 1800, 2000, 2400, 3600, 4800, 7200, "
      "9600, 19200, 38400, 57600 or 115200 (19200 when none is given)\n"
      "baud on a USB adapter: 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200, 230400, "
      "460800 or 921600\n"
      "parity: n none, i odd, p even, m mark or e space, in either case (n when none is given; o is no "
      "parity letter: [ERRO 25])\n"
      "databits: 5, 6, 7 or 8 (8 when none is given)\n"
      "stopbits: 1, M for 1.5, or 2 (1 when none is given)\n"
      "channel: 0 for a scale on the port itself (when none is given), or 1 to 4 for a channel of a DTR/RTS "
      "multiplexer: COM2:19200,e,7,2,3 or COM2,3\n"
      "PORT: the scale's TCP port: 192.168.1.20,4001\n"
      "COMn is the device /dev/ttyS<n-1>, or $SCALE_COM_DIR/COMn when SCALE_COM_DIR is set\n"}},
    // ARG_SCALE
    {MSG_BAD_SCALE,
     {"SCALE",
      "identifier 0 to 999999, then optionally a comma, the platform D or E (E by default) and R or S for "
      "the radio protocol on or off",
      "4711,E",
      "platform: D or E (A, B and C are taken, but no protocol serves them: exit code 235)\n"
      "radio: R on (when none is given) or S off, before or after the platform: 4711,DS or 4711,S,D\n"}},
    // ARG_FILE
    {MSG_FILE_OPEN, {"FILE", "file name", "data.txt", kInputFileDetails}},
    // ARG_OUTPUT_FILE
    {MSG_NO_FILE_NAME, {"OUTFILE", "file name", "out.txt"}},
    // ARG_FIRST_INDEX
    {MSG_NO_FIRST_INDEX,
     {"FIRST", "first index of the range", "0", "0 to 3999 on platform E, 0 to 3399 on platform D\n"}},
    // ARG_LAST_INDEX
    {MSG_NO_LAST_INDEX,
     {"LAST", "last index of the range", "99", "FIRST to 3999 on platform E, FIRST to 3399 on platform D\n"}},
    // ARG_OWN
    {MSG_BAD_ARGUMENTS, {"VALUE", "value", "0"}},
};
static_assert(sizeof kKinds / sizeof kKinds[0] == ARG_OWN + 1, "one row for each kind of argument");

// A program's own non-null text wins; otherwise the kind's.
const char* Pick(const char* own, const char* kind) { return own ? own : kind; }

// Merges field by field: kDateUsage gives name, help and example, but no details, so it takes the
// ARG_OWN row's details, which are null, and prints no detail lines.
ArgUsage UsageOf(const ToolArg& arg) {
    const ArgUsage& kind = kKinds[arg.kind].usage;
    return {Pick(arg.usage.name, kind.name), Pick(arg.usage.help, kind.help), Pick(arg.usage.example, kind.example),
            Pick(arg.usage.details, kind.details)};
}

// One argument's lines: its name and help, then its details, each line
// indented under the help.
void PrintArgument(FILE* out, int width, const char* name, const ArgUsage& usage) {
    // Two spaces, the name left-aligned in width columns, two spaces, then the help.
    std::fprintf(out, "  %-*s  %s\n", width, name, usage.help);
    // Splits details at each '\n': "a\nb\n" prints two indented lines, and the final '\n' leaves
    // line at the terminator, ending the loop. A last line without '\n' is still printed.
    for (const char* line = usage.details; line && *line;) {
        const char* end = std::strchr(line, '\n');
        const int length = static_cast<int>(end ? end - line : std::strlen(line));
        std::fprintf(out, "  %-*s    %.*s\n", width, "", length, line);
        // Steps past the newline only when there was one, so the pointer never passes the
        // terminator.
        line += length + (end ? 1 : 0);
    }
}

}  // namespace

// Ends in '\n' like every details text, so PrintArgument's line splitting prints it as one line.
const char kInputFileDetails[] =
    "a name without a folder that names no file in the current folder is looked for in $TRAMONTEL_DIR "
    "(/TRAMONTEL when TRAMONTEL_DIR is unset)\n";

int ParseArgument(const ToolDef& tool, const ToolArg& arg, const char* text, bool& reported) {
    CRequest* request = tool.request;
    // Cleared first; only the link, scale and own kinds can set it.
    reported = false;
    int counts = 0;
    switch (arg.kind) {
    case ARG_LINK:
        // A positive result means at least one field of the link was read.
        counts = theInfo.ParseLink(request, text) > 0;
        reported = theInfo.reported != 0;
        break;
    case ARG_SCALE:
        counts = theInfo.ParseScale(request, text) > 0;
        reported = theInfo.reported != 0;
        break;
    case ARG_FILE:
    case ARG_OUTPUT_FILE: {
        // A request that is not a CFileReq makes both file kinds never count.
        CFileReq* f = dynamic_cast<CFileReq*>(request);
        counts = f && f->SetFileName(text) != 0;
        break;
    }
    case ARG_FIRST_INDEX:
        // The index setters return 0 when the text is taken.
        counts = request->SetFirstIndex(text) == 0;
        break;
    case ARG_LAST_INDEX:
        counts = request->SetLastIndex(text) == 0;
        break;
    case ARG_OWN:
        // An ARG_OWN entry without a parser never counts.
        counts = arg.parse && arg.parse(text);
        // Comes from the argument's declaration, not from what the parser did this time.
        reported = arg.refused == REFUSED_BY_PARSER;
        break;
    }
    return counts;
}

// Both -1 and REFUSED_BY_PARSER are negative and fall back to the kind's row: ARG_OWN with -1
// gives MSG_BAD_ARGUMENTS.
int RefusedMessage(const ToolArg& arg) { return arg.refused >= 0 ? arg.refused : kKinds[arg.kind].refused; }

bool AsksForUsage(int argc, char** argv) {
    // Only as the sole argument; "-h" next to other arguments is parsed as a counted argument.
    return argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
}

void PrintUsageLine(const ToolDef& tool, FILE* out) {
    std::fprintf(out, "usage: %s", ProgramName(tool.fileName).c_str());
    for (int i = 0; i < tool.args.count; ++i)
        std::fprintf(out, " %s", UsageOf(tool.args.items[i]).name);
    for (int i = 0; i < tool.optionalArgs.count; ++i)
        std::fprintf(out, " [%s]", tool.optionalArgs.items[i].name);
}

int PrintUsage(const ToolDef& tool, FILE* out) {
    const std::string name = ProgramName(tool.fileName);
    PrintUsageLine(tool, out);
    std::fprintf(out, "\n       %s   (no arguments: the menus)\n\n", name.c_str());
    // The title is menu text.
    plat::ConsoleWriteTo(out, tool.title, std::strlen(tool.title), plat::CODEPAGE_1252, plat::ConsoleIsUtf8());
    std::fputs("\n\n", out);

    // The widest name sets the name column; an optional name counts two more for its brackets.
    // "LINK", "SCALE" and "[INDEXFILE]" give 11.
    size_t width = 0;
    for (int i = 0; i < tool.args.count; ++i)
        width = std::max(width, std::strlen(UsageOf(tool.args.items[i]).name));
    for (int i = 0; i < tool.optionalArgs.count; ++i)
        width = std::max(width, std::strlen(tool.optionalArgs.items[i].name) + 2);
    for (int i = 0; i < tool.args.count; ++i) {
        const ArgUsage usage = UsageOf(tool.args.items[i]);
        PrintArgument(out, static_cast<int>(width), usage.name, usage);
    }
    for (int i = 0; i < tool.optionalArgs.count; ++i) {
        const std::string shown = std::string("[") + tool.optionalArgs.items[i].name + "]";
        PrintArgument(out, static_cast<int>(width), shown.c_str(), tool.optionalArgs.items[i]);
    }

    // Counted arguments always show an example value, from their own or their kind's; optional
    // ones only when they give one.
    std::fprintf(out, "\nexample: %s", name.c_str());
    for (int i = 0; i < tool.args.count; ++i)
        std::fprintf(out, " %s", UsageOf(tool.args.items[i]).example);
    for (int i = 0; i < tool.optionalArgs.count; ++i)
        if (tool.optionalArgs.items[i].example)
            std::fprintf(out, " %s", tool.optionalArgs.items[i].example);
    std::fprintf(out, "\n\nEach run appends its report lines to %s in the current folder.\n", RESULT_FILE_NAME);
    if (tool.run == RUN_BROADCAST)
        std::fprintf(out,
                     "%s in the current folder, when there is one, lists further scales that the load goes to, one "
                     "a line: a link text, a blank and a scale identifier (fanout_enter and fanout_leave edit it).\n",
                     BROADCAST_FILE_NAME);
    if (tool.usageNotes)
        std::fputs(tool.usageNotes, out);
    if (tool.opensLink)
        std::fputs("When LogBuffer.txt exists in the current folder, every frame sent and every byte read is "
                   "appended to it.\n",
                   out);
    std::fputs("Exit code: 0 on success, else the failure's code (235 to 255).\n", out);
    // 0 only when the flush succeeded and the stream shows no error; ToolMain turns anything else
    // into BAD_DATA's byte.
    return std::fflush(out) == 0 && !std::ferror(out) ? 0 : -1;
}

void TellFailure(const ToolDef& tool, int exitCode, bool argumentsAtFault) {
    // Nothing is told after success, or when standard error goes to a pipe or a file.
    if (exitCode == 0 || !isatty(STDERR_FILENO))
        return;
    const std::string name = ProgramName(tool.fileName);
    bool anyLine = false;
    // The previous failure, for recognising a repeated line that has no cause of its own.
    const CInfo::Failure* before = nullptr;
    for (const CInfo::Failure& failure : theInfo.Failures()) {
        // Counted even for failures skipped below, so a line already shown still suppresses the
        // bare exit-code line.
        anyLine = anyLine || !failure.line.empty();
        // A line that went to standard error in place of the report was
        // shown there with its cause already; the same line again with no
        // cause of its own (a refused text's message, then the check's
        // verdict on it) is told once.
        const bool again = before && before->line == failure.line && failure.cause.empty();
        // Updated before any skip, so each failure is compared with the one just before it, shown
        // or not.
        before = &failure;
        if (failure.shown || again)
            continue;
        if (!failure.line.empty()) {
            std::fprintf(stderr, "%s: ", name.c_str());
            theInfo.ShowLine(stderr, failure.line);
        }
        // Called even when the line is empty, so a noted cause without a report line is still
        // told.
        theInfo.TellCause(failure.cause);
    }
    // Without a report line of the failure, the report has nothing to show.
    if (!anyLine && theInfo.Failures().empty())
        std::fprintf(stderr, "%s: failed with exit code %d (see %s)\n", name.c_str(), exitCode, RESULT_FILE_NAME);
    else if (!anyLine)
        std::fprintf(stderr, "%s: failed with exit code %d\n", name.c_str(), exitCode);
    // Only when a counted argument was missing or refused; the pointer to --help follows the usage
    // line.
    if (argumentsAtFault) {
        PrintUsageLine(tool, stderr);
        std::fprintf(stderr, "   (%s --help tells more)\n", name.c_str());
    }
    std::fflush(stderr);
}
