// A text file ends at its first Ctrl-Z byte (0x1A): every program that reads
// an input file as text, run against the simulated scale, sends and reports
// exactly what it does for the same file cut before that byte. Nothing after
// the Ctrl-Z is read, and the byte itself never reaches the scale. (The
// broadcast list is the one text that may hold nothing but blanks and line
// ends after it: more text there makes the list unusable.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"

namespace {

struct EndCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;  // after the link and the scale
    const char* file;               // the text file read
    std::string text;               // the file's text before its Ctrl-Z
    std::string after;              // bytes that follow the Ctrl-Z in one of the files
    std::vector<std::pair<const char*, std::string>> others = {};  // further files, as they are
};

// Every frame that the scale took: lead byte, scale text and body.
std::vector<std::string> Received(const SimScale& sim) {
    std::vector<std::string> out;
    for (const SimFrame& f : sim.Frames())
        out.push_back(std::string(1, static_cast<char>(f.lead)) + f.id + "|" + f.body);
    return out;
}

std::string Keys(int first, int last) {
    std::string out;
    for (int k = first; k <= last; ++k)
        out += std::to_string(k) + "*\r\n";
    return out;
}

class TextFileEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir.ChangeTo();
        sim.SetScaleId(-1);  // the broadcast list's scales too
        ASSERT_TRUE(sim.ListenTcp());
        ASSERT_TRUE(sim.Start());
        link = LoopbackLink(sim.Port());
    }

    struct Outcome {
        int exitCode;
        std::string report;
        std::vector<std::string> frames;
    };
    Outcome Run(const EndCase& c, const std::string& content) {
        dir.Write("RUVIZ.DAT", "");
        for (const auto& other : c.others)
            dir.Write(other.first, Expand(other.second));
        dir.Write(c.file, Expand(content));
        sim.ClearFrames();
        std::vector<std::string> args = {link, "42"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        PipedResult r = RunTool(c.program, args);
        return {r.exitCode, dir.Read("RUVIZ.DAT"), Received(sim)};
    }
    // "PORT" stands for the scale's loopback port.
    std::string Expand(std::string text) const {
        for (size_t at; (at = text.find("PORT")) != std::string::npos;)
            text.replace(at, 4, std::to_string(sim.Port()));
        return text;
    }

    TempDir dir;
    SimScale sim;
    std::string link;
};

TEST_F(TextFileEnd, InputFilesEndAtTheirFirstCtrlZ) {
    const std::string z = "\x1A";
    const EndCase cases[] = {
        {"index", "index_fanout", {"plu.txt", "0", "1"}, "plu.txt", "0001*abc\r\n0002*def", "xyz\r\n0003*ghi\r\n"},
        {"nutrition", "diet_send", {"diet.txt", "0", "1"}, "diet.txt", "0001 sodio@\r\n0002 ferro",
         "@\r\n0003 zinco@\r\n"},
        {"recipe", "formula_send", {"receitas.txt"}, "receitas.txt", "Bolo\r\nfarinha 200g\r\n@\r\n",
         "Pao@\r\n"},
        {"recipe in broadcast", "formula_fanout", {"receitas.txt"}, "receitas.txt", "Bolo\r\nfarinha@\r\nPao",
         "@\r\n"},
        {"keyboard map", "keymap_send", {"map.txt"}, "map.txt", Keys(1, 28), "29*\r\n"},
        {"keyboard map in broadcast", "keymap_fanout", {"map.txt"}, "map.txt", Keys(1, 30), "x"},
        {"label", "label_send", {"label.txt"}, "label.txt", "linha um\r\nlinha dois", " e mais\r\nlinha tres\r\n"},
        {"footer", "footer_send", {"footer.txt"}, "footer.txt", "obrigado\r\n", "volte sempre\r\n"},
        {"message", "promo_send", {"promo.msg"}, "promo.msg", "oferta do dia", ": pao\r\n"},
        {"configuration", "scale_setup", {"8603", "setup.cfg"}, "setup.cfg", "0123456789abcdefghi\r\n", "XYZ"},
        {"broadcast list", "index_fanout", {"plu.txt", "0", "0"}, "BROAD.DAT", "127.0.0.1,PORT 7\r\n",
         " \r\n\t\r\n", {{"plu.txt", "0001*abc\r\n"}}},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome cut = Run(c, c.text);
        ASSERT_EQ(0, cut.exitCode) << cut.report;
        ASSERT_FALSE(cut.frames.empty());
        for (const std::string& tail : {z, z + c.after, z + c.after + z, z + "\r\n"}) {
            SCOPED_TRACE(::testing::PrintToString(tail));
            const Outcome whole = Run(c, c.text + tail);
            EXPECT_EQ(cut.exitCode, whole.exitCode);
            EXPECT_EQ(cut.report, whole.report);
            EXPECT_EQ(cut.frames, whole.frames);
        }
    }
}

}  // namespace
