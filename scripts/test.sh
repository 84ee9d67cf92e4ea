#!/usr/bin/env bash
# Sets everything up and runs every test: the portable core natively (with
# sanitizers), then the Windows build under Wine. Fails when any test fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/bootstrap.sh

status=0
for preset in native windows; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$(nproc)"
  echo "=== $preset: tests"
  ctest --preset "$preset" -j"$(nproc)" || status=1
done
exit "$status"
