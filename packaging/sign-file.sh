#!/usr/bin/env bash
# Puts a shipped file (a program or the installer package) into the form its
# signature is added to and removed from, and signs it when the build has a
# signing certificate:
#   sign-file.sh FILE NORMALIZE_CERT NORMALIZE_KEY [CERT KEY TIME]
# The unsigned form: what osslsigncode leaves when it removes a signature (a
# program padded to eight bytes with its header checksum set, a package in
# osslsigncode's own layout), made with a throwaway signer and written to
# FILE.unsigned; the same for any signer. With CERT (the publisher's
# certificate and its authorities, PEM), KEY and TIME (the signing time, in
# seconds since 1970) FILE becomes the signed file, the same bytes for the
# same key and time; without them FILE is the unsigned form and the script
# says so loudly. Prints FILE's SHA-256.
set -euo pipefail
file=$1 normalize_cert=$2 normalize_key=$3
cert=${4:-} key=${5:-} time=${6:-}
name=$(basename "$file")
tmp=$file.signing
rm -f "$tmp" "$file.unsigned"
quiet() { "$@" >"$tmp.log" 2>&1 || { cat "$tmp.log" >&2; rm -f "$tmp" "$tmp.log"; exit 1; }; }
quiet osslsigncode sign -certs "$normalize_cert" -key "$normalize_key" -h sha256 -time 0 -in "$file" -out "$tmp"
quiet osslsigncode remove-signature -in "$tmp" -out "$file.unsigned"
rm -f "$tmp"
if [ -n "$cert" ]; then
  quiet osslsigncode sign -certs "$cert" -key "$key" -h sha256 -time "$time" \
    -n "Chenglan Bank online banking assistant" -i "https://www.chenglanbank.example/" \
    -in "$file.unsigned" -out "$tmp"
  mv "$tmp" "$file"
  echo "$name: signed ($(openssl x509 -in "$cert" -noout -subject -nameopt oneline 2>/dev/null | sed 's/^subject= *//'), signing time $time)"
else
  cp "$file.unsigned" "$file"
  echo "$name: UNSIGNED - no signing certificate was given (SELVARINE_SIGNING_CERT and SELVARINE_SIGNING_KEY)"
fi
rm -f "$tmp.log"
echo "$name SHA-256: $(sha256sum "$file" | cut -d' ' -f1)"
