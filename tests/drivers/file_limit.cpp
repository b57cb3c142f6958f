// Runs a program whose files cannot grow beyond a size, as on a disk that is
// full at that size: a write that would go past it writes what fits and
// fails after that (EFBIG).
//   file_limit BYTES PROGRAM [ARGUMENTS...]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: file_limit BYTES PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = std::strtoull(argv[1], nullptr, 10);
    // Ignored, the signal stays ignored in the program: the write fails instead.
    std::signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        std::perror("setrlimit");
        return 2;
    }
    execv(argv[2], argv + 2);
    std::perror(argv[2]);
    return 2;
}
