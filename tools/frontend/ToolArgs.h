// The counted arguments of a program: the checks that count them, the
// message that names one refused, and the usage that names them all. One
// table of the argument kinds holds what a kind brings to each; a program's
// argument list gives only what is its own.
#pragma once
#include <cstdio>

#include "tools/frontend/Tool.h"

// Parses one counted argument; nonzero when it counts. reported tells
// whether the parser wrote a message of its own.
int ParseArgument(const ToolDef& tool, const ToolArg& arg, const char* text, bool& reported);
// The message that names a refused argument whose parser reported none.
int RefusedMessage(const ToolArg& arg);

// Whether the command line asks for the usage: "-h" or "--help" as the only
// argument.
bool AsksForUsage(int argc, char** argv);
// The usage: the usage line, the program's title, one line for each
// argument in order, an example, and how a run reports. 0 when all of it
// was written.
int PrintUsage(const ToolDef& tool, FILE* out);
// "usage: <program> LINK SCALE ..." without a line end.
void PrintUsageLine(const ToolDef& tool, FILE* out);

// After a command-line run that failed, when standard error is a terminal:
// the failure's report lines there, each after the program's name, in the
// terminal's character set, each followed by its cause when one was noted
// (a line that went there already, in place of the report, is not shown
// again); the exit code when the run wrote no line of the failure; and the
// usage line when the arguments were at fault. Nothing otherwise: who reads
// standard error through a pipe or a file sees what they always saw.
void TellFailure(const ToolDef& tool, int exitCode, bool argumentsAtFault);
