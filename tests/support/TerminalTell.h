// What a program run from the command line tells a person whose standard
// error is a terminal, as against a run whose standard error is a pipe or a
// file: runs on a pseudo-terminal with one of the two output streams in a
// file instead, and the check that the report, the exit code and standard
// output stay as they are whichever way the run is made.
#pragma once
#include <gtest/gtest.h>

#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "PtyProcess.h"
#include "TempDir.h"
#include "ToolRun.h"

// A run on a pseudo-terminal with one of its two output streams in a file
// instead: what the terminal showed, what the file got, and the exit code.
struct TerminalRun {
    int exitCode = -1;
    std::string screen;
    std::string file;
};

inline TerminalRun RunOnTerminal(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
                                 int fileFd, const std::vector<std::string>& env) {
    PtyProcess p;
    const std::string file = dir.File(fileFd == 1 ? "stdout.txt" : "stderr.txt");
    p.StreamTo(fileFd, file);
    std::vector<std::string> argv{ToolPath(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    TerminalRun run;
    EXPECT_TRUE(p.Start(argv, env, dir.Path()));
    run.exitCode = p.Wait();
    run.screen = p.Screen();
    run.file = dir.Read(fileFd == 1 ? "stdout.txt" : "stderr.txt");
    std::remove(file.c_str());
    return run;
}

// The current folder's path, as a program started here finds it.
inline std::string CurrentFolder() {
    std::vector<char> path(4096);
    return getcwd(path.data(), path.size()) ? std::string(path.data()) : std::string();
}

// What a program tells of an input file that is not there, looked for in
// the current folder and then in the data folder.
inline std::string NoInputFile(const std::string& name, const std::string& dataFolder) {
    return "cannot open " + name + ": " + std::strerror(ENOENT) + " (looked in " + CurrentFolder() + " and " +
           dataFolder + ")";
}

inline bool HasUtf8Locale(const char* name) {
    locale_t loc = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0))
        return false;
    freelocale(loc);
    return true;
}

// One command-line run and what a terminal on its standard error shows.
struct TellCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    int exitCode;
    std::string told;  // with "\n" line ends
};

// Runs the case three times in the folder: with standard output and error
// on a pipe (nothing shown, as ever), with standard error alone on a
// terminal (the failure told there, nothing on standard output), and with
// standard output alone on a terminal (nothing anywhere). Each run leaves
// the same report and exit code. prepare, when given, makes the folder
// ready before each run, after the files that a run leaves are removed.
inline void CheckTold(const TempDir& dir, const TellCase& c, const std::vector<std::string>& env,
                      const std::function<void()>& prepare = nullptr) {
    SCOPED_TRACE(c.name);
    // Each run starts from a folder without the files that a run leaves.
    auto fresh = [&dir, &prepare] {
        std::remove(dir.File("RUVIZ.DAT").c_str());
        std::remove(dir.File("BROAD.DAT").c_str());
        if (prepare)
            prepare();
    };
    fresh();
    PipedResult piped = RunTool(c.program, c.args, env);
    EXPECT_EQ(c.exitCode, piped.exitCode);
    EXPECT_EQ("", piped.output);
    const std::string report = dir.Read("RUVIZ.DAT");
    EXPECT_FALSE(report.empty());

    fresh();
    TerminalRun toError = RunOnTerminal(dir, c.program, c.args, 1, env);
    EXPECT_EQ(c.exitCode, toError.exitCode);
    EXPECT_EQ(c.told, toError.screen);
    EXPECT_EQ("", toError.file);
    EXPECT_EQ(report, dir.Read("RUVIZ.DAT"));

    fresh();
    TerminalRun toOutput = RunOnTerminal(dir, c.program, c.args, 2, env);
    EXPECT_EQ(c.exitCode, toOutput.exitCode);
    EXPECT_EQ("", toOutput.screen);
    EXPECT_EQ("", toOutput.file);
    EXPECT_EQ(report, dir.Read("RUVIZ.DAT"));
}
