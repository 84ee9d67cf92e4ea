#!/usr/bin/env bash
# parse_config_text on a generated 2 MB configuration against raw pugixml in
# the same run: natively (g++ -O2, no sanitizers, the system's pugixml) and
# under Wine (the i686 build with the program's pugixml), in a throwaway
# 32-bit prefix.
#   bench/run-config.sh [ROUNDS]      (after scripts/test.sh or a windows build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-21}
native=$root/build/bench-native
mkdir -p "$native"
g++ -std=c++17 -O2 -I"$root" "$root/bench/ConfigParseBench.cpp" "$root/config/ConfigDocument.cpp" -lpugixml \
  -o "$native/config_bench"
echo "=== natively"
"$native/config_bench" "$rounds"

. "$root/bench/wine-bench.sh"
echo "=== under Wine (i686)"
run_under_wine config_bench "$rounds"
