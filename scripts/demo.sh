#!/usr/bin/env bash
# Sets everything up, builds the product and starts ChenglanAssistant.exe
# under Wine in a prefix of the demo's own (build/demo), on the desktop when
# there is a display, else on an Xvfb display. Beside the exe sits the
# stand-in tray program, which records in SysTray.record how the assistant
# handed over to it at exit.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/bootstrap.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$(nproc)" --target ChenglanAssistant SysTray

demo=$top/build/demo
prefix=$demo/prefix
mkdir -p "$demo/app"
cp build/windows/bin/ChenglanAssistant.exe build/windows/bin/SysTray.exe "$demo/app/"
rm -f "$demo/app/SysTray.record"
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all
if [ ! -d "$prefix" ]; then
  echo "making the demo's Wine prefix in $prefix"
  env -u DISPLAY WINEDLLOVERRIDES="mscoree=" wineboot --init >/dev/null 2>&1
  wineserver -w
fi

run() { wine "$demo/app/ChenglanAssistant.exe" "$@"; }
echo "starting ChenglanAssistant.exe under Wine"
if [ -n "${DISPLAY:-}" ]; then
  run "$@" && code=0 || code=$?
else
  code=0
  xvfb-run -a -s "-screen 0 1280x1024x24" wine "$demo/app/ChenglanAssistant.exe" "$@" || code=$?
fi
wineserver -w
echo "ChenglanAssistant.exe ended with exit code $code"
if [ -f "$demo/app/SysTray.record" ]; then
  echo "it handed over to the tray program with: $(cut -f1 "$demo/app/SysTray.record")"
fi
