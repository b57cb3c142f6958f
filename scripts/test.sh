#!/usr/bin/env bash
# Builds the suite and runs every test: a plain build, then the same suite
# under AddressSanitizer+UBSan and under ThreadSanitizer. The build tools and
# GoogleTest are installed first where they are missing. SCALE_JOBS sets the
# number of build and test jobs (every core by default); SCALE_TEST_MODES the
# builds to run ("plain address thread" by default).
#
# A build whose set-up, compilation or tests fail does not stop the others:
# each build is run, the ones that failed are named at the end, and the exit
# code is then 1. After each build's tests, the tests that were skipped are
# listed with their reasons (scripts/skipped.sh).
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/packages.sh --tests || exit 1
jobs=${SCALE_JOBS:-$(nproc 2>/dev/null || echo 4)}

# Runs one build: set-up, compilation, tests. On a failure it says which step
# of which build failed and returns 1.
run() {
    local name=$1 dir=$2 sanitize=$3
    echo "== $name build ($dir)"
    if ! cmake -S . -B "$dir" -DBUILD_TESTING=ON -DSCALE_SANITIZE="$sanitize" >/dev/null; then
        echo "== $name build ($dir): set-up failed" >&2
        return 1
    fi
    if ! cmake --build "$dir" -j "$jobs"; then
        echo "== $name build ($dir): compilation failed" >&2
        return 1
    fi
    local tests=0
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure || tests=$?
    # ctest tells only that a test was skipped: its reason is in the log.
    scripts/skipped.sh "$dir"
    if [ "$tests" -ne 0 ]; then
        echo "== $name build ($dir): tests failed" >&2
        return 1
    fi
    echo "== $name build ($dir): every test passed"
}

modes=${SCALE_TEST_MODES:-"plain address thread"}
failed=()
for mode in $modes; do
    case $mode in
    plain) run plain build "" ;;
    address) ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run address build-asan address ;;
    thread) TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run thread build-tsan thread ;;
    *) echo "== unknown build '$mode' (plain, address or thread)" >&2; false ;;
    esac || failed+=("$mode")
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "== failed: ${failed[*]} (of: $modes)" >&2
    exit 1
fi
echo "== passed: $modes"
