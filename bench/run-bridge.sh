#!/usr/bin/env bash
# A callc round trip through the browser host under Wine, in one run: on a
# kept-alive connection, on a fresh connection, and a bare loopback echo of
# the same bytes.
#   bench/run-bridge.sh [CALLS]      (after a windows build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
calls=${1:-200}
build=$root/build/windows
[ -x "$build/bin/bridge_bench.exe" ] || cmake --build "$build" --target bridge_bench >/dev/null
state=$build/bench-bridge
mkdir -p "$state"
trap '"$root/scripts/wine-test-env.sh" cleanup "$state" 32 >/dev/null 2>&1 || true' EXIT
"$root/scripts/wine-test-env.sh" setup "$state" 32 >/dev/null
SELVARINE_WINE_ARCH=32 "$root/scripts/wine-run" "$state" "$build/bin/bridge_bench.exe" "$calls"
