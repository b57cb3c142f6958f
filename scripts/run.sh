#!/usr/bin/env bash
# Builds the suite and runs its main job: index_fanout loads the sample index
# file (samples/plu_index.txt, lines 0 to 11) into the simulated scale 1 on
# platform E over TCP loopback, then the frames the scale received and the
# RUVIZ.DAT the run wrote are shown. The job runs in build/job/. The build
# tools are installed first where they are missing; the tests are not needed
# (a new build folder is set up without them; scripts/test.sh adds them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/packages.sh
if [ -f build/CMakeCache.txt ]; then
    cmake -S . -B build >/dev/null
else
    cmake -S . -B build -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build build -j "${SCALE_JOBS:-$(nproc 2>/dev/null || echo 4)}"

job=$root/build/job
mkdir -p "$job"
rm -f "$job/RUVIZ.DAT" "$job/BROAD.DAT" "$job/scale.log"
cp samples/plu_index.txt "$job/"

# The simulated scale listens on a free loopback port and logs every frame.
build/tests/simscale --id 1 tcp >"$job/scale.log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
port=
for _ in $(seq 300); do
    port=$(sed -n 's/^TCP \([0-9]*\).*/\1/p' "$job/scale.log")
    [ -n "$port" ] && break
    kill -0 "$sim" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "the simulated scale did not start" >&2
    exit 1
fi

status=0
(cd "$job" && "$root/build/bin/index_fanout" "127.0.0.1,$port" "1,E" plu_index.txt 0 11) || status=$?

echo "== frames the scale received and its answers (build/job/scale.log)"
sed -n '2,$p' "$job/scale.log"
echo "== build/job/RUVIZ.DAT"
tr -d '\r' <"$job/RUVIZ.DAT"
echo "== index_fanout exit code: $status"
exit "$status"
