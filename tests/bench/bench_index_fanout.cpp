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
//
// The exit code is 0 when every run ended with 0 and the scales took the
// whole load.
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SimScale.h"
#include "TempDir.h"
#include "protocol/ControlBytes.h"

namespace {

struct Usage {
    double wall = 0;
    double cpu = 0;
    long rssKb = 0;
    int code = -1;
};

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// Runs the program in the folder; with a limit above 0 it is killed after
// that many seconds.
Usage Run(const std::vector<std::string>& args, const std::string& dir, double limit = 0) {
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
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return u;
    int status = 0;
    struct rusage usage {};
    if (limit > 0) {
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= limit) {
                kill(pid, SIGKILL);
                break;
            }
            usleep(20000);
        }
    }
    if (wait4(pid, &status, 0, &usage) != pid && limit <= 0)
        return u;
    u.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    u.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    u.rssKb = usage.ru_maxrss;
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

int Usage_() {
    std::fprintf(stderr,
                 "usage: bench_index_fanout [load] [LINES (1 to 4000)] [DELAY_MS] [--runs R]\n"
                 "       bench_index_fanout broadcast [LINES] [--runs R]\n"
                 "       bench_index_fanout silent [SECONDS]\n");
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
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else
            args.push_back(argv[i]);
    }
    std::string mode = "load";
    if (!args.empty() && (args[0] == "load" || args[0] == "broadcast" || args[0] == "silent")) {
        mode = args[0];
        args.erase(args.begin());
    }
    if (runs < 1)
        return Usage_();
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
