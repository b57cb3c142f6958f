// The trace (LogBuffer.txt) and an unload's output file as the programs write
// them: the bytes of a known run, and two runs appending to one file at once,
// whose records and blocks stay whole and in order.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "PtyProcess.h"
#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "protocol/ControlBytes.h"

namespace {

// Where the trace's records start: at a time stamp and direction, at the
// start of the file or after a CR LF.
std::vector<size_t> RecordStarts(const std::string& trace) {
    static const std::regex stamp("[0-9][0-9]:[0-9][0-9]:[0-9][0-9]:[0-9][0-9] - (TX|RX):");
    std::vector<size_t> starts;
    for (std::sregex_iterator it(trace.begin(), trace.end(), stamp), end; it != end; ++it) {
        const size_t at = static_cast<size_t>(it->position());
        if (at == 0 || trace.compare(at - 2, 2, "\r\n") == 0)
            starts.push_back(at);
    }
    return starts;
}

// The trace with every record's time stamp written as 00:00:00:00.
std::string WithoutTimes(std::string trace) {
    for (size_t at : RecordStarts(trace))
        trace.replace(at, 11, "00:00:00:00");
    return trace;
}

std::string IndexLines(int count, int first = 1) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%06d*PRODUTO %04d*%08d*%03d*\n", first + i, first + i, 100 + i, i);
        text += line;
    }
    return text;
}

// The records of a trace without its time stamps, each with its CR LF.
std::vector<std::string> Records(const std::string& trace) {
    const std::vector<size_t> starts = RecordStarts(trace);
    std::vector<std::string> records;
    if (starts.empty() || starts[0] != 0)
        records.push_back(trace.substr(0, starts.empty() ? trace.size() : starts[0]));  // not a record
    for (size_t i = 0; i < starts.size(); ++i)
        records.push_back(trace.substr(starts[i], (i + 1 < starts.size() ? starts[i + 1] : trace.size()) - starts[i]));
    return records;
}

// The trace records that a run makes with a scale that recorded its
// exchanges: each frame as sent, in one TX record; each byte of every
// answer as the machine reads it, one at a time, in an RX record of its own.
std::vector<std::string> ExpectedRecords(const SimScale& sim) {
    std::vector<std::string> records;
    for (const SimExchange& e : sim.Exchanges()) {
        records.push_back("00:00:00:00 - TX:" + e.sent + "\r\n");
        for (char b : e.answer)
            records.push_back("00:00:00:00 - RX:" + RxShown(std::string(1, b)) + "\r\n");
    }
    return records;
}

// Whether all is a merge of a and b: each in its own order, whole.
bool IsMerge(const std::vector<std::string>& all, const std::vector<std::string>& a,
             const std::vector<std::string>& b) {
    if (all.size() != a.size() + b.size())
        return false;
    // can[j]: the first i + j records of all merge a's first i and b's first j.
    std::vector<char> can(b.size() + 1, 0);
    for (size_t i = 0; i <= a.size(); ++i) {
        for (size_t j = 0; j <= b.size(); ++j) {
            if (i == 0 && j == 0) {
                can[0] = 1;
                continue;
            }
            const std::string& next = all[i + j - 1];
            const bool fromA = i > 0 && can[j] && a[i - 1] == next;
            const bool fromB = j > 0 && can[j - 1] && b[j - 1] == next;
            can[j] = fromA || fromB;
        }
    }
    return can[b.size()] != 0;
}

TEST(SharedAppends, TheTraceOfAKnownRunByteForByte) {
    TempDir dir;
    dir.ChangeTo();
    ToolScales scales;
    SimScale& sim = scales.Add(1);
    dir.Write("plu.txt", IndexLines(2));
    dir.Write("LogBuffer.txt", "old\r\n");
    sim.SetRecording(true);
    PipedResult r = RunTool("index_fanout", {LoopbackLink(sim.Port()), "1", "plu.txt", "0", "1"});
    ASSERT_EQ(0, r.exitCode) << r.output;
    ASSERT_TRUE(sim.WaitConnectionsClosed(30000));
    std::string expected = "old\r\n";
    for (const std::string& record : ExpectedRecords(sim))
        expected += record;
    EXPECT_EQ(expected, WithoutTimes(dir.Read("LogBuffer.txt")));
}

// Two loads at once, each into a scale of its own, both tracing into one
// file: every record of each is there, whole, in its order.
TEST(SharedAppends, TwoRunsTraceIntoOneFile) {
    TempDir dir;
    dir.ChangeTo();
    ToolScales scales;
    SimScale* sims[] = {&scales.Add(1), &scales.Add(2)};
    dir.Write("plu.txt", IndexLines(300));
    dir.Write("LogBuffer.txt", "");
    StartGate gate;
    ASSERT_TRUE(gate.Open());
    ChildProcess runs[2];
    for (int i = 0; i < 2; ++i) {
        sims[i]->SetRecording(true);
        ASSERT_TRUE(runs[i].Start({ToolPath("index_fanout"), LoopbackLink(sims[i]->Port()), std::to_string(i + 1),
                                   "plu.txt", "0", "299"},
                                  {}, &gate));
    }
    gate.Release();
    for (ChildProcess& run : runs)
        ASSERT_EQ(0, run.Wait());
    for (SimScale* sim : sims)
        ASSERT_TRUE(sim->WaitConnectionsClosed(30000));
    const std::vector<std::string> a = ExpectedRecords(*sims[0]), b = ExpectedRecords(*sims[1]);
    const std::vector<std::string> all = Records(WithoutTimes(dir.Read("LogBuffer.txt")));
    ASSERT_GT(a.size(), 300u);
    EXPECT_EQ(a.size() + b.size(), all.size());
    EXPECT_TRUE(IsMerge(all, a, b));
}

// Two unloads at once, each from a scale of its own, appending to one file:
// every block of each is there, whole, in its order.
TEST(SharedAppends, TwoUnloadsAppendToOneFile) {
    TempDir dir;
    dir.ChangeTo();
    ToolScales scales;
    SimScale* sims[] = {&scales.Add(1), &scales.Add(2)};
    std::vector<std::string> blocks[2], lines[2];
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 200; ++k)
            blocks[i].push_back(std::string(1, static_cast<char>('A' + i)) + std::to_string(1000 + k) +
                                std::string(40, static_cast<char>('a' + i)));
        sims[i]->SetReply('R', blocks[i]);
    }
    dir.Write("tot.txt", "old\r\n");
    StartGate gate;
    ASSERT_TRUE(gate.Open());
    ChildProcess runs[2];
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(runs[i].Start({ToolPath("tally_fetch"), LoopbackLink(sims[i]->Port()), std::to_string(i + 1),
                                   "tot.txt", "0", "1", "R"},
                                  {}, &gate));
    gate.Release();
    for (ChildProcess& run : runs)
        ASSERT_EQ(0, run.Wait());
    const std::string text = dir.Read("tot.txt");
    ASSERT_EQ(0u, text.compare(0, 5, "old\r\n")) << text;
    size_t at = 5, whole = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        ASSERT_NE(std::string::npos, end) << "a block without its line end: " << text.substr(at);
        const std::string line = text.substr(at, end - at);
        const int i = line.empty() ? -1 : line[0] - 'A';
        ASSERT_TRUE(i == 0 || i == 1) << line;
        lines[i].push_back(line);
        ++whole;
        at = end + 2;
    }
    EXPECT_EQ(blocks[0], lines[0]);
    EXPECT_EQ(blocks[1], lines[1]);
    EXPECT_EQ(400u, whole);
}

}  // namespace
