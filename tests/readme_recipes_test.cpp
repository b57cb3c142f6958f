// The recipes of the README's "Try it without a scale" run as printed: its
// code blocks run in one shell, in order, from a repository's top folder,
// with simulated scales on loopback addresses; what they leave is what they
// say, and they do it again when run again.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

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

// The folders that the runs made (mktemp -d in $TMPDIR).
std::vector<std::string> MadeFolders(const TempDir& dir) {
    std::vector<std::string> made;
    DIR* d = opendir(dir.Path().c_str());
    if (!d)
        return made;
    while (dirent* e = readdir(d))
        if (std::strncmp(e->d_name, "tmp.", 4) == 0)
            made.push_back(dir.File(e->d_name));
    closedir(d);
    return made;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The recipes run twice in a row, each time as printed from the set-up on:
// from the repository's top folder (here one whose build folder leads to
// this build), each run in a folder of its own, and each does what it says.
TEST(ReadmeRecipes, TryItWithoutAScaleTwiceInARow) {
    if (access("/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "this machine has no /bin/bash";
    const std::vector<std::string> blocks = CodeBlocks("Try it without a scale");
    // The set-up and the three recipes: a load, an unload, a broadcast.
    ASSERT_EQ(4u, blocks.size());
    ASSERT_NE(std::string::npos, blocks[0].find("export PATH="));
    std::string recipes;
    for (const std::string& block : blocks)
        recipes += block;
    // Background scales that a recipe left running end with the shell; each
    // run starts from the top folder, as a person who pastes it again does.
    std::string script = "trap 'kill $(jobs -p) 2>/dev/null' EXIT\n";
    for (int run = 0; run < 2; ++run)
        script += "cd \"$TOP\" && {\n" + recipes + "}\n";

    TempDir dir;
    dir.ChangeTo();
    // The repository's top folder, whose build folder holds this build's
    // programs and simulated scale.
    ASSERT_EQ(0, mkdir(dir.File("top").c_str(), 0755));
    ASSERT_EQ(0, mkdir(dir.File("top/build").c_str(), 0755));
    std::string simDir = SIMSCALE_BIN;
    simDir.erase(simDir.rfind('/'));
    ASSERT_EQ(0, symlink(SCALE_BIN_DIR, dir.File("top/build/bin").c_str()));
    ASSERT_EQ(0, symlink(simDir.c_str(), dir.File("top/build/tests").c_str()));
    const char* path = std::getenv("PATH");
    PipedResult r = RunPiped({"/bin/bash", "-c", script}, "", true,
                             {"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "LC_ALL=C",
                              "TOP=" + dir.File("top"), "TMPDIR=" + dir.Path()},
                             240000);
    ASSERT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(4, Count(r.output, "index_fanout: exit code 0\n")) << r.output;
    EXPECT_EQ(2, Count(r.output, "descarga: exit code 0\n")) << r.output;

    const std::vector<std::string> made = MadeFolders(dir);
    ASSERT_EQ(2u, made.size()) << r.output;
    for (const std::string& folder : made) {
        SCOPED_TRACE(folder);
        auto read = [&folder](const std::string& name) { return ReadFile(folder + "/" + name); };
        // The unload gave back the 100 lines loaded, block by block.
        EXPECT_EQ(100, Count(read("plu.txt"), "\n"));
        EXPECT_EQ(JoinedLines(read("plu.txt")), JoinedLines(read("items.txt")));
        EXPECT_LT(1, Count(read("items.txt"), "\r\n"));
        // Each scale of the broadcast took the command and every data block
        // of the load: as many as the single scale of the first recipe.
        const int blocksLoaded = Count(read("scale.log"), "RX <STX>");
        EXPECT_LT(1, blocksLoaded);
        for (const char* n : {"2", "3", "4"}) {
            SCOPED_TRACE(n);
            const std::string log = read(std::string("scale") + n + ".log");
            EXPECT_EQ(1, Count(log, "*U0*99*<ETX>")) << log;
            EXPECT_EQ(blocksLoaded, Count(log, "RX <STX>")) << log;
            EXPECT_NE(std::string::npos, r.output.find(std::string("scale ") + n + ": " +
                                                       std::to_string(blocksLoaded) + " data blocks\n"));
        }
        EXPECT_EQ(2, Count(read("BROAD.DAT"), "\r\n")) << read("BROAD.DAT");
    }
}

}  // namespace
