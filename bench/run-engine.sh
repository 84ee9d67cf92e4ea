#!/usr/bin/env bash
# A full check of a configuration of realistic size (50 registry entries, 10
# controls) in-process under Wine, against bare loops of the same registry
# reads and file-version reads, in a throwaway 32-bit prefix: the engine's own
# overhead (the group ratio) and its cost per entry.
#   bench/run-engine.sh [ROUNDS]      (after scripts/test.sh or a windows build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-50}
. "$root/bench/wine-bench.sh"
run_under_wine engine_bench "$rounds"
