#!/usr/bin/env bash
# Sets everything up, builds the product (signed with the test publisher),
# installs it from its package with the bank's settings, as an administrator
# deploys it, and starts the installed ChenglanAssistant.exe
# under Wine in a prefix of the demo's own (build/demo), with a demo bank
# server of ours (HTTPS on localhost from a demo authority that the demo's
# prefix trusts) serving the demo configuration in demo/bank. Wine has no HTML
# engine for the browser control, so the assistant shows its page through its
# browser host: on a desktop in Chromium as an app window, without a display in
# headless Chromium, which prints the page's status and summary lines, keeps a
# picture of the page (build/demo/page.png) and quits through the page. Beside
# the exe sits the stand-in tray program, which records in SysTray.record how
# the assistant handed over to it at exit; it starts as the desktop user, whom
# a stand-in of the desktop shell provides (Wine has no shell window). The
# bank's controls are played by a stand-in DLL registered in the prefix, one
# of them disabled in the browser's add-on settings, and one registry value
# the bank demands is removed, so that the page's check shows real answers
# and its "Fix all" repairs them. The demo prefix's hosts file maps two of
# the bank's names elsewhere, as a hijacker would, and the CFCA certificates
# are not installed: the demo's build adds the stand-ins of the intermediates
# too (build option SELVARINE_CFCA_STAND_INS, which a release never has).
# Without a display (scripts/demo-view.mjs) the page takes the customer's
# journey: the startup's check, "Fix all" (the bank serves the anti-phishing
# control's installer and the signing control's upgrade), one control removed
# and installed again, and quitting through the page, printing the page's
# lines and rows after each step and keeping pictures (page.png,
# page-repaired.png in the demo folder, build/demo or SELVARINE_DEMO_DIR); it
# ends with exit code 1 when a step did not come to its end.
# Without a display, the bank then publishes the assistant's next version as
# its package, and at a second start the update is offered and taken, after
# which the assistant runs as the next version.
# Everything started stops at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/bootstrap.sh
# Signed with the test publisher kept in the dependency cache, as the bank's
# next version is: the assistant takes only an update of its own publisher.
cmake --preset windows -DSELVARINE_CFCA_STAND_INS=ON -DSELVARINE_TEST_SIGNING=ON >/dev/null 2>&1
cmake --build --preset windows -j"$(nproc)" --target ChenglanAssistant ChenglanCheck SysTray ShellStandIn TrustRoot \
  TestControl TestInstaller TestUpgradeInstaller ChenglanAssistantPackage ChenglanAssistantNextPackage DialogWatch

demo=${SELVARINE_DEMO_DIR:-$top/build/demo}
mkdir -p "$demo"
demo=$(cd "$demo" && pwd)
prefix=$demo/prefix
mkdir -p "$demo/app"
cp build/windows/bin/TestControl.dll "$demo/app/"
rm -f "$demo"/page*.png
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
# What an earlier demo in this prefix installed is gone again: the
# anti-phishing control, the signing control's upgrade (registered above as
# the older stand-in again) and the CFCA certificates.
for clsid in '{5E1A3C2B-7D4F-4B8E-9A61-2C3D4E5F6A70}' '{5E1A3C2B-7D4F-4B8E-9A61-2C3D4E5F6A72}'; do
  wine reg delete "HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\SelvarineDemo$clsid" /f >/dev/null 2>&1 || true
done
wine reg delete 'HKLM\Software\Classes\CLSID\{5E1A3C2B-7D4F-4B8E-9A61-2C3D4E5F6A70}' /f >/dev/null 2>&1 || true
grep -v '^#' resources/cfca/certificates.txt | while IFS='|' read -r _ store _ _ thumbprint _; do
  wine reg delete "HKCU\Software\Microsoft\SystemCertificates\\$store\\Certificates\\$thumbprint" /f </dev/null >/dev/null 2>&1 || true
done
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
signing_key=$(scripts/sign-config.sh public-key "$demo/signing-key.pem")
# The anti-phishing control's installer and the signing control's upgrade,
# served beside the configuration and pinned there by their digests (a signed
# configuration runs nothing unpinned).
cp build/windows/bin/TestInstaller.exe "$served/helper/DemoControlSetup.exe"
cp build/windows/bin/TestUpgradeInstaller.exe "$served/helper/SigningControlUpgrade.exe"
setup_sha1=$(sha1sum "$served/helper/DemoControlSetup.exe" | cut -d' ' -f1)
upgrade_sha1=$(sha1sum "$served/helper/SigningControlUpgrade.exe" | cut -d' ' -f1)
sed -i -e "s/@DEMO_SETUP_SHA1@/$setup_sha1/" -e "s/@SIGNING_UPGRADE_SHA1@/$upgrade_sha1/" \
  "$served/helper/item_chenglan_L_v1.xml"
# The assistant's next version, as the bank offers it: its installer package,
# pinned by its digest.
version=$(sed -n 's/^project(ChenglanAssistant VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
next_package=$(ls build/windows/bin/ChenglanAssistant-*.msi | grep -v -- "-$version.msi" | head -1)
next_version=$(basename "$next_package" .msi)
next_version=${next_version#ChenglanAssistant-}
cp "$next_package" "$served/helper/"
sed -i -e "s/@DEMO_UPDATE_VERSION@/$next_version/g" -e "s/@DEMO_CURRENT_FROM@/$version/" \
  -e "s/@DEMO_UPDATE_SHA1@/$(sha1sum "$next_package" | cut -d' ' -f1)/" "$served/helper/item_chenglan_L_v1.xml"
scripts/sign-config.sh sign "$demo/signing-key.pem" "$served/helper/item_chenglan_L_v1.xml"
display_pid=
stop_all() {
  tools/TestServer/test-server.sh stop "$server" >/dev/null 2>&1 || true
  if [ -n "$display_pid" ]; then kill "$display_pid" 2>/dev/null || true; fi
}
tools/TestServer/test-server.sh start "$server" "$served" >/dev/null
trap stop_all EXIT
wine build/windows/bin/TrustRoot.exe "Z:${server//\//\\}\\ca.der"
port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["https"])' "$server/ports.json")
# The configuration names the server's port, known once it runs; then it is signed.
sed -i "s/@BANK_PORT@/$port/g" "$served/helper/item_chenglan_L_v1.xml"
scripts/sign-config.sh sign "$demo/signing-key.pem" "$served/helper/item_chenglan_L_v1.xml"
echo "demo bank server: https://localhost:$port/"

# The assistant as a bank deploys it: its package, installed quietly with the
# machine's settings (an earlier demo's installation, updated or not, goes first).
for installed in "$next_package" "build/windows/bin/ChenglanAssistant-$version.msi"; do
  wine msiexec /x "Z:$(realpath "$installed" | sed 's|/|\\|g')" /qn >/dev/null 2>&1 || true
done
wine msiexec /i "Z:$(realpath "build/windows/bin/ChenglanAssistant-$version.msi" | sed 's|/|\\|g')" /qn \
  "CONFIGURL=https://localhost:$port/files/helper/item_chenglan_L_v1.xml" "CONFIGSIGNINGKEY=$signing_key" \
  UIHOST=browser
program_folder=$prefix/drive_c/Program\ Files/Selvarine/ChenglanAssistant
program='C:\Program Files\Selvarine\ChenglanAssistant\ChenglanAssistant.exe'
installed_version() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    awk '/Chenglan Bank online banking assistant/{found=1} found && /DisplayVersion/{print $3; exit}'
}
echo "installed ChenglanAssistant-$version.msi: version $(installed_version) in C:\Program Files\Selvarine\ChenglanAssistant"
# The tray program's stand-in beside it records how the assistant hands over at exit.
cp build/windows/bin/SysTray.exe "$program_folder/"
rm -f "$program_folder/SysTray.record"

if [ -z "${DISPLAY:-}" ]; then
  # A virtual display of its own, on a number that is free.
  rm -f "$demo/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$demo/display" >/dev/null 2>&1 &
  display_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$demo/display" ] && break
    sleep 0.1
  done
  [ -s "$demo/display" ] || { echo "the virtual display did not start" >&2; exit 1; }
  export DISPLAY=":$(tr -d '\n' <"$demo/display")"
  headless=1
else
  headless=0
fi
# The desktop user: a stand-in shell whose window is the desktop's shell
# window, in a Wine session begun with the display (the set-up's session had
# none, and its desktop is not the programs' one): it ends first, so that the
# assistant's boxes show on the desktop of the display too.
wineserver -w
shell_ready=$demo/shell-ready
rm -f "$shell_ready"
wine build/windows/bin/ShellStandIn.exe "Z:${shell_ready//\//\\}" &
shell_pid=$!
for _ in $(seq 1 300); do
  [ -f "$shell_ready" ] && break
  kill -0 "$shell_pid" 2>/dev/null || break
  sleep 0.1
done
echo "starting the installed ChenglanAssistant.exe under Wine"
wine "$program" "$@" &
assistant=$!
for _ in $(seq 1 600); do
  [ -s "$address" ] && break
  kill -0 "$assistant" 2>/dev/null || break
  sleep 0.1
done
journey=0
if [ ! -s "$address" ]; then
  echo "the assistant showed no page within 60 s" >&2
  journey=1
elif [ "$headless" = 1 ]; then
  node scripts/demo-view.mjs "$(tr -d '\r\n' <"$address")" "$demo" || journey=1
else
  echo "the page opens in Chromium; quit the assistant from the page"
  chromium --app="$(tr -d '\r\n' <"$address")" --user-data-dir="$demo/chromium" >/dev/null 2>&1 &
fi
if [ "$headless" = 1 ]; then
  # Quit through the page, it ends within seconds; else it is stopped.
  for _ in $(seq 1 300); do
    [ "$journey" = 0 ] || break
    kill -0 "$assistant" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$assistant" 2>/dev/null; then
    [ "$journey" = 0 ] && echo "ChenglanAssistant.exe did not end within 30 s of quitting" >&2
    journey=1
    stopped=1
    wineserver -k
  fi
fi
code=0
wait "$assistant" || code=$?
if [ "${stopped:-0}" = 1 ]; then
  echo "ChenglanAssistant.exe was stopped"
else
  echo "ChenglanAssistant.exe ended with exit code $code"
fi
if [ -f "$program_folder/SysTray.record" ]; then
  echo "it handed over to the tray program with: $(cut -f1 "$program_folder/SysTray.record")"
fi
# The console tool over the same engine, on the machine the assistant left:
# the report a support administrator's collector reads.
check_code=0
# (The desktop shell's stand-in still runs: the console tool's own end is waited for, not the session's.)
wine "$program_folder/ChenglanCheck.exe" --json --output "$(winepath -w "$demo/check.json")" || check_code=$?
echo "the installed console tool ChenglanCheck.exe reported exit code $check_code; its JSON report: $demo/check.json"
update_code=0
if [ "$headless" = 1 ]; then
  # The bank publishes the next version: the installed one is outdated now.
  sed -i "s/version=\"&gt;=$version\"/version=\"\&gt;=$next_version\"/" "$served/helper/item_chenglan_L_v1.xml"
  scripts/sign-config.sh sign "$demo/signing-key.pem" "$served/helper/item_chenglan_L_v1.xml"
  # Started again, the customer takes the update: the next version's package
  # replaces the running assistant, which restarts into it.
  echo "the bank publishes ChenglanAssistant-$next_version.msi; starting the assistant again and taking its update"
  rm -f "$address"
  wine "$program" &
  for _ in $(seq 1 600); do
    [ -s "$address" ] && break
    sleep 0.1
  done
  if [ -s "$address" ]; then
    node scripts/demo-update.mjs "$address" "$demo/page-updated.png" "$demo/update-taken.txt" || update_code=$?
  fi
  # The desktop shell's stand-in ends with the demo's session: the session can end then.
  kill "$shell_pid" 2>/dev/null || true
  wineserver -w
  echo "installed version now: $(installed_version); ChenglanAssistant.exe SHA-256 $(sha256sum "$program_folder/ChenglanAssistant.exe" | cut -d' ' -f1)"
fi
kill "$shell_pid" 2>/dev/null || true
wait "$shell_pid" 2>/dev/null || true
wineserver -w
[ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null || true
# The update's page that did not come to its end is the demo's failure too.
if [ "$journey" = 0 ] && [ "$update_code" != 0 ]; then
  echo "the update's page did not come to its end (exit code $update_code)" >&2
  exit 1
fi
exit "$journey"
