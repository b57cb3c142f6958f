// The unload requests on their own: the output file that each block leaves,
// the names they store, and a write that fails.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::unique_ptr<CRxFileReq> request(c.make());
        ASSERT_GT(request->SetFileName(dir.File("Out.txt").c_str()), 0);
        for (const BlockRun& run : c.runs) {
            request->BeginRun();
            for (size_t i = 0; i < run.blocks.size(); ++i)
                Deliver(*request, static_cast<int32_t>(i), run.blocks[i]);
            EXPECT_EQ(-1, request->WriteFailure());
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
    request.BeginRun();
    ASSERT_GT(request.SetFileName(dir.File("missing/totals.txt").c_str()), 0);
    Deliver(request, 0, "A");
    EXPECT_EQ(MSG_FILE_OPEN, request.WriteFailure());
    // The file could be written again, but block 1 without block 0 would
    // leave the file with a hole in the middle of the run.
    ASSERT_GT(request.SetFileName(dir.File("totals.txt").c_str()), 0);
    Deliver(request, 1, "B");
    EXPECT_EQ(MSG_FILE_OPEN, request.WriteFailure());
    EXPECT_EQ("earlier\r\n", dir.Read("totals.txt"));
    // The next run writes again.
    request.BeginRun();
    Deliver(request, 0, "C");
    EXPECT_EQ(-1, request.WriteFailure());
    EXPECT_EQ("earlier\r\nC\r\n", dir.Read("totals.txt"));
}

TEST(UnloadRequest, AFullDeviceIsAFailureNotALoss) {
    CRxPluReq request;
    ASSERT_GT(request.SetFileName("/dev/full"), 0);
    request.BeginRun();
    Deliver(request, 0, "0001 ABC");
    // The bytes are buffered: the device refuses them when the file closes.
    EXPECT_EQ(MSG_UNLOAD_FILE_CLOSE, request.WriteFailure());
}

}  // namespace
