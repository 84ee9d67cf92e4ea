#!/usr/bin/env bash
# A callc round trip through the browser host under Wine, in one run: on a
# kept-alive connection (a do-nothing command, and "get_lang" through the
# program's dispatcher), on a fresh connection, and a bare loopback echo of
# the same bytes.
#   bench/run-bridge.sh [CALLS]      (after a windows build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
calls=${1:-200}
. "$root/bench/wine-bench.sh"
run_under_wine bridge_bench "$calls"
