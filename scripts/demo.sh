#!/usr/bin/env bash
# Sets everything up, builds the product and starts ChenglanAssistant.exe
# under Wine in a prefix of the demo's own (build/demo). Wine has no HTML
# engine for the browser control, so the assistant shows its page through its
# browser host: on a desktop in Chromium as an app window, without a display in
# headless Chromium, which keeps a picture of the page (build/demo/page.png)
# and quits through the page. Beside the exe sits the stand-in tray program,
# which records in SysTray.record how the assistant handed over to it at exit.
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

settings='HKCU\Software\Selvarine\ChenglanAssistant\Settings'
address=$demo/page-address.txt
rm -f "$address"
reg_set() { wine reg add "$settings" /v "$1" /t "$2" /d "$3" /f >/dev/null 2>&1; }
reg_set UiHost REG_SZ browser
reg_set UiLaunchBrowser REG_DWORD 0
reg_set UiAddressFile REG_SZ "Z:${address//\//\\}"
# Until the product's page is built in, the bridge's test page stands in for it.
reg_set UiTestPage REG_SZ "Z:$(echo "$top/tests/e2e/pages/bridge-test.html" | tr / '\\')"

display_pid=
if [ -z "${DISPLAY:-}" ]; then
  Xvfb :97 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  display_pid=$!
  export DISPLAY=:97
  headless=1
else
  headless=0
fi
echo "starting ChenglanAssistant.exe under Wine"
wine "$demo/app/ChenglanAssistant.exe" "$@" &
assistant=$!
for _ in $(seq 1 600); do
  [ -s "$address" ] && break
  kill -0 "$assistant" 2>/dev/null || break
  sleep 0.1
done
if [ -s "$address" ]; then
  url=$(tr -d '\r\n' <"$address")
  if [ "$headless" = 1 ]; then
    node scripts/demo-view.mjs "$url" "$demo/page.png" || kill "$assistant" 2>/dev/null || true
  else
    echo "the page opens in Chromium; quit the assistant from the page"
    chromium --app="$url" --user-data-dir="$demo/chromium" >/dev/null 2>&1 &
  fi
fi
code=0
wait "$assistant" || code=$?
wineserver -w
[ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null || true
echo "ChenglanAssistant.exe ended with exit code $code"
if [ -f "$demo/app/SysTray.record" ]; then
  echo "it handed over to the tray program with: $(cut -f1 "$demo/app/SysTray.record")"
fi
