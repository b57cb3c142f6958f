// The unload requests on their own: the output file that each block leaves,
// the names they store, and a write that fails.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <initializer_list>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempDir.h"
#include "run/CInfo.h"
#include "tools/frontend/CRxFileReq.h"

namespace {

// Hands the request a reply block as the protocol machine does.
void Deliver(CRxFileReq& request, int32_t block, const std::string& bytes) {
    std::memcpy(request.data, bytes.data(), bytes.size());
    request.dataLength = static_cast<int32_t>(bytes.size());
    request.PutData(block);
}

struct BlockRun {
    std::vector<std::string> blocks;  // numbered 0, 1, ...
    ResultCode result = SUCCESS;      // of the scale's run
};

struct FileCase {
    const char* name;
    std::function<CRxFileReq*()> make;
    std::vector<BlockRun> runs;
    std::string file;  // the output file after every run
};

TEST(UnloadRequest, OutputFileAfterRuns) {
    auto plu = [] { return new CRxPluReq('F'); };
    auto tot = [] { return new CRxTotReq('G'); };
    auto recipe = [] { return new CRxRecipeReq(); };
    const FileCase cases[] = {
        {"one block a line, text-mode line ends", plu, {{{"0001 ABC", "0002 D\nEF"}}}, "0001 ABC\r\n0002 D\r\nEF\r\n"},
        {"a second run empties the file", plu, {{{"A", "B"}}, {{"C"}}}, "C\r\n"},
        {"an empty block is an empty line", plu, {{{"", "X"}}}, "\r\nX\r\n"},
        {"totals add every run", tot, {{{"A", "B"}}, {{"C"}}}, "A\r\nB\r\nC\r\n"},
        {"recipes: CR and '@' end lines", recipe, {{{"ABC\rDEF\r@"}}}, "ABC\r\nDEF\r\n@\r\n"},
        {"recipes: CR LF is one line end, LF alone none", recipe, {{{"A\r\nB\nC@"}}}, "A\r\nBC@\r\n"},
        {"recipes: a line goes on in the next block", recipe, {{{"AB", "CD\r@", ""}}}, "ABCD\r\n@\r\n"},
        {"recipes: text after the last '@' ends the file", recipe, {{{"@\rX"}}}, "@\r\n\r\nX"},
        // The scale had nothing to give: the file says so.
        {"a successful run without a block empties the file", plu, {{{"A"}}, {{}}}, ""},
        {"recipes: the same", recipe, {{{"A@"}}, {{}}}, ""},
        {"a failed run without a block leaves the file", plu, {{{"A"}}, {{}, BAD_CON}}, "A\r\n"},
        {"a failed run keeps the blocks that came", plu, {{{"A"}}, {{"B"}, BAD_SEND}}, "B\r\n"},
        {"totals: a run without a block keeps the file", tot, {{{"A"}}, {{}}}, "A\r\n"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::unique_ptr<CRxFileReq> request(c.make());
        ASSERT_GT(request->SetFileName(dir.File("Out.txt").c_str()), 0);
        for (const BlockRun& run : c.runs) {
            for (size_t i = 0; i < run.blocks.size(); ++i)
                Deliver(*request, static_cast<int32_t>(i), run.blocks[i]);
            EXPECT_EQ(-1, request->FinishRun(run.result));
        }
        EXPECT_EQ(c.file, dir.Read("Out.txt"));
    }
}

TEST(UnloadRequest, StoredNames) {
    CRxNutriReq request;
    EXPECT_EQ(9, request.SetFileName("Dados.TXT"));
    EXPECT_STREQ("dados.txt", request.fileName);  // shown and compared
    EXPECT_STREQ("Dados.TXT", request.outputName);  // written
    EXPECT_EQ(0, request.SetFileName(""));
    EXPECT_STREQ("", request.fileName);
    std::string longest(260, 'n');
    EXPECT_EQ(260, request.SetFileName(longest.c_str()));
    // A longer name would have to be cut, and the cut name is another file.
    EXPECT_EQ(0, request.SetFileName((longest + "x").c_str()));
    EXPECT_STREQ("", request.outputName);
}

TEST(UnloadRequest, AFailedBlockStopsTheRunsWritesSoTheFileHasNoGap) {
    TempDir dir;
    dir.Write("totals.txt", "earlier\r\n");
    CRxTotReq request;
    ASSERT_GT(request.SetFileName(dir.File("missing/totals.txt").c_str()), 0);
    Deliver(request, 0, "A");
    EXPECT_EQ(MSG_FILE_OPEN, request.WriteFailure());
    // The file could be written again, but block 1 without block 0 would
    // leave the file with a hole in the middle of the run.
    ASSERT_GT(request.SetFileName(dir.File("totals.txt").c_str()), 0);
    Deliver(request, 1, "B");
    EXPECT_EQ(MSG_FILE_OPEN, request.FinishRun(SUCCESS));
    EXPECT_EQ("earlier\r\n", dir.Read("totals.txt"));
    // The next run writes again.
    Deliver(request, 0, "C");
    EXPECT_EQ(-1, request.FinishRun(SUCCESS));
    EXPECT_EQ("earlier\r\nC\r\n", dir.Read("totals.txt"));
}

TEST(UnloadRequest, FilesThatCannotBeWritten) {
    TempDir dir;
    ASSERT_EQ(0, symlink("/dev/full", dir.File("full.txt").c_str()));
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> blocks;
        int failure;
    } cases[] = {
        {"a missing folder", dir.File("missing/out.txt"), {"A"}, MSG_FILE_OPEN},
        {"a folder", dir.Path(), {"A"}, MSG_FILE_OPEN},
        // A device is no output file: it is not written.
        {"a device", dir.File("full.txt"), {"A", "B"}, MSG_FILE_OPEN},
        // Emptying the file is writing it too.
        {"no block, a missing folder", dir.File("missing/out.txt"), {}, MSG_FILE_OPEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (CRxFileReq* request : std::initializer_list<CRxFileReq*>{new CRxPluReq, new CRxTotReq}) {
            std::unique_ptr<CRxFileReq> owned(request);
            ASSERT_GT(request->SetFileName(c.file.c_str()), 0);
            for (size_t i = 0; i < c.blocks.size(); ++i)
                Deliver(*request, static_cast<int32_t>(i), c.blocks[i]);
            EXPECT_EQ(c.failure, request->FinishRun(SUCCESS));
            EXPECT_EQ(-1, request->WriteFailure());  // forgotten for the next run
        }
    }
}

// In a child process whose files cannot grow beyond limit bytes: delivers
// the blocks and exits with the run's failure message (255 for none).
int RunWithFileLimit(CRxFileReq& request, const std::vector<std::string>& blocks, rlim_t limit) {
    pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit r{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &r) != 0)
            _exit(254);
        for (size_t i = 0; i < blocks.size(); ++i)
            Deliver(request, static_cast<int32_t>(i), blocks[i]);
        int failure = request.FinishRun(SUCCESS);
        _exit(failure < 0 ? 255 : failure);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UnloadRequest, ABlockThatDoesNotGoInWholeIsTakenOut) {
    TempDir dir;
    {
        // Room for 24 bytes: the second block gets 14 of its 15.
        CRxPluReq request;
        ASSERT_GT(request.SetFileName(dir.File("plu.txt").c_str()), 0);
        dir.Write("plu.txt", std::string(100, 'x'));
        EXPECT_EQ(MSG_UNLOAD_FILE_CLOSE, RunWithFileLimit(request, {"0001 PAO", "000114*PRODUT", "X"}, 24));
        EXPECT_EQ("0001 PAO\r\n", dir.Read("plu.txt"));
    }
    {
        // Totals: never cut below what the file held before the run.
        CRxTotReq request;
        ASSERT_GT(request.SetFileName(dir.File("tot.txt").c_str()), 0);
        dir.Write("tot.txt", "earlier\r\n");
        EXPECT_EQ(MSG_UNLOAD_FILE_CLOSE, RunWithFileLimit(request, {"T0001 12"}, 12));
        EXPECT_EQ("earlier\r\n", dir.Read("tot.txt"));
    }
}

}  // namespace
