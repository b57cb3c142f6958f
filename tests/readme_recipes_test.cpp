// The recipes of the README's "Try it without a scale" run as printed: its
// code blocks after the first (which puts the programs on the path, as the
// test does itself) run in one shell, in order, in a temporary folder, with
// simulated scales on loopback addresses; what they leave is what they say.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PtyProcess.h"
#include "TempDir.h"

namespace {

// The code blocks (lines indented by four blanks) of the README section
// whose heading is given, each without its indent.
std::vector<std::string> CodeBlocks(const std::string& heading) {
    std::ifstream in(std::string(SCALE_SOURCE_DIR) + "/README.md");
    std::vector<std::string> blocks;
    bool inSection = false;
    bool inBlock = false;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 3, "## ") == 0) {
            inSection = line == "## " + heading;
            inBlock = false;
            continue;
        }
        if (!inSection)
            continue;
        if (line.compare(0, 4, "    ") == 0) {
            if (!inBlock)
                blocks.emplace_back();
            blocks.back() += line.substr(4) + "\n";
            inBlock = true;
        } else if (!line.empty()) {
            inBlock = false;
        }
    }
    return blocks;
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(ReadmeRecipes, TryItWithoutAScale) {
    if (access("/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "this machine has no /bin/bash";
    const std::vector<std::string> blocks = CodeBlocks("Try it without a scale");
    // The set-up and the three recipes: a load, an unload, a broadcast.
    ASSERT_EQ(4u, blocks.size());
    ASSERT_NE(std::string::npos, blocks[0].find("export PATH="));
    // Background scales that a recipe left running end with the shell.
    std::string script = "trap 'kill $(jobs -p) 2>/dev/null' EXIT\n";
    for (size_t i = 1; i < blocks.size(); ++i)
        script += blocks[i];

    TempDir dir;
    dir.ChangeTo();
    std::string simDir = SIMSCALE_BIN;
    simDir.erase(simDir.rfind('/'));
    const char* path = std::getenv("PATH");
    const std::string newPath = std::string(SCALE_BIN_DIR) + ":" + simDir + ":" + (path ? path : "/usr/bin:/bin");
    PipedResult r = RunPiped({"/bin/bash", "-c", script}, "", true, {"PATH=" + newPath, "LC_ALL=C"}, 120000);
    ASSERT_EQ(0, r.exitCode) << r.output;

    EXPECT_EQ(2, Count(r.output, "index_fanout: exit code 0\n")) << r.output;
    EXPECT_EQ(1, Count(r.output, "descarga: exit code 0\n")) << r.output;
    // The unload gave back the 100 lines loaded, block by block.
    const std::string loaded = JoinedLines(dir.Read("plu.txt"));
    EXPECT_EQ(100, Count(dir.Read("plu.txt"), "\n"));
    EXPECT_EQ(loaded, JoinedLines(dir.Read("items.txt")));
    EXPECT_LT(1, Count(dir.Read("items.txt"), "\r\n"));
    // Each scale of the broadcast took the command and every data block of
    // the load: as many as the single scale of the first recipe.
    const int blocksLoaded = Count(dir.Read("scale.log"), "RX <STX>");
    EXPECT_LT(1, blocksLoaded);
    for (const char* n : {"2", "3", "4"}) {
        SCOPED_TRACE(n);
        const std::string log = dir.Read(std::string("scale") + n + ".log");
        EXPECT_EQ(1, Count(log, "*U0*99*<ETX>")) << log;
        EXPECT_EQ(blocksLoaded, Count(log, "RX <STX>")) << log;
        EXPECT_NE(std::string::npos,
                  r.output.find(std::string("scale ") + n + ": " + std::to_string(blocksLoaded) + " data blocks\n"));
    }
}

}  // namespace
