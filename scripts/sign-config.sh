#!/usr/bin/env bash
# Signs a configuration document for the assistant with the bank's Ed25519
# key, with the openssl command line:
#   scripts/sign-config.sh new-key <private-key.pem>   makes a key pair; prints the
#                                                       public key as the assistant takes it
#   scripts/sign-config.sh sign <private-key.pem> <document> [seconds]
#                                                       writes <document>.sig, signed now
#                                                       (or at the given time, seconds since 1970)
# The signature file: "signed-at <seconds>", a line feed, then the Base64 of
# the signature over that first line, a line feed and the document's bytes.
set -euo pipefail

public_hex() {
  # The raw 32-byte key is the last 32 bytes of the DER public key.
  openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \n'
  echo
}

case "${1:-}" in
  new-key)
    [ $# -eq 2 ] || { echo "usage: $0 new-key <private-key.pem>" >&2; exit 2; }
    (umask 077; openssl genpkey -algorithm ED25519 -out "$2")
    public_hex "$2"
    ;;
  sign)
    [ $# -ge 3 ] || { echo "usage: $0 sign <private-key.pem> <document> [seconds]" >&2; exit 2; }
    key=$2 document=$3 at=${4:-$(date +%s)}
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    line="signed-at $at"
    { printf '%s\n' "$line"; cat "$document"; } >"$work/message"
    openssl pkeyutl -sign -rawin -inkey "$key" -in "$work/message" -out "$work/signature"
    { printf '%s\n' "$line"; base64 -w0 "$work/signature"; echo; } >"$document.sig"
    ;;
  public-key)
    public_hex "$2"
    ;;
  *)
    echo "usage: $0 new-key <key.pem> | sign <key.pem> <document> [seconds] | public-key <key.pem>" >&2
    exit 2
    ;;
esac
