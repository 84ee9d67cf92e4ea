#!/usr/bin/env bash
# Makes and removes the Wine environment of one test run (ctest fixtures call it):
#   wine-test-env.sh setup STATE_DIR KIND [KEEPER]   a fresh prefix and its persistent wineserver
#   wine-test-env.sh cleanup STATE_DIR KIND          ends that wineserver and removes the prefix
# KIND is 32 or 64 (bits), optionally with the Windows version the prefix
# reports, as in 32-win10. KEEPER is the build's DesktopKeeper.exe: with it
# the prefix's desktop runs on the run's display from setup to cleanup.
#   wine-test-env.sh display-start STATE_DIR [COUNT] COUNT Xvfb displays (1 if not given)
#   wine-test-env.sh display-stop STATE_DIR          all of them
# Display 0, STATE_DIR/display, is the run's display: the prefixes' desktops
# and every program that is given no other use it. Displays 1 to COUNT-1
# (STATE_DIR/slot<n>/display) are for tests that show windows, one test on
# each at a time (scripts/wine-run picks the one ctest gave the test).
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

# An Xvfb in folder $1: $1/display holds its name, $1/xvfb.pid its process.
start_display() {
  local dir=$1
  mkdir -p "$dir"
  if [ -f "$dir/xvfb.pid" ] && kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null; then
    return 0
  fi
  rm -f "$dir/display" "$dir/xvfb.pid" "$dir/xvfb.num"
  detached sh -c 'Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$1/xvfb.num" &
                  echo $! >"$1/xvfb.pid"' sh "$dir"
  for _ in $(seq 1 100); do
    [ -s "$dir/xvfb.num" ] && break
    sleep 0.1
  done
  [ -s "$dir/xvfb.num" ] || { echo "Xvfb did not start" >&2; return 1; }
  echo ":$(tr -d '\n' <"$dir/xvfb.num")" >"$dir/display"
  echo "Xvfb on $(cat "$dir/display")"
}

stop_display() {
  local dir=$1
  if [ -f "$dir/xvfb.pid" ]; then
    kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
    rm -f "$dir/xvfb.pid" "$dir/display" "$dir/xvfb.num"
  fi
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
    # The desktop likewise, and for the whole run (see tests/support/DesktopKeeper.cpp).
    keeper=${4:-}
    if [ -n "$keeper" ] && [ -n "$display" ]; then
      detached setsid -f env DISPLAY="$display" WINEARCH="win$arch" WINEPREFIX="$prefix" WINEDEBUG=-all \
        wine "$keeper" "Z:${prefix//\//\\}\\.desktop"
      for _ in $(seq 1 300); do
        [ -f "$prefix/.desktop" ] && break
        sleep 0.1
      done
      [ -f "$prefix/.desktop" ] || { echo "the desktop of $prefix did not start" >&2; exit 1; }
    fi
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
    count=${3:-1}
    start_display "$state"
    for ((slot = 1; slot < count; slot++)); do
      start_display "$state/slot$slot"
    done
    ;;
  display-stop)
    stop_display "$state"
    for dir in "$state"/slot*; do
      [ -d "$dir" ] || continue
      stop_display "$dir"
      rmdir "$dir" 2>/dev/null || true
    done
    ;;
  *)
    echo "usage: $0 setup|cleanup STATE_DIR [KIND [KEEPER]] | display-start STATE_DIR [COUNT] | display-stop STATE_DIR" >&2
    exit 2
    ;;
esac
