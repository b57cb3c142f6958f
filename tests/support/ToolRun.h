// Runs the built programs for a test: as a process in the test's current
// folder (a TempDir that the test changed to), with its exit code, output and
// the report it appended to RUVIZ.DAT.
#pragma once
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MenuKeys.h"
#include "PtyProcess.h"
#include "ResultFile.h"
#include "SimScale.h"
#include "TempDir.h"
#include "protocol/ControlBytes.h"

#ifdef SCALE_BIN_DIR
// Path of a built program.
inline std::string ToolPath(const std::string& program) { return std::string(SCALE_BIN_DIR) + "/" + program; }

// Runs the program with its standard input closed.
inline PipedResult RunTool(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{ToolPath(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunPiped(argv, "", true, env);
}
#endif

// Waits until done() holds, looking again every few milliseconds; false when
// it did not within ms.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 20000) {
    for (int waited = 0; !done(); waited += 5) {
        if (waited >= ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// An index file of n lines, "000001*ITEM 000001*00001000*1*" and so on, each
// ending with CR LF: a load that lasts while a test acts on it.
inline std::string IndexLines(int n) {
    std::string lines;
    char line[64];
    for (int i = 1; i <= n; ++i) {
        std::snprintf(line, sizeof line, "%06d*ITEM %06d*00001000*1*\r\n", i, i);
        lines += line;
    }
    return lines;
}

// RUVIZ.DAT as one command-line run writes it: the start lines with the
// program's file name and version, the given lines, and the end line; every
// line ends with CR LF.
inline std::string RunReport(const std::string& fileName, const std::vector<std::string>& lines,
                             const std::string& version = "2.307") {
    std::string out =
        kRunStartLine + "\r\n[INICIO ] " + fileName + " - ver " + version + "  (WIN32)\r\n";
    for (const std::string& line : lines)
        out += line + "\r\n";
    return out + "[FINAL  ] Encerrando " + fileName + "\r\n";
}

// One command-line run and what it must leave: the report lines between the
// start and end lines, and the exit code.
struct ReportCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;
    int exitCode;
};

#ifdef SCALE_BIN_DIR
// Runs each case in the current folder, each with an empty RUVIZ.DAT first,
// and checks its report and exit code.
template <size_t N>
void CheckReportCases(const TempDir& dir, const std::string& program, const std::string& fileName,
                      const ReportCase (&cases)[N], const std::vector<std::string>& env = {}) {
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("RUVIZ.DAT", "");
        PipedResult r = RunTool(program, c.args, env);
        EXPECT_EQ(c.exitCode, r.exitCode);
        EXPECT_EQ(RunReport(fileName, c.lines), dir.Read("RUVIZ.DAT"));
    }
}
#endif

// The lines of a text with CR LF line ends, sorted: runs that take their
// turns in any order leave them so.
inline std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        out.push_back(text.substr(at, end - at));
    std::sort(out.begin(), out.end());
    return out;
}

// The link and scale texts of n scales that runs put into the list at one
// moment, each its own; lines gets the list's lines that they make.
inline std::vector<std::vector<std::string>> ScalesToEnter(int n, std::string& lines) {
    std::vector<std::vector<std::string>> out;
    for (int i = 0; i < n; ++i) {
        out.push_back({"127.0.0.1," + std::to_string(5000 + i), std::to_string(100 + i)});
        lines += out.back()[0] + " " + out.back()[1] + "\r\n";
    }
    return out;
}

// Runs the programs (each its whole argument vector) released at one moment
// through a start gate; each must end with 0.
inline void RunAtOneMoment(const std::vector<std::vector<std::string>>& programs) {
    StartGate gate;
    ASSERT_TRUE(gate.Open());
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (const auto& argv : programs) {
        runs.emplace_back(new ChildProcess);
        ASSERT_TRUE(runs.back()->Start(argv, {}, &gate));
    }
    gate.Release();
    for (auto& run : runs)
        EXPECT_EQ(0, run->Wait());
}

// True once the process waits for a lock that another holds (the kernel's
// table of locks shows its waiters); false when it ended first, or after a
// generous while.
inline bool WaitsForALock(pid_t pid) {
    const std::string id = std::to_string(pid);
    for (int i = 0; i < 30000; ++i) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);) {
            std::istringstream words(line);
            std::string number, arrow, kind, advisory, access, holder;
            words >> number >> arrow >> kind >> advisory >> access >> holder;
            if (arrow == "->" && holder == id)
                return true;
        }
        if (ChildEnded(pid))
            return false;
        ::usleep(1000);
    }
    return false;
}

// In the link and scale menu: a TCP link to a loopback port (of 127.0.0.1
// unless another loopback address is given) and the scale's identifier;
// returns what the last step showed (the menu again).
inline std::string SetLoopbackScale(PtyProcess& p, int port, int32_t id, const std::string& address = "127.0.0.1") {
    for (const char* keys : {"n", "t", "x"})
        TypeKeys(p, keys);
    TypeKeys(p, "i", "= ");
    TypeKeys(p, address + "\r");
    TypeKeys(p, "a", "= ");
    TypeKeys(p, std::to_string(port) + "\r");
    TypeKeys(p, "e");
    TypeKeys(p, "e");
    TypeKeys(p, "b", "= ");
    return TypeKeys(p, std::to_string(id) + "\r");
}

#ifdef SCALE_BIN_DIR
// Starts fanout_enter's menus on a pseudo-terminal in the folder, with the
// settings of env and LC_ALL=C, and sets its scale to id on a loopback port:
// false when its main menu did not come back.
inline bool StartEnterMenu(PtyProcess& p, const std::string& folder, std::vector<std::string> env, int port,
                           int32_t id) {
    env.push_back("LC_ALL=C");
    if (!p.Start({ToolPath("fanout_enter")}, env, folder) || !p.WaitFor("Item = "))
        return false;
    TypeKeys(p, "p");
    SetLoopbackScale(p, port, id);
    return !TypeKeys(p, "e").empty();
}
#endif

// The records of one direction ("TX" or "RX") in the text of LogBuffer.txt,
// in order: what follows each record's time stamp and direction up to its
// CR LF (a TX record's bytes may hold CR LF of their own).
inline std::vector<std::string> TraceRecords(const std::string& trace, const std::string& direction) {
    auto isHeader = [&trace](size_t at) {
        static const char shape[] = "00:00:00:00 - ";
        if (at + sizeof shape - 1 + 3 > trace.size())
            return false;
        for (size_t i = 0; i + 1 < sizeof shape; ++i)
            if (shape[i] == '0' ? !isdigit(static_cast<unsigned char>(trace[at + i])) : trace[at + i] != shape[i])
                return false;
        return trace.compare(at + 16, 1, ":") == 0;
    };
    std::vector<size_t> starts;
    for (size_t at = 0; at < trace.size(); ++at)
        if ((at == 0 || (at >= 2 && trace.compare(at - 2, 2, "\r\n") == 0)) && isHeader(at))
            starts.push_back(at);
    std::vector<std::string> records;
    for (size_t i = 0; i < starts.size(); ++i) {
        size_t end = i + 1 < starts.size() ? starts[i + 1] : trace.size();
        if (trace.compare(starts[i] + 14, 2, direction) == 0)
            records.push_back(trace.substr(starts[i] + 17, end - 2 - (starts[i] + 17)));
    }
    return records;
}

// The RX records' text of bytes read: the labels of NUL, SOH, STX, ETX, ACK
// and NAK, every other byte as it is.
inline std::string RxShown(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        switch (static_cast<uint8_t>(c)) {
        case 0x00: out += "NULL"; break;
        case 0x01: out += "SOH"; break;
        case 0x02: out += "STX"; break;
        case 0x03: out += "ETX"; break;
        case 0x06: out += "ACK"; break;
        case 0x15: out += "NAK"; break;
        default: out += c; break;
        }
    }
    return out;
}

// The address text of a scale on a TCP loopback port.
inline std::string LoopbackLink(int port) { return "127.0.0.1," + std::to_string(port); }

// Simulated scales for the runs of a test, each on a TCP loopback port or on
// a pseudo-terminal that a program reaches as a COM port.
class ToolScales {
public:
    // A started scale with its identifier; on TCP at the loopback address
    // given, or 127.0.0.1.
    SimScale& Add(int32_t id, bool onPty = false, SimPlatform platform = SimPlatform::E,
                  const char* address = nullptr) {
        scales.emplace_back(new SimScale(platform));
        SimScale& s = *scales.back();
        s.SetScaleId(id);
        EXPECT_TRUE(onPty ? s.OpenPty() : s.ListenTcp(0, address));
        EXPECT_TRUE(s.Start());
        return s;
    }
    // The link text of a scale on a pseudo-terminal, as COM port n.
    std::string Com(const SimScale& s, int n) {
        std::string name = "COM" + std::to_string(n);
        EXPECT_EQ(0, symlink(s.PtyPath().c_str(), comDir.File(name).c_str()));
        return name + ":19200,n,8,1";
    }
    // The environment that maps the COM ports onto the scales.
    std::vector<std::string> Env() const { return {"SCALE_COM_DIR=" + comDir.Path()}; }

private:
    TempDir comDir;
    std::vector<std::unique_ptr<SimScale>> scales;
};

// A program's command menu as shown: the link and scale lines with the given
// values (platform E, radio on), then the program's own option lines, each
// whole with its line end, and the prompt.
inline std::string ToolCommandScreen(const std::string& link, const std::string& id, const std::string& ok,
                                     const std::string& ownLines) {
    return "\n    Configura o programa\n    --------------------\n"
           " N. tipo da coNexao                      [" +
           link + "]\n B. configura o identificador da Balanca [" + id +
           "]\n"
           " P. configura a Plataforma da Balanca    [PLAT_E]\n"
           " R. uso do protocolo para Radio          [SIM]\n"
           " C. Configuracao da conexao              [" +
           ok + "]\n" + ownLines + " E. Encerra este menu\n\nItem = ";
}

// The value field of a file option: the name right-aligned in 36 characters.
inline std::string FileField(const std::string& name) {
    char field[64];
    std::snprintf(field, sizeof field, "%36.36s", name.c_str());
    return field;
}

// The frames that a scale took (addressed to it, or data taken in the
// broadcast state), in order: "SOH", "STX", "EOT", "ENQ" or "?", each
// followed by a blank and its body when withBodies is set; else commands by
// "SOH" and their letter and data frames by "STX" alone.
inline std::vector<std::string> TakenFrames(const SimScale& sim, bool withBodies = true) {
    std::vector<std::string> out;
    for (const SimFrame& f : sim.Frames()) {
        if (!f.addressed)
            continue;
        switch (f.lead) {
        case SOH:
            out.push_back("SOH " + (withBodies ? f.body : std::string(1, f.Letter())));
            break;
        case STX:
            out.push_back(withBodies ? "STX " + f.body : "STX");
            break;
        case EOT:
            out.push_back("EOT");
            break;
        case ENQ:
            out.push_back("ENQ");
            break;
        default:
            out.push_back("?");
        }
    }
    return out;
}
