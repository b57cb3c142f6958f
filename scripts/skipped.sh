#!/usr/bin/env bash
# Lists the tests that the last ctest run in a build folder skipped, each
# with the reason that it gave: ctest itself shows only "(Skipped)".
#
#   scripts/skipped.sh BUILD_DIR
#
# The reasons are read from the run's log, BUILD_DIR/Testing/Temporary/
# LastTest.log: a skipped GoogleTest case prints its reason between its
# "file:line: Skipped" line and its "[  SKIPPED ]" line, before the test's
# traces ("Google Test trace:" and the lines after it).
set -euo pipefail
log=${1:?usage: scripts/skipped.sh BUILD_DIR}/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
/^[0-9]+\/[0-9]+ Test: / { name = $3; grab = 0; next }
/^[^ ].*:[0-9]+: Skipped$/ { grab = 1; reason = ""; next }
grab && /^\[  SKIPPED \]/ {
    print "  " name ": " (reason == "" ? "(no reason given)" : reason)
    grab = 0
    next
}
# The scoped traces that GoogleTest prints after the reason are no part of it.
grab && /^Google Test trace:/ { grab = 2; next }
grab == 1 { reason = reason (reason == "" ? "" : " ") $0 }
' "$log" | sort | {
    lines=$(cat)
    if [ -n "$lines" ]; then
        echo "skipped ($(printf '%s\n' "$lines" | wc -l)), each with its reason:"
        printf '%s\n' "$lines"
    fi
}
