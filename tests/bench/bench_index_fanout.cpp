// Benchmark of a large index load: index_fanout sends LINES index lines over
// TCP loopback to the simulated scale, which answers every frame at once (or
// DELAY_MS milliseconds after it). Prints the run's wall time, the CPU time
// that index_fanout used, and the bytes that the scale received.
//
//   bench_index_fanout [LINES] [DELAY_MS]
//
// LINES defaults to 4000, DELAY_MS to 0.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "SimScale.h"
#include "TempDir.h"

int main(int argc, char** argv) {
    int lines = argc > 1 ? std::atoi(argv[1]) : 4000;
    int delay = argc > 2 ? std::atoi(argv[2]) : 0;
    std::string program = std::string(SCALE_BIN_DIR) + "/index_fanout";
    if (lines < 1 || lines > 4000 || delay < 0) {
        std::fprintf(stderr, "usage: bench_index_fanout [LINES (1 to 4000)] [DELAY_MS]\n");
        return 2;
    }
    TempDir dir;
    std::string content;
    for (int i = 0; i < lines; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%06d*PRODUTO %04d*%08d*%03d*\n", i + 1, i, 100 + 37 * i, i % 1000);
        content += line;
    }
    dir.Write("plu.txt", content);

    SimScale sim;
    sim.SetScaleId(1);
    SimFaults answers;
    answers.replyDelayMs = static_cast<uint32_t>(delay);
    sim.SetFaults(answers);
    if (!sim.ListenTcp() || !sim.Start()) {
        std::fprintf(stderr, "the simulated scale did not start\n");
        return 1;
    }
    std::string link = "127.0.0.1," + std::to_string(sim.Port());
    std::string last = std::to_string(lines - 1);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.Path().c_str()) != 0)
            _exit(127);
        execl(program.c_str(), program.c_str(), link.c_str(), "1,E", "plu.txt", "0", last.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        std::fprintf(stderr, "index_fanout did not run\n");
        return 1;
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double user = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
    double system = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    uint32_t in = 0, out = 0;
    sim.Counts(in, out);
    size_t dataFrames = 0;
    for (const SimFrame& f : sim.Frames())
        dataFrames += f.lead == 0x02;
    sim.Stop();

    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("index lines:      %d (%zu bytes in the file)\n", lines, content.size());
    std::printf("answer delay:     %d ms\n", delay);
    std::printf("exit code:        %d\n", code);
    std::printf("data frames:      %zu\n", dataFrames);
    std::printf("bytes sent:       %u (answers received: %u)\n", in, out);
    std::printf("wall time:        %.3f s\n", wall);
    std::printf("CPU time:         %.3f s (user %.3f, system %.3f)\n", user + system, user, system);
    std::printf("CPU / wall:       %.1f %%\n", wall > 0 ? 100.0 * (user + system) / wall : 0.0);
    std::printf("wall per frame:   %.3f ms\n", sim.FrameCount() ? 1000.0 * wall / sim.FrameCount() : 0.0);
    return code;
}
