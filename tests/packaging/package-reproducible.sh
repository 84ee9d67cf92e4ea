#!/usr/bin/env bash
# package-reproducible.sh SOURCE VERSION ASSISTANT CHECK BUILT WORK SIGN...
# Builds the package twice more, a few seconds apart and from copies of the
# programs whose file times differ, signs each as the build does (SIGN: the
# build's signing command and its arguments), and compares both with the
# build's own package byte for byte; prints the size and SHA-256 of each.
set -euo pipefail
src=$1 version=$2 assistant=$3 check=$4 built=$5 work=$6
shift 6
rm -rf "$work"
mkdir -p "$work"
status=0
for round in one two; do
  mkdir -p "$work/$round"
  cp "$assistant" "$check" "$work/$round/"
  # Other file times each round; the cabinet must not take them.
  if [ "$round" = one ]; then touch -d '2001-02-03 04:05:06' "$work/$round/"*.exe; else touch "$work/$round/"*.exe; fi
  python3 "$src/packaging/build-package.py" --version "$version" \
    --assistant "$work/$round/$(basename "$assistant")" --check "$work/$round/$(basename "$check")" \
    --icon "$src/resources/icon/assistant.ico" --output "$work/$round/package.msi" --work "$work/$round/work" >/dev/null
  "$1" "$work/$round/package.msi" "${@:2}" >/dev/null
  # The summary's times and the cabinet's file times have a resolution of two seconds.
  [ "$round" = one ] && sleep 3
done
for file in "$built" "$work/one/package.msi" "$work/two/package.msi"; do
  printf '%10s bytes  SHA-256 %s  %s\n' "$(stat -c %s "$file")" "$(sha256sum "$file" | cut -d' ' -f1)" "$file"
done
for round in one two; do
  if ! cmp "$built" "$work/$round/package.msi"; then
    echo "DIFFERENT: the package built again ($round) is not the build's"
    status=1
  fi
done
[ "$status" -ne 0 ] || echo "same: three builds of the package"
exit "$status"
