#!/usr/bin/env bash
# The hosts check of 10 bank names over generated hosts files of several sizes
# and two shapes, against one memchr line count of the same bytes (the floor):
# natively (the portable scanner, g++ -O2, no sanitizers), with the
# instructions of each side counted by callgrind where valgrind is installed
# (a figure that load on the machine does not move), the earlier std::regex
# form once at 200,000 lines, and under Wine in a throwaway 32-bit prefix
# (also the whole checker, reading the prefix's hosts file, beside a bare read).
#   bench/run-hosts.sh [ROUNDS [list|mixed|both [LINES ...]]]   (after scripts/test.sh or a windows build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-21}
shift || true
native=$root/build/bench-native
mkdir -p "$native"
g++ -std=c++17 -O2 -I"$root" "$root/bench/HostsCheckBench.cpp" "$root/engine/HostsText.cpp" -pthread \
  -o "$native/hosts_bench"
echo "=== natively (the portable scanner); load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$native/hosts_bench" "$rounds" "$@"
"$native/hosts_bench" 1 mixed 200000 regex | grep 'earlier regex'

if command -v valgrind >/dev/null; then
  echo "=== natively, instructions (callgrind): one run of each side"
  shapes=${1:-both}
  [ "$shapes" = both ] && shapes="list mixed"
  sizes="${*:2}"
  [ -n "$sizes" ] || sizes="2000 20000 200000 2000000"
  out=$(mktemp -d)
  printf '%-6s %9s %14s %14s %8s\n' shape lines memchr_Ir scanner_Ir ratio
  for shape in $shapes; do
    for lines in $sizes; do
      valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect='*floor_run*' \
        --toggle-collect='*scanner_run*' "$native/hosts_bench" count "$shape" "$lines" >/dev/null 2>&1
      callgrind_annotate --inclusive=yes "$out/cg" | awk -v shape="$shape" -v lines="$lines" '
        /floor_run/ && !f { gsub(",", "", $1); f = $1 }
        /scanner_run/ && !s { gsub(",", "", $1); s = $1 }
        END { printf "%-6s %9d %14d %14d %8.2f\n", shape, lines, f, s, s / f }'
    done
  done
  rm -rf "$out"
fi

. "$root/bench/wine-bench.sh"
echo "=== under Wine (the scanner and the whole checker, i686); load: $(cut -d' ' -f1-3 /proc/loadavg)"
run_under_wine hosts_bench "$rounds" "$@"
