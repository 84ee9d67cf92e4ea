#!/usr/bin/env bash
# A full check of a configuration of realistic size (50 registry entries, 10
# controls) in-process under Wine, against a bare loop of the same registry
# reads, in a throwaway 32-bit prefix.
#   bench/run-engine.sh [ROUNDS]      (after scripts/test.sh or a windows build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-50}
build=$root/build/windows
cmake --build "$build" --target engine_bench >/dev/null
state=$build/bench-engine
mkdir -p "$state"
trap '"$root/scripts/wine-test-env.sh" cleanup "$state" 32 >/dev/null 2>&1 || true' EXIT
"$root/scripts/wine-test-env.sh" setup "$state" 32 >/dev/null
SELVARINE_WINE_ARCH=32 "$root/scripts/wine-run" "$state" "$build/bin/engine_bench.exe" "$rounds"
