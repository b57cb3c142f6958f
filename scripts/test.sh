#!/usr/bin/env bash
# Builds the suite and runs every test: a plain build, then the same suite
# under AddressSanitizer+UBSan and under ThreadSanitizer. The build tools and
# GoogleTest are installed first where they are missing. SCALE_JOBS sets the
# number of build and test jobs (every core by default).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/packages.sh --tests
jobs=${SCALE_JOBS:-$(nproc 2>/dev/null || echo 4)}
run() {
    local dir=$1 sanitize=$2
    cmake -S . -B "$dir" -DBUILD_TESTING=ON -DSCALE_SANITIZE="$sanitize" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}
modes=${SCALE_TEST_MODES:-"plain address thread"}
for mode in $modes; do
    case $mode in
    plain) run build "" ;;
    address) ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run build-asan address ;;
    thread) TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run build-tsan thread ;;
    esac
done
