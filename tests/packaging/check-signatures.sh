#!/usr/bin/env bash
# check-signatures.sh ROOT_CERT CERT KEY TIME WORK FILE...
# For each signed FILE: osslsigncode (the peer verifier) accepts its
# signature against the test root, and refuses a copy with one byte changed;
# removing the signature gives back FILE.unsigned byte for byte; signing that
# again with the same key and time gives FILE byte for byte.
set -euo pipefail
root=$1 cert=$2 key=$3 time=$4 work=$5
shift 5
rm -rf "$work"
mkdir -p "$work"
status=0
fail() { echo "FAIL: $*"; status=1; }
for file in "$@"; do
  name=$(basename "$file")
  if osslsigncode verify -CAfile "$root" -in "$file" >"$work/$name.verify" 2>&1; then
    echo "verified: $name ($(grep -m1 'Subject:' "$work/$name.verify" | sed 's/^[[:space:]]*//'))"
  else
    fail "$name does not verify"; cat "$work/$name.verify"
  fi
  # One byte in the middle of the file (the program's code, the package's cabinet).
  cp "$file" "$work/$name.changed"
  offset=$(( $(stat -c %s "$file") / 2 ))
  byte=$(od -An -tu1 -j "$offset" -N1 "$file" | tr -d ' ')
  printf "$(printf '\\%03o' $(( (byte + 1) % 256 )))" | dd of="$work/$name.changed" bs=1 seek="$offset" conv=notrunc 2>/dev/null
  if osslsigncode verify -CAfile "$root" -in "$work/$name.changed" >"$work/$name.changed.verify" 2>&1; then
    fail "$name with byte $offset changed still verifies"
  else
    echo "refused: $name with byte $offset changed ($(grep -m1 -i 'mismatch\|failed' "$work/$name.changed.verify" | sed 's/^[[:space:]]*//'))"
  fi
  osslsigncode remove-signature -in "$file" -out "$work/$name.removed" >/dev/null 2>&1 || fail "$name: no signature to remove"
  if cmp -s "$work/$name.removed" "$file.unsigned"; then
    echo "same: $name without its signature is $name.unsigned ($(sha256sum "$file.unsigned" | cut -d' ' -f1))"
  else
    fail "$name without its signature differs from $name.unsigned"
  fi
  osslsigncode sign -certs "$cert" -key "$key" -h sha256 -time "$time" -n "Chenglan Bank online banking assistant" \
    -i "https://www.chenglanbank.example/" -in "$file.unsigned" -out "$work/$name.again" >/dev/null 2>&1
  if cmp -s "$work/$name.again" "$file"; then
    echo "same: $name signed again ($(sha256sum "$file" | cut -d' ' -f1))"
  else
    fail "$name signed again with the same key and time differs"
  fi
done
exit "$status"
