// Reads the report lines that a test's run appended to RUVIZ.DAT in a
// temporary folder, a piece at a time.
#pragma once
#include <string>

#include "TempDir.h"

// The first line of every command-line run: an asterisk, 44 dashes and an
// asterisk.
inline const std::string kRunStartLine = "*--------------------------------------------*";

class ResultFile {
public:
    explicit ResultFile(const TempDir& dir) : dir(dir) {}
    // Everything appended since the last call.
    std::string Fresh() {
        std::string all = dir.Read("RUVIZ.DAT");
        std::string fresh = seen <= all.size() ? all.substr(seen) : all;
        seen = all.size();
        return fresh;
    }
    // A report line as stored: its text and CR LF.
    static std::string Line(const std::string& text) { return text + "\r\n"; }

private:
    const TempDir& dir;
    size_t seen = 0;
};
