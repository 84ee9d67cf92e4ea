#!/usr/bin/env bash
# Sets everything up and runs every test: the portable core natively (with
# sanitizers), the Windows build under Wine, and a short bounded run of each
# fuzz target. Fails when any test fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/bootstrap.sh

status=0
for preset in native windows fuzz; do
  echo "=== $preset: configure and build"
  # The product's rule: only CFCA's own certificates reach a store (the demo
  # turns the stand-ins on in the same build folder).
  # The Windows build signs with the test publisher kept in the dependency cache.
  signing=()
  [ "$preset" = windows ] && signing=(-DSELVARINE_TEST_SIGNING=ON)
  cmake --preset "$preset" -DSELVARINE_CFCA_STAND_INS=OFF "${signing[@]}" >/dev/null
  cmake --build --preset "$preset" -j"$(nproc)"
  echo "=== $preset: tests"
  ctest --preset "$preset" -j"$(nproc)" || status=1
done
exit "$status"
