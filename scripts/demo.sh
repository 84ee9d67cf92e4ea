#!/usr/bin/env bash
# Sets everything up, builds the product and starts ChenglanAssistant.exe
# under Wine in a prefix of the demo's own (build/demo), with a demo bank
# server of ours (HTTPS on localhost from a demo authority that the demo's
# prefix trusts) serving the demo configuration in demo/bank. Wine has no HTML
# engine for the browser control, so the assistant shows its page through its
# browser host: on a desktop in Chromium as an app window, without a display in
# headless Chromium, which prints the page's status and summary lines, keeps a
# picture of the page (build/demo/page.png) and quits through the page. Beside
# the exe sits the stand-in tray program, which records in SysTray.record how
# the assistant handed over to it at exit. The bank's controls are played by a
# stand-in DLL registered in the prefix, one of them disabled in the browser's
# add-on settings, and one registry value the bank demands is removed, so that
# the page's check shows real answers and its "Fix all" repairs them. The
# demo prefix's hosts file maps two of the bank's names elsewhere, as a
# hijacker would, and the CFCA certificates are not installed: the demo's
# build adds the stand-ins of the intermediates too (build option
# SELVARINE_CFCA_STAND_INS, which a release never has).
# Everything started stops at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/bootstrap.sh
cmake --preset windows -DSELVARINE_CFCA_STAND_INS=ON >/dev/null 2>&1
cmake --build --preset windows -j"$(nproc)" --target ChenglanAssistant ChenglanCheck SysTray TrustRoot TestControl TestInstaller

demo=$top/build/demo
prefix=$demo/prefix
mkdir -p "$demo/app"
cp build/windows/bin/ChenglanAssistant.exe build/windows/bin/ChenglanCheck.exe build/windows/bin/SysTray.exe build/windows/bin/TestControl.dll "$demo/app/"
rm -f "$demo/app/SysTray.record"
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all
if [ ! -d "$prefix" ]; then
  echo "making the demo's Wine prefix in $prefix"
  env -u DISPLAY WINEDLLOVERRIDES="mscoree=" wineboot --init >/dev/null 2>&1
  wineserver -w
fi
# The prefix reports Windows 10, as a customer's machine does (a new prefix
# reports Windows 7; the tests' prefixes keep that unless a test asks for
# another version). Also for a prefix made by an earlier demo.
product_name() {
  wine reg query 'HKLM\Software\Microsoft\Windows NT\CurrentVersion' /v ProductName 2>/dev/null | tr -d '\r' |
    sed -n 's/.*REG_SZ[[:space:]]*//p'
}
case "$(product_name)" in
  *"Windows 10"*) ;;
  *) env -u DISPLAY winecfg -v win10 >/dev/null 2>&1
     wineserver -w ;;
esac
case "$(product_name)" in
  *"Windows 10"*) ;;
  *) echo "the demo's prefix reports \"$(product_name)\", not Windows 10" >&2; exit 1 ;;
esac

# The host's switches and the configuration source are the machine's
# (HKLM, what only an administrator can set); the rest are the user's.
settings='HKCU\Software\Selvarine\ChenglanAssistant\Settings'
machine='HKLM\Software\Selvarine\ChenglanAssistant\Settings'
address=$demo/page-address.txt
rm -f "$address"
reg_set() { wine reg add "$settings" /v "$1" /t "$2" /d "$3" /f >/dev/null 2>&1; }
machine_set() { wine reg add "$machine" /v "$1" /t "$2" /d "$3" /f >/dev/null 2>&1; }
machine_set UiHost REG_SZ browser
machine_set UiLaunchBrowser REG_DWORD 0
machine_set UiAddressFile REG_SZ "Z:${address//\//\\}"
reg_set CloseToTray REG_DWORD 0
wine reg delete "$machine" /v UiTestPage /f >/dev/null 2>&1 || true

# The bank's controls (the stand-in DLL, three classes), the certificate
# update control disabled by the browser, the bank's home-page record missing.
wine regsvr32 /s "Z:${demo//\//\\}\\app\\TestControl.dll"
wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Ext\Settings\{5E1A3C2B-7D4F-4B8E-9A61-2C3D4E5F6A73}' \
  /v Flags /t REG_DWORD /d 1 /f >/dev/null 2>&1
wine reg delete 'HKCU\Software\Selvarine\ChenglanBank' /v HomeUrl /f >/dev/null 2>&1 || true
# The hosts file as a hijacker leaves it: two of the bank's names elsewhere.
printf '127.0.0.1 localhost\r\n1.2.3.4 ebank.chenglanbank.example www.chenglanbank.example #x\r\n' \
  >"$prefix/drive_c/windows/system32/drivers/etc/hosts"

# The browser's settings. Wine's zone manager cannot write zone mappings or
# copy zone templates, so the prefix is given what a repaired machine has:
# the demo server in Trusted sites and the Internet, Trusted and Restricted
# zones at their recommended levels. The home page is locked by policy, so
# that its repair can be shown; the Compatibility View list starts empty.
inet='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
wine reg add "$inet\ZoneMap\Domains\localhost" /v https /t REG_DWORD /d 2 /f >/dev/null 2>&1
for zone_level in 3:0x11500 2:0x10500 4:0x12000; do
  for name in CurrentLevel RecommendedLevel; do
    wine reg add "$inet\Zones\${zone_level%%:*}" /v $name /t REG_DWORD /d $((${zone_level#*:})) /f >/dev/null 2>&1
  done
done
wine reg add 'HKCU\SOFTWARE\Policies\Microsoft\Internet Explorer\Control Panel' /v Homepage /t REG_DWORD /d 1 /f \
  >/dev/null 2>&1
wine reg delete 'HKCU\Software\Microsoft\Internet Explorer\BrowserEmulation\ClearableListData' /v UserFilter /f \
  >/dev/null 2>&1 || true

# The demo bank: its own authority, trusted by the demo's prefix only.
# It signs its configuration with a signing key of the demo's own (made once,
# kept in build/demo), and the demo's machine carries the public key, as a
# bank's customers' machines would.
server=$demo/bank-server
served=$demo/bank
rm -rf "$served"
cp -r "$top/demo/bank" "$served"
[ -f "$demo/signing-key.pem" ] || scripts/sign-config.sh new-key "$demo/signing-key.pem" >/dev/null
machine_set ConfigSigningKey REG_SZ "$(scripts/sign-config.sh public-key "$demo/signing-key.pem")"
# The anti-phishing control's installer, served beside the configuration and
# pinned there by its digest (a signed configuration runs nothing unpinned).
cp build/windows/bin/TestInstaller.exe "$served/helper/DemoControlSetup.exe"
setup_sha1=$(sha1sum "$served/helper/DemoControlSetup.exe" | cut -d' ' -f1)
sed -i "s/@DEMO_SETUP_SHA1@/$setup_sha1/" "$served/helper/item_chenglan_L_v1.xml"
scripts/sign-config.sh sign "$demo/signing-key.pem" "$served/helper/item_chenglan_L_v1.xml"
tools/TestServer/test-server.sh start "$server" "$served" >/dev/null
trap 'tools/TestServer/test-server.sh stop "$server" >/dev/null 2>&1 || true' EXIT
wine build/windows/bin/TrustRoot.exe "Z:${server//\//\\}\\ca.der"
port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["https"])' "$server/ports.json")
# The configuration names the server's port, known once it runs; then it is signed.
sed -i "s/@BANK_PORT@/$port/g" "$served/helper/item_chenglan_L_v1.xml"
scripts/sign-config.sh sign "$demo/signing-key.pem" "$served/helper/item_chenglan_L_v1.xml"
machine_set ConfigUrl REG_SZ "https://localhost:$port/files/helper/item_chenglan_L_v1.xml"
echo "demo bank server: https://localhost:$port/"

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
# The console tool over the same engine, on the machine the assistant left:
# the report a support administrator's collector reads.
check_code=0
wine "$demo/app/ChenglanCheck.exe" --json --output "$(winepath -w "$demo/check.json")" || check_code=$?
wineserver -w
echo "the console tool $demo/app/ChenglanCheck.exe reported exit code $check_code; its JSON report: $demo/check.json"
