#!/usr/bin/env bash
# Remakes the envelope seeds from the fuzz build's test key (envelope-fuzz-key.der)
# and the configuration seeds: corpus/envelope/sealed-*.txt (whole envelopes in
# Base64) and corpus/envelope-content/*.bin (one byte giving the key material's
# length, the material, then the AES-256-CBC ciphertext).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl rsa -inform DER -in "$here/envelope-fuzz-key.der" -pubout -out "$work/public.pem" 2>/dev/null
mkdir -p "$here/corpus/envelope-content"
seal() {  # seal NAME MATERIAL_BYTES DOCUMENT
  head -c "$2" /dev/urandom >"$work/material"
  # The AES key and IV: the material repeated, its first 32 and 16 bytes.
  : >"$work/repeated"
  for _ in $(seq 1 32); do cat "$work/material" >>"$work/repeated"; done
  repeated=$(head -c 32 "$work/repeated" | od -An -tx1 | tr -d ' \n')
  openssl pkeyutl -encrypt -pubin -inkey "$work/public.pem" -pkeyopt rsa_padding_mode:pkcs1 \
    -in "$work/material" -out "$work/block"
  openssl enc -aes-256-cbc -K "$repeated" -iv "${repeated:0:32}" -in "$3" -out "$work/cipher"
  cat "$work/block" "$work/cipher" | base64 -w0 >"$here/corpus/envelope/sealed-$1.txt"
  { printf "\\$(printf '%03o' "$2")"; cat "$work/material" "$work/cipher"; } >"$here/corpus/envelope-content/$1.bin"
}
seal full 32 "$here/corpus/config/full.xml"
seal short-material 7 "$here/corpus/config/trailing.xml"
seal empty 48 "$here/corpus/config/empty.xml"
