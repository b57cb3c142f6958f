// The streamed index, nutrition and recipe readers, the recipe file's
// writer, and the input-file rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "EnvGuard.h"
#include "TempDir.h"
#include "protocol/CMachine.h"
#include "tools/frontend/CTxNutriReq.h"
#include "tools/frontend/CTxPluReq.h"
#include "tools/frontend/CTxRecipeReq.h"
#include "tools/frontend/RecipeFile.h"

namespace {

// Stands in for the bound protocol machine: the readers ask it for the room
// of a block.
class RoomMachine : public CMachine {
public:
    RoomMachine() : CMachine(PLAT_E) {}
    ResultCode Prepare(CRequest*) override { return SUCCESS; }
    ResultCode Execute(CRequest*) override { return SUCCESS; }
    // The 230 bytes returned here are the room of a block, and every size worked out in the tests
    // below rests on it: nine 20-byte index lines use 180 and leave 50.
    int MaxPayload() override { return 230; }
};

// One GetData call's result: the status it returned (0 more to come, 1 last block, -1 failed, 2
// nothing left, as the expectations below use them) and the bytes it put in data.
struct Block {
    int status;
    std::string data;
};

// Calls GetData with 0, 1, 2, ... as a machine does, until a status other
// than 0; then once more, which must answer 2.
std::vector<Block> Transfer(CStreamReq& req) {
    // The 1000-block cap ends the loop even if a reader never returns a nonzero status, so a
    // broken reader fails the size checks instead of hanging the test.
    std::vector<Block> blocks;
    for (int32_t b = 0; b < 1000; ++b) {
        int status = req.GetData(b);
        // The bytes are copied out at once, before the next GetData call can change the buffer.
        blocks.push_back({status, std::string(reinterpret_cast<char*>(req.data.Take()), req.dataLength)});
        if (status != 0) {
            // After the block that ends the transfer, the next block number must be answered with
            // 2: nothing more to send.
            EXPECT_EQ(2, req.GetData(b + 1));
            break;
        }
    }
    return blocks;
}

// Builds count lines of width copies of one letter, the letter stepping from first and wrapping
// after 26; Lines(20, 20) gives lines A through T, 420 bytes with their newlines.
std::string Lines(int count, int width, char first = 'A') {
    std::string s;
    for (int i = 0; i < count; ++i)
        s += std::string(static_cast<size_t>(width), static_cast<char>(first + i % 26)) + "\n";
    return s;
}

class StreamLoad : public ::testing::Test {
protected:
    // The readers open data.txt by a bare name, so each test works inside its own temporary
    // folder.
    void SetUp() override { dir.ChangeTo(); }

    template <class Req>
    void Prepare(Req& req, const std::string& content, int32_t first, int32_t last) {
        dir.Write("data.txt", content);
        // SetFileName answers the length of the name it found and 0 when no file bears it, so a
        // positive result proves data.txt is there.
        ASSERT_GT(req.SetFileName("data.txt"), 0);
        req.firstIndex = first;
        req.lastIndex = last;
        // A fresh RoomMachine for each prepared request, so each reader sees the 230-byte room.
        req.machine = new RoomMachine;
    }

    TempDir dir;
};

TEST_F(StreamLoad, IndexBlocksHoldWholeLinesBegunWithFiftyFiveBytesLeft) {
    CTxPluReq req;
    Prepare(req, Lines(20, 20), 0, 19);
    std::vector<Block> blocks = Transfer(req);
    ASSERT_EQ(3u, blocks.size());
    EXPECT_EQ(0, blocks[0].status);
    EXPECT_EQ(180u, blocks[0].data.size());  // nine lines: 50 bytes left are too few
    EXPECT_EQ(std::string(20, 'A') + std::string(20, 'B'), blocks[0].data.substr(0, 40));
    EXPECT_EQ(0, blocks[1].status);
    EXPECT_EQ(180u, blocks[1].data.size());
    EXPECT_EQ(1, blocks[2].status);
    EXPECT_EQ(std::string(20, 'S') + std::string(20, 'T'), blocks[2].data);
    EXPECT_EQ(20, req.scanIndex);
    EXPECT_EQ(nullptr, req.file);  // closed at the last block
}

TEST_F(StreamLoad, RangeInsideTheFileAndLinesWithoutTheirEnds) {
    struct Case {
        const char* name;
        std::string content;
        int32_t first, last;
        std::vector<Block> expected;
    };
    // The cases show that a range ending one line past the file's end still closes with status 1,
    // while one ending further past, or starting past the last line, fails with -1; a CR before LF
    // is dropped like the LF.
    const Case cases[] = {
        {"first line alone", "abc\ndef\n", 0, 0, {{1, "abc"}}},
        {"middle of the file", "abc\ndef\nghi\njkl\n", 1, 2, {{1, "defghi"}}},
        {"last line without newline", "abc\ndef", 0, 1, {{1, "abcdef"}}},
        {"CR LF line ends", "abc\r\ndef\r\n", 0, 1, {{1, "abcdef"}}},
        {"range's last line missing", "abc\ndef\n", 0, 2, {{1, "abcdef"}}},
        {"end of file before the range's last line", "abc\ndef\n", 0, 5, {{-1, "abcdef"}}},
        {"fewer lines than the first index", "abc\n", 3, 5, {{-1, ""}}},
        {"nothing at all in the range", "abc\ndef\n", 2, 2, {{-1, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTxPluReq req;
        Prepare(req, c.content, c.first, c.last);
        std::vector<Block> blocks = Transfer(req);
        ASSERT_EQ(c.expected.size(), blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(c.expected[i].status, blocks[i].status);
            EXPECT_EQ(c.expected[i].data, blocks[i].data);
        }
    }
}

TEST_F(StreamLoad, RepeatedBlockNumberReadsNothingAndBlockZeroStartsOver) {
    CTxPluReq req;
    Prepare(req, Lines(20, 20), 0, 19);
    // Asking for block 0 twice gives back the same bytes and reads no further, so scanIndex stays
    // at nine lines.
    ASSERT_EQ(0, req.GetData(0));
    std::string first(reinterpret_cast<char*>(req.data.Take()), req.dataLength);
    EXPECT_EQ(0, req.GetData(0));
    EXPECT_EQ(first, std::string(reinterpret_cast<char*>(req.data.Take()), req.dataLength));
    EXPECT_EQ(9, req.scanIndex);
    ASSERT_EQ(0, req.GetData(1));
    EXPECT_EQ(18, req.scanIndex);
    // A new transfer reads the file from its start with the range of now.
    req.firstIndex = 18;
    // Block 0 again reopens the file from its start with the new firstIndex 18, so lines S and T
    // come back at once as the last block.
    ASSERT_EQ(1, req.GetData(0));
    EXPECT_EQ(std::string(20, 'S') + std::string(20, 'T'),
              std::string(reinterpret_cast<char*>(req.data.Take()), req.dataLength));
    // Once the last block is sent, any block number, the next one or not, gets 2.
    EXPECT_EQ(2, req.GetData(1));
    EXPECT_EQ(2, req.GetData(7));
}

TEST_F(StreamLoad, NoBlockExceedsTheMachinePayload) {
    // Lines of 120 bytes: the second would overflow the first block, so it
    // begins the next one; nothing is split or lost.
    CTxPluReq req;
    // Worked: one 120-byte line leaves 110, at least 55, so a second line is tried, but 120 is
    // more than 110, so each of the five lines travels alone.
    std::string content = Lines(5, 120);
    Prepare(req, content, 0, 4);
    std::vector<Block> blocks = Transfer(req);
    std::string joined;
    for (const Block& b : blocks) {
        EXPECT_LE(b.data.size(), 230u);
        joined += b.data;
    }
    ASSERT_EQ(5u, blocks.size());
    EXPECT_EQ(1, blocks.back().status);
    std::string expected;
    for (char c : content)
        if (c != '\n')
            expected += c;
    // The joined blocks must equal the file less its newlines: no byte split off or lost.
    EXPECT_EQ(expected, joined);
}

TEST_F(StreamLoad, ARecordLargerThanABlockFailsTheTransfer) {
    {
        CTxPluReq req;
        // A line of exactly 230 bytes fills one block and ends the transfer normally.
        Prepare(req, std::string(230, 'x') + "\n", 0, 0);
        std::vector<Block> blocks = Transfer(req);
        ASSERT_EQ(1u, blocks.size());
        EXPECT_EQ(1, blocks[0].status);
        EXPECT_EQ(230u, blocks[0].data.size());
    }
    {
        CTxPluReq req;
        // The 231-byte line fits not even an empty block: "short" still goes as block 0, then the
        // next block fails with -1 and no data, and "after" is never reached.
        Prepare(req, "short\n" + std::string(231, 'x') + "\nafter\n", 0, 2);
        std::vector<Block> blocks = Transfer(req);
        ASSERT_EQ(2u, blocks.size());
        EXPECT_EQ(0, blocks[0].status);
        EXPECT_EQ("short", blocks[0].data);
        EXPECT_EQ(-1, blocks[1].status);
        EXPECT_EQ("", blocks[1].data);
    }
}

TEST_F(StreamLoad, FullBlockFollowedByTheEndIsTheLastBlock) {
    // Nine lines of 20 fill a block; the range asks for a tenth line that the
    // file lacks, so that full block ends the transfer.
    CTxPluReq req;
    // Range 0..9 names ten lines but the file has nine; after them 50 bytes remain, under 55, and
    // ending there gives status 1, not -1.
    Prepare(req, Lines(9, 20), 0, 9);
    std::vector<Block> blocks = Transfer(req);
    ASSERT_EQ(1u, blocks.size());
    EXPECT_EQ(1, blocks[0].status);
    EXPECT_EQ(180u, blocks[0].data.size());
}

TEST_F(StreamLoad, MissingFileFailsAtTheFirstBlock) {
    CTxPluReq req;
    // The absent name is still stored; the failure shows only when the first block is asked for.
    EXPECT_EQ(0, req.SetFileName("absent.txt"));
    req.firstIndex = 0;
    req.lastIndex = 3;
    req.machine = new RoomMachine;
    EXPECT_EQ(-1, req.GetData(0));
    EXPECT_EQ(2, req.GetData(1));
}

TEST_F(StreamLoad, NutritionRecordsEndAtTheirFirstAtSign) {
    CTxNutriReq req;
    // Each record is sent up to and through its '@' with a '*' after it; the "abc" after the first
    // '@' is not sent.
    Prepare(req, "123@abc\n456\n@\n", 0, 2);
    std::vector<Block> blocks = Transfer(req);
    ASSERT_EQ(1u, blocks.size());
    EXPECT_EQ(1, blocks[0].status);
    EXPECT_EQ("123@*456@*", blocks[0].data);
}

TEST_F(StreamLoad, NutritionBeginsARecordWithAHundredAndFortySixBytesLeft) {
    CTxNutriReq req;
    std::string content;
    // Each record sends 90 letters, '@' and '*', 92 bytes, leaving 138, under 146, so every record
    // opens a block of its own.
    for (int i = 0; i < 3; ++i)
        content += std::string(90, static_cast<char>('a' + i)) + "@tail\n";
    Prepare(req, content, 0, 2);
    std::vector<Block> blocks = Transfer(req);
    ASSERT_EQ(3u, blocks.size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(i < 2 ? 0 : 1, blocks[i].status);
        EXPECT_EQ(std::string(90, static_cast<char>('a' + i)) + "@*", blocks[i].data);
    }
}

TEST_F(StreamLoad, NutritionRecordThatWouldOverflowGoesToTheNextBlock) {
    // 60 + 2 bytes leave 168 (a record is begun), but the next record
    // contributes 200: it would overflow, so it opens the second block.
    CTxNutriReq req;
    // Worked: a and its '*' take 62 bytes, leaving 168, at least 146, so b is tried, but b with
    // its '*' needs more than the 168 left.
    std::string a = std::string(60, 'a') + "@";
    std::string b = std::string(199, 'b') + "@";
    Prepare(req, a + "\n" + b + "\n", 0, 1);
    std::vector<Block> blocks = Transfer(req);
    ASSERT_EQ(2u, blocks.size());
    EXPECT_EQ(0, blocks[0].status);
    EXPECT_EQ(a + "*", blocks[0].data);
    EXPECT_EQ(1, blocks[1].status);
    EXPECT_EQ(b + "*", blocks[1].data);
}

TEST_F(StreamLoad, ALineIsBegunWhileTheThresholdOrMoreOfTheBlockIsLeft) {
    // Each reader begins a line while at least its threshold of the block's
    // 230 bytes is free (index 55, nutrition 146): a first line leaves the
    // threshold less one byte, the threshold itself or one byte more, and a
    // short second line follows it into the first block or opens the next.
    struct Reader {
        const char* name;
        int threshold;
        bool nutrition;
    };
    const Reader readers[] = {{"index", 55, false}, {"nutrition", 146, true}};
    // A line of the file that contributes n bytes to a block.
    auto line = [](const Reader& r, int n, char c) {
        // A nutrition line of n-2 letters and '@' becomes n bytes once its '*' is added, so for
        // both readers a line is worth exactly n bytes.
        return r.nutrition ? std::string(static_cast<size_t>(n - 2), c) + "@" : std::string(static_cast<size_t>(n), c);
    };
    auto sent = [](const Reader& r, const std::string& text) { return r.nutrition ? text + "*" : text; };
    for (const Reader& r : readers) {
        for (int beyond : {-1, 0, 1}) {
            SCOPED_TRACE(std::string(r.name) + ", room left " + std::to_string(r.threshold + beyond));
            // Worked for index with beyond -1: the first line is 176 bytes, leaving 54, one under
            // 55, so the 5-byte second line opens block two; with beyond 0 or 1, 55 or 56 remain
            // and it joins block one.
            const std::string first = line(r, 230 - r.threshold - beyond, 'a');
            const std::string second = line(r, 5, 'b');
            const std::string third = line(r, 5, 'c');
            std::unique_ptr<CStreamReq> req;
            if (r.nutrition)
                req.reset(new CTxNutriReq);
            else
                req.reset(new CTxPluReq);
            // Three lines in range 0..2 always make two blocks; only the block that the second
            // line lands in changes.
            Prepare(*req, first + "\n" + second + "\n" + third + "\n", 0, 2);
            std::vector<Block> blocks = Transfer(*req);
            ASSERT_EQ(2u, blocks.size());
            EXPECT_EQ(0, blocks[0].status);
            EXPECT_EQ(1, blocks[1].status);
            if (beyond >= 0) {
                EXPECT_EQ(sent(r, first) + sent(r, second), blocks[0].data);
                EXPECT_EQ(sent(r, third), blocks[1].data);
            } else {
                EXPECT_EQ(sent(r, first), blocks[0].data);
                EXPECT_EQ(sent(r, second) + sent(r, third), blocks[1].data);
            }
        }
    }
    // Index lines of 25 bytes: seven leave exactly 55, so the eighth still
    // goes into the first block.
    CTxPluReq req;
    Prepare(req, Lines(10, 25), 0, 9);
    std::vector<Block> blocks = Transfer(req);
    ASSERT_EQ(2u, blocks.size());
    EXPECT_EQ(200u, blocks[0].data.size());
    EXPECT_EQ(std::string(25, 'H'), blocks[0].data.substr(175));
    EXPECT_EQ(std::string(25, 'I') + std::string(25, 'J'), blocks[1].data);
}

TEST_F(StreamLoad, RecipeFileTurnsIntoTheBytesTheScaleKeeps) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<Block> expected;
    };
    const std::string line56(56, 'x');
    // Rules the cases show: each line end becomes one CR, a line end right after '@' is dropped,
    // the character count restarts after '@', and a line over 56 characters fails with -1, the
    // block keeping what was read through its 57th character.
    const Case cases[] = {
        {"two recipes, the first ending on a line of its own", "AB\nCD\n@\nEF@\n", {{1, "AB\rCD\r@EF@"}}},
        {"blank line after an '@' alone", "X\n@\n\nY@\n", {{1, "X\r@\rY@"}}},
        {"CR LF line ends", "AB\r\nCD@\r\nE@\r\n", {{1, "AB\rCD@E@"}}},
        {"no '@' at the end", "AB\nCD\n", {{1, "AB\rCD\r"}}},
        {"'@' inside a line", "AB@CD@\n", {{1, "AB@CD@"}}},
        {"line of 56 characters", line56 + "@\n", {{1, line56 + "@"}}},
        {"line of 57 characters", "AB\n" + line56 + "yz@\n", {{-1, "AB\r" + line56 + "y"}}},
        {"a line is counted afresh after an '@'", line56 + "@" + line56 + "\n", {{1, line56 + "@" + line56 + "\r"}}},
        {"the line end of the last line counts for nothing", line56 + "\n" + line56 + "\n",
         {{1, line56 + "\r" + line56 + "\r"}}},
        {"an empty file has nothing to load", "", {{-1, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTxRecipeReq req('I');
        // The range is given as -1..-1; the recipe reader takes the whole file in these tests.
        Prepare(req, c.content, -1, -1);
        std::vector<Block> blocks = Transfer(req);
        ASSERT_EQ(c.expected.size(), blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(c.expected[i].status, blocks[i].status);
            EXPECT_EQ(c.expected[i].data, blocks[i].data);
        }
        // The file must be closed after every case, the failing ones included.
        EXPECT_EQ(nullptr, req.file);
    }
}

// Recipes of ten lines of 49 characters each: 500 bytes once each line end
// is one CR.
std::string Recipes(int lines) {
    // Worked: each line is 49 letters and a newline, 50 bytes once the newline is a CR; every
    // fifth line is followed by a lone '@' whose line end is dropped, so Recipes(10) loads 502
    // bytes.
    std::string s;
    for (int i = 0; i < lines; ++i)
        s += std::string(49, static_cast<char>('a' + i)) + (i % 5 == 4 ? "\n@\n" : "\n");
    return s;
}

TEST_F(StreamLoad, RecipeBlocksAreFullUpToTheLast) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<int> statuses;
        std::vector<size_t> sizes;
    };
    // Worked: 502 bytes split into 230, 230 and 42; in the second case, 55 + 401 + 4 = 460 bytes
    // fill two blocks exactly.
    const Case cases[] = {
        // 10 lines of 49 + CR, two '@': 502 bytes.
        {"502 bytes", Recipes(10), {0, 0, 1}, {230, 230, 42}},
        // Exactly two blocks: the second one is the last.
        {"460 bytes", std::string(54, 'q') + "\n" + Recipes(8) + std::string(3, 'r') + "@", {0, 1}, {230, 230}},
        // The second block ends with an '@' whose line end is all that is
        // left: the next call finds nothing more to send and hands on no
        // empty block.
        {"460 bytes and the line end after the last '@'",
         std::string(54, 'q') + "\n" + Recipes(8) + std::string(3, 'r') + "@\n",
         {0, 0, 2},
         {230, 230, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTxRecipeReq req('Q');
        Prepare(req, c.content, -1, -1);
        std::vector<Block> blocks = Transfer(req);
        std::vector<int> statuses;
        std::vector<size_t> sizes;
        std::string joined;
        for (const Block& b : blocks) {
            statuses.push_back(b.status);
            sizes.push_back(b.data.size());
            joined += b.data;
        }
        EXPECT_EQ(c.statuses, statuses);
        EXPECT_EQ(c.sizes, sizes);
        std::string expected;
        bool afterEnd = false;
        // Rebuilds the expected bytes by the same rule: each newline becomes a CR, except one
        // right after '@', which is dropped.
        for (char ch : c.content) {
            if (ch == '\n' && afterEnd) {
                afterEnd = false;
                continue;
            }
            afterEnd = ch == '@';
            expected += ch == '\n' ? '\r' : ch;
        }
        EXPECT_EQ(expected, joined);
    }
}

TEST_F(StreamLoad, RecipeLineTooLongInALaterBlockKeepsTheBlocksBefore) {
    CTxRecipeReq req('I');
    // Worked: Recipes(5) loads 251 bytes, so block two starts with the last 20 bytes of the fifth
    // line, then '@', then z's up to the 57th, which passes the 56-character line limit.
    Prepare(req, Recipes(5) + std::string(60, 'z') + "@\n", -1, -1);
    std::vector<Block> blocks = Transfer(req);
    ASSERT_EQ(2u, blocks.size());
    EXPECT_EQ(0, blocks[0].status);
    EXPECT_EQ(-1, blocks[1].status);
    EXPECT_EQ("@" + std::string(57, 'z'), blocks[1].data.substr(20));
    // The next transfer starts over from the first line.
    ASSERT_EQ(0, req.GetData(0));
    // Only the first 50 bytes are checked: 49 'a' and a CR, the file's first line again.
    EXPECT_EQ(std::string(49, 'a') + "\r", std::string(reinterpret_cast<char*>(req.data.Take()), 50));
}

TEST_F(StreamLoad, RecipeReaderRepeatsAndStartsOver) {
    CTxRecipeReq req('Q');
    Prepare(req, Recipes(10), -1, -1);
    ASSERT_EQ(0, req.GetData(0));
    ASSERT_EQ(0, req.GetData(1));
    std::string second(reinterpret_cast<char*>(req.data.Take()), req.dataLength);
    EXPECT_EQ(0, req.GetData(1));  // the same block again: nothing read
    EXPECT_EQ(second, std::string(reinterpret_cast<char*>(req.data.Take()), req.dataLength));
    // Block 2 holds the last 42 of the 502 bytes and ends the transfer.
    EXPECT_EQ(1, req.GetData(2));
    EXPECT_EQ(42, req.dataLength);
    EXPECT_EQ(2, req.GetData(3));
    // Rewriting the file between transfers shows that block 0 reopens it: only the new content
    // comes back.
    dir.Write("data.txt", "new@\n");
    EXPECT_EQ(1, req.GetData(0));
    EXPECT_EQ("new@", std::string(reinterpret_cast<char*>(req.data.Take()), req.dataLength));
}

TEST_F(StreamLoad, RecipeBytesTurnedIntoFileTextReadBackTheSame) {
    struct Case {
        const char* name;
        std::string scale;  // bytes as the scale keeps them
        std::string file;   // the file's text made of them
    };
    const Case cases[] = {
        {"lines and recipe ends", "ABC\rDEF\r@GH@", "ABC\nDEF\n@\nGH@\n"},
        {"line feeds are dropped", "AB\r\nCD@", "AB\nCD@\n"},
        {"no bytes", "", ""},
        {"text after the last recipe", "AB@CD", "AB@\nCD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        // The cases show each CR turning into a newline, a newline added after each '@' and LF
        // dropped; bytes after the last '@' get no newline.
        RecipeFileText(reinterpret_cast<const uint8_t*>(c.scale.data()), static_cast<int32_t>(c.scale.size()),
                       text);
        EXPECT_EQ(c.file, text);
        // No bytes make an empty file, which the reader would fail with -1, so there is no round
        // trip to check.
        if (c.scale.empty())
            continue;
        CTxRecipeReq req('I');
        Prepare(req, c.file, -1, -1);
        std::vector<Block> blocks = Transfer(req);
        ASSERT_EQ(1u, blocks.size());
        EXPECT_EQ(1, blocks[0].status);
        std::string back;
        for (char ch : c.scale)
            if (ch != '\n')
                back += ch;
        // Reading the written file back must give the scale bytes again, less their LFs.
        EXPECT_EQ(back, blocks[0].data);
    }
}


class InputFileRule : public ::testing::Test {
protected:
    void SetUp() override { work.ChangeTo(); }

    // data is declared before dataFolder, so it is already built when dataFolder's initializer
    // reads data.Path(); members are built in declaration order.
    TempDir data;
    TempDir work;
    // For each test the variable names the data folder, where bare names missing from the work
    // folder are looked for.
    EnvGuard dataFolder{"TRAMONTEL_DIR", data.Path()};
};

TEST_F(InputFileRule, NameHereIsStoredAsGivenAndShownInLowerCase) {
    work.Write("Index.TXT", "x\n");
    CTxPluReq req;
    // 9 is the length of the name found; fileName keeps a lowercase copy and openName the name as
    // given.
    EXPECT_EQ(9, req.SetFileName("Index.TXT"));
    EXPECT_STREQ("index.txt", req.fileName);
    EXPECT_STREQ("Index.TXT", req.openName);
    FILE* f = req.OpenInput();  // opened by its own case
    ASSERT_NE(nullptr, f);
    std::fclose(f);
}

TEST_F(InputFileRule, BareNameIsLookedForInTheDataFolder) {
    data.Write("Plu.txt", "x\n");
    CTxNutriReq req;
    std::string path = data.File("Plu.txt");
    // A bare name absent from the work folder is found in the data folder: the result is the full
    // path's length, and openName becomes that path.
    EXPECT_EQ(static_cast<int>(path.size()), req.SetFileName("Plu.txt"));
    EXPECT_EQ(path, req.openName);
    std::string lower;
    for (char c : path)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower, req.fileName);
}

TEST_F(InputFileRule, NameWithAFolderIsNeverLookedForElsewhere) {
    data.Write("plu.txt", "x\n");
    CTxPluReq req;
    // The data folder holds plu.txt, yet a name with a folder part is looked for only where it
    // points, so the answer is 0.
    EXPECT_EQ(0, req.SetFileName("./plu.txt"));
    EXPECT_STREQ("./plu.txt", req.fileName);  // still stored
}

TEST_F(InputFileRule, MissingNameIsStoredButDoesNotCount) {
    CTxPluReq req;
    EXPECT_EQ(0, req.SetFileName("NOWHERE.txt"));
    EXPECT_STREQ("nowhere.txt", req.fileName);
    EXPECT_STREQ("NOWHERE.txt", req.openName);
}

TEST_F(InputFileRule, NameLongerThanAStoredNameIsRefusedWhole) {
    CTxPluReq req;
    // 260 characters fit the stored name; with one more, both names are emptied rather than cut.
    EXPECT_EQ(0, req.SetFileName(std::string(260, 'a').c_str()));
    EXPECT_EQ(260u, std::string(req.fileName).size());
    EXPECT_EQ(0, req.SetFileName(std::string(261, 'a').c_str()));
    EXPECT_STREQ("", req.fileName);
    EXPECT_STREQ("", req.openName);
}

TEST_F(InputFileRule, SameNameInOtherCaseReplacesOnlyANameThatNamesNoFile) {
    work.Write("plu.txt", "x\n");
    work.Write("PLU2.txt", "x\n");
    CTxPluReq req;
    EXPECT_EQ(0, req.SetFileName("PLU.txt"));  // not here: this folder tells the cases apart
    // Retype answers 1 and swaps in the name in other case only because the stored name names no
    // file and the new one does.
    EXPECT_EQ(1, req.Retype("plu.txt"));
    EXPECT_STREQ("plu.txt", req.openName);
    EXPECT_EQ(0, req.Retype("PLU.TXT"));  // the stored name names a file: it stays
    EXPECT_STREQ("plu.txt", req.openName);
    // 8 is the length of PLU2.txt, which exists in the work folder.
    EXPECT_EQ(8, req.SetFileName("PLU2.txt"));
    EXPECT_EQ(0, req.Retype("plu2.txt"));  // names no file: nothing changes
    EXPECT_STREQ("PLU2.txt", req.openName);
    EXPECT_STREQ("plu2.txt", req.fileName);
}

TEST_F(InputFileRule, DataFolderDefaultsToTheRootFolder) {
    // With the variable unset, DataFolder falls back to the root folder /TRAMONTEL.
    unsetenv("TRAMONTEL_DIR");
    EXPECT_STREQ("/TRAMONTEL", DataFolder());
}

}  // namespace
