/*
 * Tests the plat text-file helpers: writes turn each LF into CR LF, reads turn CR LF back into LF
 * but keep a lone CR, and a Ctrl-Z ends the text. Each file is opened in binary mode, so only the
 * helpers' own translation is seen.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "TempDir.h"
#include "platform/textfile.h"

TEST(TextFile, WritesLineEndsAsCrLfAndReadsThemBack) {
    TempDir dir;
    std::string name = dir.File("t.txt");
    FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_TRUE(f);
    EXPECT_EQ(1, plat::TextPuts("a\nb", f));
    // The 3 counts "7\nx" as formatted, before the CR is added.
    EXPECT_EQ(3, plat::TextPrintf(f, "%d\n%c", 7, 'x'));
    plat::TextPutc('\n', f);
    std::fclose(f);
    EXPECT_EQ("a\r\nb7\r\nx\r\n", dir.Read("t.txt"));
}

TEST(TextFile, ReadsCrLfAsLfAndKeepsALoneCr) {
    TempDir dir;
    dir.Write("r.txt", std::string("ab\r\ncd\re\r", 10));
    FILE* f = std::fopen(dir.File("r.txt").c_str(), "rb");
    ASSERT_TRUE(f);
    char line[64];
    ASSERT_TRUE(plat::TextGets(line, sizeof line, f));
    EXPECT_STREQ("ab\n", line);
    ASSERT_TRUE(plat::TextGets(line, sizeof line, f));
    EXPECT_STREQ("cd\re\r", line);
    EXPECT_EQ(nullptr, plat::TextGets(line, sizeof line, f));
    std::fclose(f);
}

TEST(TextFile, ACtrlZEndsTheTextForEveryLaterRead) {
    TempDir dir;
    dir.Write("z.txt", std::string("a\r\x1A\r\nb\x1A", 7));
    FILE* f = std::fopen(dir.File("z.txt").c_str(), "rb");
    ASSERT_TRUE(f);
    EXPECT_EQ('a', plat::TextGetc(f));
    EXPECT_EQ(0, plat::TextAtEnd(f));
    EXPECT_EQ('\r', plat::TextGetc(f));  // a lone CR before the end
    // The next byte is the Ctrl-Z, so the end shows before any read reaches it.
    EXPECT_EQ(1, plat::TextAtEnd(f));
    EXPECT_EQ(EOF, plat::TextGetc(f));
    // A second read stays at the end, and "\r\nb" past the Ctrl-Z is never returned.
    EXPECT_EQ(EOF, plat::TextGetc(f));
    char line[8];
    EXPECT_EQ(nullptr, plat::TextGets(line, sizeof line, f));
    std::fclose(f);
}
