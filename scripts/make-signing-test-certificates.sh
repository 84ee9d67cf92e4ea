#!/usr/bin/env bash
# Makes, once, the code-signing certificates that tests and the demo sign with
# and keeps them in the dependency cache, so that every build of this machine
# signs as the same publisher (a new key per build would make the demo's next
# update look foreign):
#   make-signing-test-certificates.sh DIR
# DIR/root.crt            "Selvarine Test Root" (self-signed authority)
# DIR/publisher.{crt,key} "Selvarine Test Code Signing", issued by that root;
#                         publisher.crt holds the certificate and the root
# DIR/foreign.{crt,key}   a self-signed certificate of the same subject: another publisher
# DIR/normalize.{crt,key} the throwaway signer of the build's unsigned form
# Prints nothing when they are there.
set -euo pipefail
dir=$1
[ -f "$dir/.complete" ] && exit 0
mkdir -p "$dir"
work=$(mktemp -d "$dir/.new.XXXXXX")
trap 'rm -rf "$work"' EXIT
ext=$work/ext.cnf
cat >"$ext" <<'CNF'
[req]
distinguished_name = dn
[dn]
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
subject="/C=CN/O=Selvarine/CN=Selvarine Test Code Signing"
quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; }
quiet openssl req -x509 -newkey rsa:3072 -nodes -keyout "$work/root.key" -out "$work/root.crt" -days 7300 \
  -subj "/C=CN/O=Selvarine/CN=Selvarine Test Root" -config "$ext" -extensions root -set_serial 1 -sha256
quiet openssl req -new -newkey rsa:2048 -nodes -keyout "$work/publisher.key" -out "$work/publisher.csr" \
  -subj "$subject" -config "$ext"
quiet openssl x509 -req -in "$work/publisher.csr" -CA "$work/root.crt" -CAkey "$work/root.key" -set_serial 2 \
  -days 7300 -sha256 -extfile "$ext" -extensions signer -out "$work/publisher.leaf.crt"
cat "$work/publisher.leaf.crt" "$work/root.crt" >"$work/publisher.crt"
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/foreign.key" -out "$work/foreign.crt" -days 7300 \
  -subj "$subject" -config "$ext" -extensions signer -set_serial 3 -sha256
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/normalize.key" -out "$work/normalize.crt" -days 7300 \
  -subj "/CN=Selvarine unsigned form" -config "$ext" -extensions signer -set_serial 4 -sha256
for name in root.crt publisher.crt publisher.key foreign.crt foreign.key normalize.crt normalize.key; do
  mv "$work/$name" "$dir/$name"
done
touch "$dir/.complete"
echo "made the test code-signing certificates in $dir"
