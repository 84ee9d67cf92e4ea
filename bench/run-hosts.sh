#!/usr/bin/env bash
# The hosts check of 10 bank names over a generated 200,000-line hosts file,
# against one memchr line count of the same bytes (the floor) and the earlier
# std::regex form: natively (the portable scanner, g++ -O2, no sanitizers)
# and under Wine in a throwaway 32-bit prefix (the whole checker, reading the
# prefix's hosts file).
#   bench/run-hosts.sh [ROUNDS]      (after scripts/test.sh or a windows build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-41}
native=$root/build/bench-native
mkdir -p "$native"
g++ -std=c++17 -O2 -I"$root" "$root/bench/HostsCheckBench.cpp" "$root/engine/HostsText.cpp" -pthread \
  -o "$native/hosts_bench"
echo "=== natively (the portable scanner)"
"$native/hosts_bench" "$rounds"

. "$root/bench/wine-bench.sh"
echo "=== under Wine (the whole checker, i686)"
run_under_wine hosts_bench "$rounds"
