// Runs the built programs as a user's shell runs them under a limit on the
// size of the files that they write (ulimit -f): the limit is real, and the
// signal that a write past it raises has its default disposition, so a
// program that does not ignore it is ended by it.
#pragma once
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PtyProcess.h"

// The bytes that `ulimit -f blocks` in /bin/sh lets a file grow to (shells
// count the limit in blocks of 512 or of 1024 bytes); -1 when unknown.
inline long ShellFileLimit(int blocks) {
    PipedResult r = RunPiped(
        {"/bin/sh", "-c", "ulimit -f " + std::to_string(blocks) + " && exec cat /proc/self/limits"}, "", true);
    const std::string key = "Max file size";
    const size_t at = r.output.find(key);
    if (r.exitCode != 0 || at == std::string::npos)
        return -1;
    return std::strtol(r.output.c_str() + at + key.size(), nullptr, 10);
}

// Runs `/bin/sh -c 'ulimit LIMIT && exec PROGRAM ARGUMENTS'` (LIMIT such as
// "-f 8" or "-Sn 64") with its standard input closed; the output holds
// standard output and error.
inline PipedResult RunUnderUlimit(const std::string& limit, const std::string& program,
                                  const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{"/bin/sh", "-c", "ulimit " + limit + " && exec \"$0\" \"$@\"", program};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunPiped(argv, "", true, env);
}

// The same with `ulimit -f blocks`.
inline PipedResult RunUnderShellLimit(int blocks, const std::string& program, const std::vector<std::string>& args,
                                      const std::vector<std::string>& env = {}) {
    return RunUnderUlimit("-f " + std::to_string(blocks), program, args, env);
}
