#!/usr/bin/env bash
# Builds one fuzz target with libFuzzer, AddressSanitizer and UBSan (clang,
# in build-fuzz) and runs it for SECONDS (default 60) on a working copy of
# its corpus. New inputs stay in build-fuzz/corpus/TARGET; an input that
# breaks a property or crashes is written to build-fuzz/crashes/TARGET (add
# it to fuzz/corpus/TARGET with the mend, so that the tests replay it).
# Further arguments go to libFuzzer (e.g. -max_len=8192).
#
# usage: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || [ ! -d "fuzz/corpus/$1" ]; then
    echo "usage: $0 TARGET [SECONDS] [libFuzzer options...]" >&2
    echo "targets: $(cd fuzz/corpus && echo *)" >&2
    exit 2
fi
target=$1
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
build=${SCALE_FUZZ_BUILD:-build-fuzz}
mkdir -p "$build"
# Several targets may be started at once: one build at a time.
(
    flock 9
    cmake -S . -B "$build" -DSCALE_FUZZ=ON -DBUILD_TESTING=OFF \
        -DCMAKE_C_COMPILER="${CC:-clang}" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" >/dev/null
    cmake --build "$build" -j "${SCALE_JOBS:-3}" --target "$target"
) 9>"$build/.build.lock"
# Whole paths: the targets run in a temporary folder of their own.
work="$PWD/$build/corpus/$target"
crashes="$PWD/$build/crashes/$target"
mkdir -p "$work" "$crashes"
cp -n "fuzz/corpus/$target"/* "$work"/
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$build/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$@" "$work"
