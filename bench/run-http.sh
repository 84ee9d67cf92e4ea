#!/usr/bin/env bash
# Download throughput over loopback from the local test server, in one run:
# the agent's WinHTTP path against a bare WinHTTP loop with the same 256 KiB
# file writes (Wine's WinHTTP sets the pace of both), and the curl path against
# a bare loop over the same libcurl in the same process with the same 256 KiB
# receive and file buffers (the native curl command line is printed too: it
# measures the host's sockets, not Wine's). The pairs take turns, the first
# alternating from round to round; the per-round ratios are the figures.
#   bench/run-http.sh [MEGABYTES] [ROUNDS]      (after scripts/test.sh or a windows build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
megabytes=${1:-64}
rounds=${2:-5}
bytes=$((megabytes * 1000000))
build=$root/build/windows
[ -x "$build/bin/http_bench.exe" ] || cmake --build "$build" --target http_bench >/dev/null
state=$build/bench
mkdir -p "$state"
trap '"$root/tools/TestServer/test-server.sh" stop "$state/server" >/dev/null 2>&1 || true
      "$root/scripts/wine-test-env.sh" cleanup "$state" 32 >/dev/null 2>&1 || true' EXIT
"$root/scripts/wine-test-env.sh" setup "$state" 32 >/dev/null
"$root/tools/TestServer/test-server.sh" start "$state/server" >/dev/null
port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"][0])' "$state/server/ports.json")
path=/bench/$bytes.bin

results=$(SELVARINE_WINE_ARCH=32 "$root/scripts/wine-run" "$state" "$build/bin/http_bench.exe" \
  127.0.0.1 "$port" "$path" "$bytes" "$rounds" | tr -d '\r')
echo "$results"

# The curl command line: median of the same number of rounds.
cli=$(for _ in $(seq 1 "$rounds"); do
  curl -s -o /dev/null -w '%{speed_download}\n' "http://127.0.0.1:$port$path"
done | sort -n | awk -v b="$bytes" '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1e6 }')
echo "curl_command_line $cli"

echo "$results" | grep -E '^[A-Za-z_]+ [0-9.]+$' | awk -v cli="$cli" '
  { speed[$1] = $2 }
  END {
    printf "ratio agent_GetHttpFile / bare_winhttp = %.2f (of the medians; the goal, at least 0.95, is on the median of the rounds above)\n", speed["agent_GetHttpFile"] / speed["bare_winhttp"]
    printf "ratio httpGetFileCurl / bare_libcurl = %.2f (medians)\n", speed["httpGetFileCurl"] / speed["bare_libcurl"]
    printf "ratio httpGetFileCurl / curl_command_line = %.2f\n", speed["httpGetFileCurl"] / cli
  }'
