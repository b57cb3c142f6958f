#!/usr/bin/env bash
# Benchmark (not a test) of an index load over TCP loopback into the
# simulated scale, which answers at once:
#   scripts/bench.sh [LINES] [DELAY_MS]  index_fanout against the floor (the
#                                        least a host can do: the recorded
#                                        frames of the same load sent to the
#                                        same scale, waiting for each answer);
#                                        wall, CPU, peak RSS and the ratios
#   scripts/bench.sh broadcast [LINES]   the load through a broadcast list to
#                                        1, 4 and 16 scales, each on its own
#                                        loopback address; the growth
#   scripts/bench.sh silent [SECONDS]    CPU use while a scale that never
#                                        answers makes the program wait
#   scripts/bench.sh scales [N ...]      the load through a broadcast list of
#                                        256 and 1000 scales, each on its own
#                                        loopback address, under a soft limit
#                                        of 1024 open files, the trace off and
#                                        on; peak virtual memory, whether
#                                        every scale took the load
#   scripts/bench.sh unload [BLOCKS]     descarga unloading 10000 blocks into
#                                        a file against the floor (the same
#                                        exchanges, one write per block);
#                                        system calls per block (strace)
#   scripts/bench.sh list [N ...]        fanout_enter and fanout_leave on
#                                        broadcast lists of N scales (1000,
#                                        10000, 100000), the queue of
#                                        index_fanout on 10000 (--queue N);
#                                        time, peak RSS and the growth
# Each figure is the median of 7 runs (BENCH_RUNS to change).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/packages.sh
if [ -f build/CMakeCache.txt ]; then
    cmake -S . -B build >/dev/null
else
    cmake -S . -B build -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build build -j "${SCALE_JOBS:-$(nproc 2>/dev/null || echo 4)}" --target bench_index_fanout >/dev/null
mode=load
case "${1:-}" in
broadcast | silent | load | list | scales | unload) mode=$1; shift ;;
esac
if [ "$mode" = silent ]; then
    exec build/tests/bench_index_fanout silent "${1:-5}"
fi
exec build/tests/bench_index_fanout "$mode" "$@" --runs "${BENCH_RUNS:-7}"
