// Runs the built programs for a test: as a process in the test's current
// folder (a TempDir that the test changed to), with its exit code, output and
// the report it appended to RUVIZ.DAT.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "PtyProcess.h"
#include "TempDir.h"

#ifdef SCALE_BIN_DIR
// Path of a built program.
inline std::string ToolPath(const std::string& program) { return std::string(SCALE_BIN_DIR) + "/" + program; }

// Runs the program with its standard input closed.
inline PipedResult RunTool(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{ToolPath(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunPiped(argv, "", true, env);
}
#endif

// RUVIZ.DAT as one command-line run writes it: the start lines with the
// program's file name and version, the given lines, and the end line; every
// line ends with CR LF.
inline std::string RunReport(const std::string& fileName, const std::vector<std::string>& lines,
                             const std::string& version = "2.307") {
    std::string out =
        std::string(79, '-') + "\r\n[INICIO ] " + fileName + " - ver " + version + "  (WIN32)\r\n";
    for (const std::string& line : lines)
        out += line + "\r\n";
    return out + "[FINAL  ] Encerrando " + fileName + "\r\n";
}

// One command-line run and what it must leave: the report lines between the
// start and end lines, and the exit code.
struct ReportCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;
    int exitCode;
};

#ifdef SCALE_BIN_DIR
// Runs each case in the current folder, each with an empty RUVIZ.DAT first,
// and checks its report and exit code.
template <size_t N>
void CheckReportCases(const TempDir& dir, const std::string& program, const std::string& fileName,
                      const ReportCase (&cases)[N], const std::vector<std::string>& env = {}) {
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("RUVIZ.DAT", "");
        PipedResult r = RunTool(program, c.args, env);
        EXPECT_EQ(c.exitCode, r.exitCode);
        EXPECT_EQ(RunReport(fileName, c.lines), dir.Read("RUVIZ.DAT"));
    }
}
#endif

// Types keys on a program's terminal once it waits for them, and returns
// everything shown from there up to and including the next until text.
inline std::string TypeKeys(PtyProcess& p, const std::string& keys, const std::string& until = "Item = ") {
    size_t from = p.Screen().size() - p.Rest().size();
    p.Send(keys);
    bool ok = p.WaitFor(until);
    EXPECT_TRUE(ok) << "no " << until << " after " << keys << ":\n" << p.Screen().substr(from);
    size_t to = p.Screen().size() - p.Rest().size();
    return ok ? p.Screen().substr(from, to - from) : std::string();
}

// In the link and scale menu: a TCP link to a loopback port and the scale's
// identifier; returns what the last step showed (the menu again).
inline std::string SetLoopbackScale(PtyProcess& p, int port, int32_t id) {
    for (const char* keys : {"n", "t", "x"})
        TypeKeys(p, keys);
    TypeKeys(p, "i", "= ");
    TypeKeys(p, "127.0.0.1\r");
    TypeKeys(p, "a", "= ");
    TypeKeys(p, std::to_string(port) + "\r");
    TypeKeys(p, "e");
    TypeKeys(p, "e");
    TypeKeys(p, "b", "= ");
    return TypeKeys(p, std::to_string(id) + "\r");
}

// The address text of a scale on a TCP loopback port.
inline std::string LoopbackLink(int port) { return "127.0.0.1," + std::to_string(port); }
