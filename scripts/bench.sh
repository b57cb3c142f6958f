#!/usr/bin/env bash
# Benchmark (not a test): index_fanout loads 4000 index lines over TCP
# loopback into the simulated scale, which answers at once, and the run's
# wall time, CPU time and bytes sent are printed.
#   scripts/bench.sh [LINES] [ANSWER_DELAY_MS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/packages.sh
if [ -f build/CMakeCache.txt ]; then
    cmake -S . -B build >/dev/null
else
    cmake -S . -B build -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build build -j "$(nproc 2>/dev/null || echo 4)" --target bench_index_fanout >/dev/null
exec build/tests/bench_index_fanout "${1:-4000}" "${2:-0}"
