#!/usr/bin/env bash
# make-signed-updates.sh DIR CERTS PROGRAM PACKAGE
# The files of the update publisher test, signed for real with the test
# certificates of CERTS (scripts/make-signing-test-certificates.sh): a small
# program and the installer package, each unsigned, signed by the test
# publisher, signed by a foreign certificate of the same subject, and the
# publisher's with one byte changed.
set -euo pipefail
dir=$1 certs=$2 program=$3 package=$4
rm -rf "$dir"
mkdir -p "$dir"
sign() { osslsigncode sign -certs "$certs/$1.crt" -key "$certs/$1.key" -h sha256 -time 1767225600 -in "$2" -out "$3" >/dev/null; }
for kind in exe msi; do
  source=$program
  [ "$kind" = msi ] && source=$package
  # The package may come signed already: its unsigned form first.
  if osslsigncode remove-signature -in "$source" -out "$dir/unsigned.$kind" >/dev/null 2>&1; then :; else
    cp "$source" "$dir/unsigned.$kind"
  fi
  sign publisher "$dir/unsigned.$kind" "$dir/publisher.$kind"
  sign foreign "$dir/unsigned.$kind" "$dir/foreign.$kind"
  cp "$dir/publisher.$kind" "$dir/changed.$kind"
  offset=$(( $(stat -c %s "$dir/changed.$kind") / 2 ))
  byte=$(od -An -tu1 -j "$offset" -N1 "$dir/changed.$kind" | tr -d ' ')
  printf "$(printf '\\%03o' $(( (byte + 1) % 256 )))" | dd of="$dir/changed.$kind" bs=1 seek="$offset" conv=notrunc 2>/dev/null
done
