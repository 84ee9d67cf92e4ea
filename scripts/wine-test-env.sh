#!/usr/bin/env bash
# Makes and removes the Wine environment of one test run (ctest fixtures call it):
#   wine-test-env.sh setup STATE_DIR KIND      a fresh prefix and its persistent wineserver
#   wine-test-env.sh cleanup STATE_DIR KIND    ends that wineserver and removes the prefix
# KIND is 32 or 64 (bits), optionally with the Windows version the prefix
# reports, as in 32-win10.
#   wine-test-env.sh display-start STATE_DIR   an Xvfb display for windows and dialogs
#   wine-test-env.sh display-stop STATE_DIR
# Never touches the user's own prefix, and ends only the wineserver it started.
set -euo pipefail
action=$1
state=$2
kind=${3:-32}
arch=${kind%%-*}
version=
case "$kind" in *-*) version=${kind#*-} ;; esac
mkdir -p "$state"

state=$(cd "$state" && pwd)
prefix=$state/prefix$kind

# Runs a command whose processes may outlive this script with no pipe of the
# caller open (ctest waits until every copy of a test's pipes is closed).
detached() {
  (
    for fd in $(ls /proc/$BASHPID/fd); do
      [ "$fd" -gt 2 ] && eval "exec $fd>&-" 2>/dev/null
    done
    exec "$@" </dev/null >/dev/null 2>&1
  )
}

case "$action" in
  setup)
    if [ -d "$prefix" ]; then
      WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
      rm -rf "$prefix"
    fi
    start=$(date +%s)
    # No display while the prefix is made: nothing may stop to ask a question.
    detached env -u DISPLAY WINEARCH="win$arch" WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=" \
      wineboot --init
    WINEPREFIX=$prefix wineserver -w
    if [ -n "$version" ]; then
      detached env -u DISPLAY WINEARCH="win$arch" WINEPREFIX="$prefix" WINEDEBUG=-all winecfg -v "$version"
      WINEPREFIX=$prefix wineserver -w
    fi
    # One server for the whole run: programs then start in a few hundredths of a second.
    detached env WINEPREFIX="$prefix" wineserver -p
    # Wine's own system processes (services and devices) start now, detached:
    # started by a test they would inherit its output and keep ctest waiting.
    # With the run's display: a desktop process started without one would make
    # every later window of the run fail.
    display=
    [ -f "$state/display" ] && display=$(cat "$state/display")
    detached env DISPLAY="$display" WINEARCH="win$arch" WINEPREFIX="$prefix" WINEDEBUG=-all wine cmd.exe /c exit
    touch "$prefix/.ready"
    echo "Wine prefix ($kind) ready in $(( $(date +%s) - start )) s: $prefix"
    ;;
  cleanup)
    if [ -d "$prefix" ]; then
      WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
      rm -rf "$prefix"
    fi
    ;;
  display-start)
    if [ -f "$state/xvfb.pid" ] && kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null; then
      exit 0
    fi
    rm -f "$state/display" "$state/xvfb.pid" "$state/xvfb.num"
    detached sh -c 'Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$1/xvfb.num" &
                    echo $! >"$1/xvfb.pid"' sh "$state"
    for _ in $(seq 1 100); do
      [ -s "$state/xvfb.num" ] && break
      sleep 0.1
    done
    [ -s "$state/xvfb.num" ] || { echo "Xvfb did not start" >&2; exit 1; }
    echo ":$(tr -d '\n' <"$state/xvfb.num")" >"$state/display"
    echo "Xvfb on $(cat "$state/display")"
    ;;
  display-stop)
    if [ -f "$state/xvfb.pid" ]; then
      kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
      rm -f "$state/xvfb.pid" "$state/display" "$state/xvfb.num"
    fi
    ;;
  *)
    echo "usage: $0 setup|cleanup|display-start|display-stop STATE_DIR [32|64]" >&2
    exit 2
    ;;
esac
