// Benchmark of an index load over TCP loopback (run by scripts/bench.sh; not
// a test). Three measurements:
//
//   bench_index_fanout [load] [LINES] [DELAY_MS] [--runs R]
//     index_fanout loads LINES index lines (default 4000) into the simulated
//     scale, which answers every frame at once (or DELAY_MS later). The
//     frames of that load are recorded, and floor_host, the least a host can
//     do, replays them to the same scale, waiting for each answer. Both run
//     R times (default 5), in turn; the medians of wall time, CPU time and
//     peak RSS of each, and their ratios, are printed.
//   bench_index_fanout broadcast [LINES] [--runs R]
//     The same load through a broadcast list to 1, 4 and 16 simulated
//     scales, each on its own loopback address (127.0.0.2 on); the growth
//     of the wall time against the one scale is printed. The floor's
//     broadcast (each recorded frame sent to every scale in turn, the answer
//     awaited from the first) runs beside it: on loopback every send also
//     pays for the receiving scale's side of the connection, which no host
//     can avoid.
//   bench_index_fanout silent [SECONDS]
//     index_fanout against a scale that never answers, for SECONDS (default
//     5): the CPU time that waiting through its time-outs takes.
//   bench_index_fanout scales [N ...] [--lines L] [--runs R]
//     The load of L lines (4000) through a broadcast list of N scales (256
//     and 1000), each on a loopback address of its own, the program started
//     under a soft limit of 1024 open files (a Debian machine's default),
//     with the trace off and on in turn: wall time, CPU time, peak RSS and
//     peak virtual memory, whether every scale took the whole load, and the
//     wall time with the trace against without.
//   bench_index_fanout unload [BLOCKS] [--runs R]
//     descarga unloads BLOCKS reply blocks (10000) into a file, against the
//     floor: the recorded exchanges replayed by floor_host, which writes
//     each block's data to a file by one write of its own. Wall and CPU
//     time, peak RSS, and the system calls per block (strace -c -f, where
//     strace is installed).
//   bench_index_fanout list [N ...] [--queue N] [--limit SECONDS] [--runs R]
//     Broadcast lists of N scales (1000, 10000 and 100000 by default),
//     written into a temporary folder: fanout_enter adds a scale at the end,
//     fanout_leave removes one in the middle, and index_fanout builds its
//     queue from a list of --queue scales (10000; 0: none) and runs it
//     against scales that refuse the connection at once. Median wall time,
//     CPU time and peak RSS of R runs, each on a fresh copy of the list, and
//     the growth from one size to the next; a run that passes the limit
//     (60 s) is stopped and ends its program's series.
//
// The exit code is 0 when every run ended with 0 and the scales took the
// whole load.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimScale.h"
#include "TempDir.h"
#include "protocol/ControlBytes.h"

namespace {

struct Usage {
    double wall = 0;
    double cpu = 0;
    long rssKb = 0;
    long vmPeakKb = 0;  // peak virtual memory, where it was watched
    int code = -1;
};

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// What a run is started with besides its arguments.
struct RunWith {
    rlim_t softFiles = 0;  // the soft limit on open files, where above 0
    bool watchVm = false;  // VmPeak and VmHWM read every few milliseconds
};

// The process's peak virtual memory (VmPeak) and peak RSS (VmHWM) so far,
// or zeros; zeros too before it has left this program's image for its own
// (a forked copy of this one, with the scales' threads, is not what is
// measured).
struct Peaks {
    long vmKb = 0;
    long rssKb = 0;
};
Peaks PeaksOf(pid_t pid) {
    static const std::string self = [] {
        char name[64] = "";
        FILE* in = std::fopen("/proc/self/status", "r");
        if (in && !std::fgets(name, sizeof name, in))
            name[0] = 0;
        if (in)
            std::fclose(in);
        return std::string(name);
    }();
    FILE* in = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!in)
        return Peaks();
    char line[256];
    Peaks peaks;
    bool first = true;
    while (std::fgets(line, sizeof line, in)) {
        if (first && line == self)
            break;
        first = false;
        std::sscanf(line, "VmPeak: %ld kB", &peaks.vmKb);
        std::sscanf(line, "VmHWM: %ld kB", &peaks.rssKb);
    }
    std::fclose(in);
    return peaks;
}

// Runs the program in the folder; with a limit above 0 it is killed after
// that many seconds.
Usage Run(const std::vector<std::string>& args, const std::string& dir, double limit = 0, RunWith with = {}) {
    Usage u;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        struct rlimit files;
        if (with.softFiles > 0 && getrlimit(RLIMIT_NOFILE, &files) == 0) {
            files.rlim_cur = std::min(with.softFiles, files.rlim_max);
            setrlimit(RLIMIT_NOFILE, &files);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return u;
    int status = 0;
    struct rusage usage {};
    // A watchdog ends the run at the limit, and reads its peak virtual
    // memory as it goes; the wait itself takes the end of the program as it
    // comes, so that short runs are timed exactly.
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    long watchedRss = 0;
    std::thread watchdog;
    if (limit > 0 || with.watchVm)
        watchdog = std::thread([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
            std::unique_lock<std::mutex> hold(lock);
            while (!done) {
                if (with.watchVm) {
                    const Peaks peaks = PeaksOf(pid);
                    u.vmPeakKb = std::max(u.vmPeakKb, peaks.vmKb);
                    watchedRss = std::max(watchedRss, peaks.rssKb);
                }
                if (limit > 0 && std::chrono::steady_clock::now() >= until) {
                    kill(pid, SIGKILL);
                    break;
                }
                ended.wait_for(hold, std::chrono::milliseconds(with.watchVm ? 2 : 50));
            }
        });
    const pid_t waited = wait4(pid, &status, 0, &usage);
    if (watchdog.joinable()) {
        {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        ended.notify_all();
        watchdog.join();
    }
    if (waited != pid)
        return u;
    u.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    u.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    // The peak RSS that the kernel keeps for a child counts this program's
    // copy before the child's own image: the one watched is the child's.
    u.rssKb = with.watchVm ? watchedRss : usage.ru_maxrss;
    u.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return u;
}

// Medians of each figure over the runs.
Usage Median(std::vector<Usage> runs) {
    Usage m;
    auto pick = [&](auto field) {
        std::vector<double> v;
        for (const Usage& u : runs)
            v.push_back(static_cast<double>(u.*field));
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    m.wall = pick(&Usage::wall);
    m.cpu = pick(&Usage::cpu);
    m.rssKb = static_cast<long>(pick(&Usage::rssKb));
    m.vmPeakKb = static_cast<long>(pick(&Usage::vmPeakKb));
    m.code = 0;
    for (const Usage& u : runs)
        if (u.code != 0)
            m.code = u.code;
    return m;
}

std::string IndexFile(int lines) {
    std::string content;
    for (int i = 0; i < lines; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%06d*PRODUTO %04d*%08d*%03d*\n", i + 1, i, 100 + 37 * i, i % 1000);
        content += line;
    }
    return content;
}

std::string Program() { return std::string(SCALE_BIN_DIR) + "/index_fanout"; }

std::vector<std::string> LoadArgs(const std::string& address, uint16_t port, int lines) {
    return {Program(), address + "," + std::to_string(port), "1,E", "plu.txt", "0", std::to_string(lines - 1)};
}

bool WriteRecording(const std::string& path, const std::vector<SimExchange>& exchanges) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    for (const SimExchange& e : exchanges) {
        for (const std::string* part : {&e.sent, &e.answer}) {
            uint32_t n = static_cast<uint32_t>(part->size());
            std::fwrite(&n, sizeof n, 1, out);
            std::fwrite(part->data(), 1, n, out);
        }
    }
    return std::fclose(out) == 0;
}

void PrintRow(const char* name, const Usage& u) {
    std::printf("| %-13s | %7.3f s | %7.3f s | %6.1f MB |\n", name, u.wall, u.cpu, u.rssKb / 1024.0);
}

int Load(int lines, int delay, int runs) {
    TempDir dir;
    dir.Write("plu.txt", IndexFile(lines));
    SimScale sim;
    sim.SetScaleId(1);
    SimFaults answers;
    answers.replyDelayMs = static_cast<uint32_t>(delay);
    sim.SetFaults(answers);
    if (!sim.ListenTcp(0, "127.0.0.1") || !sim.Start()) {
        std::fprintf(stderr, "the simulated scale did not start\n");
        return 1;
    }
    const std::vector<std::string> load = LoadArgs("127.0.0.1", sim.Port(), lines);

    // A first run, recorded: the frames that the floor sends.
    sim.SetRecording(true);
    Usage first = Run(load, dir.Path());
    sim.SetRecording(false);
    std::vector<SimExchange> exchanges = sim.Exchanges();
    size_t dataFrames = 0;
    for (const SimFrame& f : sim.Frames())
        dataFrames += f.lead == STX;
    std::string recording = dir.Path() + "/load.rec";
    if (first.code != 0 || exchanges.empty() || !WriteRecording(recording, exchanges)) {
        std::fprintf(stderr, "the recorded run failed (exit code %d)\n", first.code);
        return 1;
    }
    const std::vector<std::string> floor = {FLOOR_HOST_BIN, recording, "127.0.0.1", std::to_string(sim.Port())};

    std::vector<Usage> program, host;
    for (int i = 0; i < runs; ++i) {
        program.push_back(Run(load, dir.Path()));
        host.push_back(Run(floor, dir.Path()));
    }
    sim.Stop();
    Usage p = Median(program), f = Median(host);
    std::printf("index load over TCP loopback: %d lines, %zu data frames, %zu exchanges, answer delay %d ms\n",
                lines, dataFrames, exchanges.size(), delay);
    std::printf("median of %d runs each, in turn, against the same simulated scale\n\n", runs);
    std::printf("| %-13s | %9s | %9s | %9s |\n", "", "wall", "CPU", "peak RSS");
    std::printf("|---------------|-----------|-----------|-----------|\n");
    PrintRow("index_fanout", p);
    PrintRow("floor", f);
    std::printf("| %-13s | %8.1fx | %8.1fx | %8.1fx |\n", "ratio", f.wall > 0 ? p.wall / f.wall : 0,
                f.cpu > 0 ? p.cpu / f.cpu : 0, f.rssKb > 0 ? static_cast<double>(p.rssKb) / f.rssKb : 0);
    std::printf("\nexit codes: index_fanout %d, floor %d (3: an answer differed from the recording)\n", p.code,
                f.code);
    return p.code != 0 || f.code != 0 ? 1 : 0;
}

// Every scale of a broadcast takes the same data frames as the first, the
// one that answers; the others may still be reading when the host ends.
// True once they all hold as many as the first (within 5 s).
bool Settle(const std::vector<std::unique_ptr<SimScale>>& scales) {
    const int expected = scales[0]->CountFrames(STX);
    bool same = expected > 0;
    for (const auto& s : scales) {
        for (int wait = 0; wait < 500 && s->CountFrames(STX) < expected; ++wait)
            usleep(10000);
        same = same && s->CountFrames(STX) == expected;
    }
    return same;
}

int Broadcast(int lines, int runs) {
    TempDir dir;
    dir.Write("plu.txt", IndexFile(lines));
    const std::string recording = dir.Path() + "/load.rec";
    std::printf("index load of %d lines through a broadcast list, median of %d runs each, in turn\n\n", lines,
                runs);
    std::printf("| %6s | %9s | %9s | %9s | %8s | %10s | %12s |\n", "scales", "wall", "CPU", "peak RSS", "growth",
                "floor wall", "floor growth");
    std::printf("|--------|-----------|-----------|-----------|----------|------------|--------------|\n");
    double one = 0, floorOne = 0;
    int result = 0;
    for (int count : {1, 4, 16}) {
        // Scale i listens on 127.0.0.(2+i) with identifier i+1: the list
        // merges entries that share an address.
        std::vector<std::unique_ptr<SimScale>> scales;
        std::string list;
        std::vector<std::string> floor = {FLOOR_HOST_BIN, recording};
        for (int i = 0; i < count; ++i) {
            scales.emplace_back(new SimScale);
            SimScale& s = *scales.back();
            s.SetScaleId(i + 1);
            std::string address = "127.0.0." + std::to_string(2 + i);
            if (!s.ListenTcp(0, address.c_str()) || !s.Start()) {
                std::fprintf(stderr, "the simulated scale on %s did not start\n", address.c_str());
                return 1;
            }
            if (i > 0)
                list += address + "," + std::to_string(s.Port()) + " " + std::to_string(i + 1) + "\r\n";
            floor.push_back(address);
            floor.push_back(std::to_string(s.Port()));
        }
        if (count > 1)
            dir.Write("BROAD.DAT", list);
        else
            std::remove((dir.Path() + "/BROAD.DAT").c_str());
        const std::vector<std::string> load = LoadArgs("127.0.0.2", scales[0]->Port(), lines);
        if (count == 1) {
            // The frames of the load into one scale, for the floor.
            scales[0]->SetRecording(true);
            Usage first = Run(load, dir.Path());
            scales[0]->SetRecording(false);
            if (first.code != 0 || !WriteRecording(recording, scales[0]->Exchanges())) {
                std::fprintf(stderr, "the recorded run failed (exit code %d)\n", first.code);
                return 1;
            }
        }
        std::vector<Usage> taken, host;
        bool whole = true;
        for (int r = 0; r < runs; ++r) {
            for (auto& s : scales)
                s->ClearFrames();
            taken.push_back(Run(load, dir.Path()));
            whole = Settle(scales) && whole;
            host.push_back(Run(floor, dir.Path()));
            Settle(scales);
        }
        for (auto& s : scales)
            s->Stop();
        Usage m = Median(taken), f = Median(host);
        if (count == 1) {
            one = m.wall;
            floorOne = f.wall;
        }
        std::printf("| %6d | %7.3f s | %7.3f s | %6.1f MB | %7.1fx | %8.3f s | %11.1fx |\n", count, m.wall, m.cpu,
                    m.rssKb / 1024.0, one > 0 ? m.wall / one : 0, f.wall, floorOne > 0 ? f.wall / floorOne : 0);
        if (m.code != 0 || f.code != 0 || !whole) {
            std::fprintf(stderr, "%d scales: exit code %d, floor %d%s\n", count, m.code, f.code,
                         whole ? "" : ", not every scale took the whole load");
            result = 1;
        }
    }
    return result;
}

// The default limits of a Debian machine: a soft limit of 1024 open files.
constexpr rlim_t kDefaultSoftFiles = 1024;

// Lets this process have the open files that its scales take.
void RaiseOwnFileLimit() {
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

// The load through a broadcast list of N scales, each on a loopback address
// of its own, started under the default soft limit on open files; with the
// trace off and on, in turn.
int ManyScales(const std::vector<int>& counts, int lines, int runs) {
    RaiseOwnFileLimit();
    TempDir dir;
    dir.Write("plu.txt", IndexFile(lines));
    std::printf("index load of %d lines through a broadcast list of N scales, each on a loopback address of its\n"
                "own, the program under a soft limit of %d open files; median of %d runs each, the trace off\n"
                "and on in turn (LogBuffer.txt emptied before each run); complete: every scale took every\n"
                "data frame in every run\n\n",
                lines, static_cast<int>(kDefaultSoftFiles), runs);
    std::printf("| %6s | %5s | %9s | %9s | %9s | %10s | %8s | %8s |\n", "scales", "trace", "wall", "CPU", "peak RSS",
                "peak VM", "complete", "on/off");
    std::printf("|--------|-------|-----------|-----------|-----------|------------|----------|----------|\n");
    int result = 0;
    for (int count : counts) {
        std::vector<std::unique_ptr<SimScale>> scales;
        std::string list;
        for (int i = 0; i < count; ++i) {
            scales.emplace_back(new SimScale);
            SimScale& s = *scales.back();
            s.SetScaleId(i + 1);
            s.SetKeepFrames(false);
            const std::string address = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
            if (!s.ListenTcp(0, address.c_str()) || !s.Start()) {
                std::fprintf(stderr, "the simulated scale on %s did not start\n", address.c_str());
                return 1;
            }
            if (i > 0)
                list += address + "," + std::to_string(s.Port()) + " " + std::to_string(i + 1) + "\r\n";
        }
        dir.Write("BROAD.DAT", list);
        const std::vector<std::string> load = LoadArgs("127.0.1.1", scales[0]->Port(), lines);
        std::vector<Usage> taken[2];
        bool whole[2] = {true, true};
        for (int r = 0; r < runs; ++r) {
            for (int trace = 0; trace < 2; ++trace) {
                std::remove(dir.File("LogBuffer.txt").c_str());
                if (trace)
                    dir.Write("LogBuffer.txt", "");
                for (auto& s : scales)
                    s->ClearFrames();
                taken[trace].push_back(Run(load, dir.Path(), 0, {kDefaultSoftFiles, true}));
                whole[trace] = Settle(scales) && taken[trace].back().code == 0 && whole[trace];
            }
        }
        std::remove(dir.File("LogBuffer.txt").c_str());
        for (auto& s : scales)
            s->Stop();
        const Usage off = Median(taken[0]), on = Median(taken[1]);
        for (int trace = 0; trace < 2; ++trace) {
            const Usage& m = trace ? on : off;
            char ratio[16] = "";
            if (trace && off.wall > 0)
                std::snprintf(ratio, sizeof ratio, "%.2fx", on.wall / off.wall);
            std::printf("| %6d | %5s | %7.3f s | %7.3f s | %6.1f MB | %7.1f MB | %8s | %8s |\n", count,
                        trace ? "on" : "off", m.wall, m.cpu, m.rssKb / 1024.0, m.vmPeakKb / 1024.0,
                        whole[trace] ? "yes" : "no", ratio);
            if (!whole[trace]) {
                std::fprintf(stderr, "%d scales, trace %s: a run failed (exit code %d) or a scale missed data\n",
                             count, trace ? "on" : "off", m.code);
                result = 1;
            }
        }
    }
    return result;
}

// The system calls that a run makes, counted by strace -c -f (0 where
// strace cannot be run); the count goes to a file in the folder.
long SystemCalls(const std::vector<std::string>& args, TempDir& dir) {
    std::vector<std::string> traced = {"strace", "-f", "-c", "-o", dir.File("strace.txt")};
    traced.insert(traced.end(), args.begin(), args.end());
    if (Run(traced, dir.Path()).code != 0)
        return 0;
    const std::string counts = dir.Read("strace.txt");
    const size_t total = counts.rfind(" total");
    if (total == std::string::npos)
        return 0;
    const size_t line = counts.rfind('\n', total);
    long seconds = 0, calls = 0;
    double share = 0, secs = 0;
    if (std::sscanf(counts.c_str() + line + 1, "%lf %lf %ld %ld", &share, &secs, &seconds, &calls) != 4)
        return 0;
    return calls;
}

// An unload of BLOCKS reply blocks into a file (the scale answers the query
// for its whole range with all of them), against the floor: the
// recorded exchanges of the same unload replayed, each block's data written
// to a file by one write of its own.
int Unload(int blocks, int runs) {
    TempDir dir;
    SimScale sim;
    sim.SetScaleId(1);
    sim.SetKeepFrames(false);
    std::vector<std::string> replies;
    for (int i = 0; i < blocks; ++i) {
        char block[64];
        std::snprintf(block, sizeof block, "%06d PRODUTO %04d %08d", i + 1, i % 10000, 100 + 37 * i);
        replies.push_back(block);
    }
    sim.SetReply('D', replies);
    if (!sim.ListenTcp(0, "127.0.0.1") || !sim.Start()) {
        std::fprintf(stderr, "the simulated scale did not start\n");
        return 1;
    }
    const std::vector<std::string> unload = {std::string(SCALE_BIN_DIR) + "/descarga",
                                             "127.0.0.1," + std::to_string(sim.Port()), "1", "out.txt", "0",
                                             "3999", "D"};
    sim.SetRecording(true);
    Usage first = Run(unload, dir.Path());
    sim.SetRecording(false);
    const std::string recording = dir.Path() + "/unload.rec";
    if (first.code != 0 || !WriteRecording(recording, sim.Exchanges())) {
        std::fprintf(stderr, "the recorded run failed (exit code %d)\n", first.code);
        return 1;
    }
    const std::string written = dir.Read("out.txt");
    const std::vector<std::string> floor = {FLOOR_HOST_BIN, "--write", "floor.txt", recording, "127.0.0.1",
                                            std::to_string(sim.Port())};
    std::vector<Usage> program, host;
    bool same = true;
    for (int i = 0; i < runs; ++i) {
        program.push_back(Run(unload, dir.Path()));
        host.push_back(Run(floor, dir.Path()));
        same = same && dir.Read("out.txt") == written && dir.Read("floor.txt") == written;
    }
    const long programCalls = SystemCalls(unload, dir), floorCalls = SystemCalls(floor, dir);
    sim.Stop();
    const Usage p = Median(program), f = Median(host);
    std::printf("unload of %d reply blocks over TCP loopback into a file of %zu bytes, against the floor\n", blocks,
                written.size());
    std::printf("median of %d runs each, in turn; system calls counted by strace -c -f in one run more\n\n", runs);
    std::printf("| %-13s | %9s | %9s | %9s | %15s |\n", "", "wall", "CPU", "peak RSS", "calls per block");
    std::printf("|---------------|-----------|-----------|-----------|-----------------|\n");
    std::printf("| %-13s | %7.3f s | %7.3f s | %6.1f MB | %15.1f |\n", "descarga", p.wall, p.cpu, p.rssKb / 1024.0,
                static_cast<double>(programCalls) / blocks);
    std::printf("| %-13s | %7.3f s | %7.3f s | %6.1f MB | %15.1f |\n", "floor", f.wall, f.cpu, f.rssKb / 1024.0,
                static_cast<double>(floorCalls) / blocks);
    std::printf("| %-13s | %8.1fx | %8.1fx | %8.1fx | %14.1fx |\n", "ratio", f.wall > 0 ? p.wall / f.wall : 0,
                f.cpu > 0 ? p.cpu / f.cpu : 0, f.rssKb > 0 ? static_cast<double>(p.rssKb) / f.rssKb : 0,
                floorCalls > 0 ? static_cast<double>(programCalls) / floorCalls : 0);
    std::printf("\nexit codes: descarga %d, floor %d; both files as the first run's: %s\n", p.code, f.code,
                same ? "yes" : "no");
    return p.code != 0 || f.code != 0 || !same ? 1 : 0;
}

int Silent(int seconds) {
    TempDir dir;
    dir.Write("plu.txt", IndexFile(10));
    SimScale sim;
    sim.SetScaleId(1);
    SimFaults quiet;
    quiet.silentAll = true;
    sim.SetFaults(quiet);
    if (!sim.ListenTcp(0, "127.0.0.1") || !sim.Start()) {
        std::fprintf(stderr, "the simulated scale did not start\n");
        return 1;
    }
    Usage u = Run(LoadArgs("127.0.0.1", sim.Port(), 10), dir.Path(), seconds);
    size_t frames = sim.FrameCount();
    sim.Stop();
    std::printf("index_fanout against a scale that never answers, stopped after %.1f s\n", u.wall);
    std::printf("frames sent (tries): %zu\n", frames);
    std::printf("CPU time: %.3f s = %.2f %% of one core\n", u.cpu, u.wall > 0 ? 100.0 * u.cpu / u.wall : 0);
    return frames > 0 ? 0 : 1;
}

// ---- The broadcast list -------------------------------------------------------

// A loopback port that nothing listens on: a scale there refuses the
// connection at once.
uint16_t ClosedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// A list of that many scales (identifiers 1 on) on 1000 loopback addresses,
// so that entries share addresses as the scales behind one converter do;
// every tenth entry names another port, which the first entry of its address
// overrides in a load.
std::string BroadcastList(int entries, uint16_t port) {
    std::string list;
    list.reserve(static_cast<size_t>(entries) * 28);
    for (int i = 0; i < entries; ++i) {
        const int k = i % 1000;
        char line[64];
        std::snprintf(line, sizeof line, "127.0.%d.%d,%u %d\r\n", k / 250, k % 250 + 1,
                      static_cast<unsigned>(i % 10 == 9 ? port + 1 : port), i + 1);
        list += line;
    }
    return list;
}

size_t CountLines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

struct ListRun {
    Usage median;
    bool overLimit = false;
    bool ok = true;
};

// Runs the program R times, each on a fresh copy of the list; a run over
// the limit ends the series.
ListRun TimeOnList(const std::vector<std::string>& args, TempDir& dir, const std::string& list, int runs,
                   double limit, const std::function<bool(const Usage&)>& check) {
    ListRun out;
    std::vector<Usage> taken;
    for (int r = 0; r < runs; ++r) {
        dir.Write("BROAD.DAT", list);
        std::remove(dir.File("RUVIZ.DAT").c_str());
        Usage u = Run(args, dir.Path(), limit);
        if (u.wall >= limit) {
            out.overLimit = true;
            return out;
        }
        out.ok = out.ok && check(u);
        taken.push_back(u);
    }
    out.median = Median(taken);
    return out;
}

// One row of the table, and from the row before of the same program: the
// growth of the wall time against that of N, and the peak RSS that each
// further entry added.
void PrintListRow(const char* name, int entries, const ListRun& r, double limit, int lastEntries,
                  const ListRun* last) {
    if (r.overLimit) {
        std::printf("| %-12s | %7d | over %3.0f s |           |           |           |           |\n", name, entries,
                    limit);
        return;
    }
    char growth[32] = "", perEntry[32] = "";
    if (last && !last->overLimit && last->median.wall > 0 && entries > lastEntries) {
        std::snprintf(growth, sizeof growth, "%.1fx/%.0fx", r.median.wall / last->median.wall,
                      static_cast<double>(entries) / lastEntries);
        std::snprintf(perEntry, sizeof perEntry, "%.0f B",
                      1024.0 * static_cast<double>(r.median.rssKb - last->median.rssKb) / (entries - lastEntries));
    }
    std::printf("| %-12s | %7d | %8.3f s | %7.3f s | %6.1f MB | %9s | %9s |\n", name, entries, r.median.wall,
                r.median.cpu, r.median.rssKb / 1024.0, perEntry, growth);
}

int ListBench(const std::vector<int>& sizes, int queueEntries, int runs, double limit) {
    TempDir dir;
    const uint16_t port = ClosedPort();
    if (port == 0) {
        std::fprintf(stderr, "no free loopback port\n");
        return 1;
    }
    const std::string bin = SCALE_BIN_DIR;
    const std::string scale = "127.0.0.1," + std::to_string(port);
    std::printf("broadcast lists of N scales on 1000 loopback addresses, median of %d runs, a run stopped after %.0f s\n",
                runs, limit);
    std::printf("fanout_enter adds scale N+1, fanout_leave removes scale N/2+1; index_fanout builds its queue\n"
                "from the list and runs it against scales that refuse the connection. From the row before:\n"
                "per entry, the peak RSS that each further entry took; growth, of the wall time / of N\n\n");
    std::printf("| %-12s | %7s | %10s | %9s | %9s | %9s | %9s |\n", "program", "N", "wall", "CPU", "peak RSS",
                "per entry", "growth");
    std::printf("|--------------|---------|------------|-----------|-----------|-----------|-----------|\n");
    int result = 0;
    struct Program {
        const char* name;
        int delta;  // lines in the list afterwards, against N
        ListRun last;
        int lastEntries = 0;
        bool over = false;
    } programs[] = {{"fanout_enter", 1, {}}, {"fanout_leave", -1, {}}};
    for (Program& p : programs) {
        for (int n : sizes) {
            if (p.over) {
                std::printf("| %-12s | %7d | not run    |           |           |           |           |\n", p.name, n);
                continue;
            }
            const std::string id = std::to_string(p.delta > 0 ? n + 1 : n / 2 + 1);
            const size_t lines = static_cast<size_t>(n + p.delta);
            ListRun r = TimeOnList({bin + "/" + p.name, scale, id}, dir, BroadcastList(n, port), runs, limit,
                                   [&](const Usage& u) { return u.code == 0 && CountLines(dir.Read("BROAD.DAT")) == lines; });
            PrintListRow(p.name, n, r, limit, p.lastEntries, p.lastEntries ? &p.last : nullptr);
            if (!r.ok) {
                std::fprintf(stderr, "%s on %d entries: a run failed or wrote a wrong list\n", p.name, n);
                result = 1;
            }
            p.over = r.overLimit;
            p.last = r;
            p.lastEntries = n;
        }
    }
    if (queueEntries > 0) {
        // The load's queue holds an 'E', an ENQ and an 'M' for every scale;
        // the first 'E' fails, and every 'M' is tried.
        dir.Write("plu.txt", IndexFile(10));
        ListRun r = TimeOnList(LoadArgs("127.0.0.1", port, 10), dir, BroadcastList(queueEntries, port), runs, limit,
                               [&](const Usage& u) {
                                   return u.code != 0 && CountLines(dir.Read("RUVIZ.DAT")) > size_t(queueEntries) * 2;
                               });
        PrintListRow("index_fanout", queueEntries, r, limit, 0, nullptr);
        if (!r.ok) {
            std::fprintf(stderr, "index_fanout on %d entries: the queue did not run to its end\n", queueEntries);
            result = 1;
        }
    }
    return result;
}

int Usage_() {
    std::fprintf(stderr,
                 "usage: bench_index_fanout [load] [LINES (1 to 4000)] [DELAY_MS] [--runs R]\n"
                 "       bench_index_fanout broadcast [LINES] [--runs R]\n"
                 "       bench_index_fanout silent [SECONDS]\n"
                 "       bench_index_fanout scales [N ...] [--lines L] [--runs R]\n"
                 "       bench_index_fanout unload [BLOCKS] [--runs R]\n"
                 "       bench_index_fanout list [N ...] [--queue N] [--limit SECONDS] [--runs R]\n");
    return 2;
}

}  // namespace

// The machine's load while the benchmark runs: other work on it shows in
// every figure.
void PrintLoad() {
    double one = 0, five = 0;
    FILE* in = std::fopen("/proc/loadavg", "r");
    if (in && std::fscanf(in, "%lf %lf", &one, &five) == 2)
        std::printf("\nload average at the end: %.1f (1 min), %.1f (5 min), on %ld cores\n", one, five,
                    sysconf(_SC_NPROCESSORS_ONLN));
    if (in)
        std::fclose(in);
}

int main(int argc, char** argv) {
    std::vector<std::string> args;
    int runs = 5;
    int queueEntries = 10000;
    int scaleLines = 4000;
    double limit = 60;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--lines") == 0 && i + 1 < argc)
            scaleLines = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--queue") == 0 && i + 1 < argc)
            queueEntries = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc)
            limit = std::atof(argv[++i]);
        else
            args.push_back(argv[i]);
    }
    std::string mode = "load";
    if (!args.empty() &&
        (args[0] == "load" || args[0] == "broadcast" || args[0] == "silent" || args[0] == "list" ||
         args[0] == "scales" || args[0] == "unload")) {
        mode = args[0];
        args.erase(args.begin());
    }
    if (runs < 1)
        return Usage_();
    if (mode == "list") {
        std::vector<int> sizes;
        for (const std::string& a : args)
            sizes.push_back(std::atoi(a.c_str()));
        if (sizes.empty())
            sizes = {1000, 10000, 100000};
        if (queueEntries < 0 || limit <= 0 || std::any_of(sizes.begin(), sizes.end(), [](int n) { return n < 2; }))
            return Usage_();
        const int result = ListBench(sizes, queueEntries, runs, limit);
        PrintLoad();
        return result;
    }
    if (mode == "scales") {
        std::vector<int> counts;
        for (const std::string& a : args)
            counts.push_back(std::atoi(a.c_str()));
        if (counts.empty())
            counts = {256, 1000};
        if (scaleLines < 1 || scaleLines > 4000 ||
            std::any_of(counts.begin(), counts.end(), [](int n) { return n < 1 || n > 60000; }))
            return Usage_();
        const int result = ManyScales(counts, scaleLines, runs);
        PrintLoad();
        return result;
    }
    if (mode == "unload") {
        const int blocks = args.size() > 0 ? std::atoi(args[0].c_str()) : 10000;
        if (blocks < 1 || blocks > 999999)
            return Usage_();
        const int result = Unload(blocks, runs);
        PrintLoad();
        return result;
    }
    if (mode == "silent") {
        int seconds = args.size() > 0 ? std::atoi(args[0].c_str()) : 5;
        return seconds < 1 ? Usage_() : Silent(seconds);
    }
    int lines = args.size() > 0 ? std::atoi(args[0].c_str()) : 4000;
    int delay = args.size() > 1 ? std::atoi(args[1].c_str()) : 0;
    if (lines < 1 || lines > 4000 || delay < 0)
        return Usage_();
    const int result = mode == "broadcast" ? Broadcast(lines, runs) : Load(lines, delay, runs);
    PrintLoad();
    return result;
}
