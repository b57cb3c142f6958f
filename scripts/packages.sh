#!/usr/bin/env bash
# Installs the Debian packages that the build needs, where they are missing:
# cmake, make and g++ always, and GoogleTest (libgtest-dev) with --tests.
#   scripts/packages.sh [--tests]
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
command -v g++ >/dev/null || need+=(g++)
if [ "${1:-}" = --tests ]; then
    [ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
fi
[ ${#need[@]} -eq 0 ] && exit 0
echo "installing ${need[*]}" >&2
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${need[@]}"
