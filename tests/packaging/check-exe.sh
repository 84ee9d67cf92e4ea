#!/usr/bin/env bash
# Checks a shipped executable as a file: a 32-bit GUI (or console) PE, and an import
# table that names only DLLs and functions Windows Vista has (the floor set
# by OpenSSL 3). Functions the program must look up at run time, because it
# keeps branches for older systems, must not be imported either.
set -euo pipefail
exe=$1
objdump=$2
subsystem=${3:-GUI}  # GUI, or console for the console tool
here=$(cd "$(dirname "$0")" && pwd)
status=0

description=$(file -b "$exe")
echo "file: $description"
case "$description" in
  "PE32 executable ($subsystem) Intel 80386"*) ;;
  *) echo "FAIL: not a PE32 $subsystem executable for Intel 80386"; status=1 ;;
esac

# "DLL!Function" for every import.
imports=$("$objdump" -p "$exe" | awk '
  /DLL Name:/ { dll = tolower($3); next }
  /^[[:space:]]*$/ { dll = ""; next }
  dll != "" && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ && NF >= 3 { print dll "!" $3 }')
[ -n "$imports" ] || { echo "FAIL: no imports read from $exe"; exit 1; }
echo "imports: $(printf '%s\n' "$imports" | wc -l) functions from $(printf '%s\n' "$imports" | cut -d! -f1 | sort -u | tr '\n' ' ')"

while read -r dll; do
  if ! grep -qix "$dll" "$here/vista-dlls.txt"; then
    echo "FAIL: imports from $dll, which is not a system DLL of Windows Vista"
    status=1
  fi
done < <(printf '%s\n' "$imports" | cut -d! -f1 | sort -u)

while read -r entry; do
  [ -z "$entry" ] && continue
  case "$entry" in \#*) continue ;; esac
  if printf '%s\n' "$imports" | grep -qix "$entry"; then
    echo "FAIL: imports $entry, which is newer than Windows Vista or must be looked up at run time"
    status=1
  fi
done <"$here/not-importable.txt"

# The assistant's manifest, read back from the file: elevation, and the DPI
# awareness Windows reads without a call (per-monitor v2, per-monitor, then
# system-aware on the systems that know only the older element).
if [ "$subsystem" = GUI ]; then
  if ! manifest=$("$here/read-manifest.py" "$exe"); then
    echo "FAIL: no manifest in $exe"
    status=1
  elif ! printf '%s' "$manifest" | python3 -c '
import sys, xml.etree.ElementTree as tree
root = tree.fromstring(sys.stdin.read())
def text(namespace, name):
    found = root.findall(f".//{{{namespace}}}{name}")
    return found[0].text.strip() if len(found) == 1 else None
want = {
    ("http://schemas.microsoft.com/SMI/2005/WindowsSettings", "dpiAware"): "true/pm",
    ("http://schemas.microsoft.com/SMI/2016/WindowsSettings", "dpiAwareness"): "PerMonitorV2, PerMonitor",
}
failed = False
for (namespace, name), value in want.items():
    got = text(namespace, name)
    print(f"manifest: {name} = {got!r}")
    if got != value:
        print(f"FAIL: manifest {name} is {got!r}, not {value!r}")
        failed = True
level = root.find(".//{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")
asked = level.get("level") if level is not None else None
print(f"manifest: requestedExecutionLevel = {asked!r}")
if asked != "requireAdministrator":
    print("FAIL: the assistant does not ask for administrator rights")
    failed = True
sys.exit(1 if failed else 0)
'; then
    status=1
  fi
fi

[ "$status" -eq 0 ] && echo "PASS: $exe"
exit "$status"
