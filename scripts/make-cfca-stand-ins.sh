#!/usr/bin/env bash
# Makes the stand-ins of the four CFCA intermediate certificates that could
# not be obtained (resources/cfca/certificates.txt lists all five):
#   scripts/make-cfca-stand-ins.sh [FOLDER]        (default resources/cfca)
#
# Each stand-in has what the table and the real root show: subject and issuer
# by Organization only with country CN, the serial, the validity period, a
# 1024-bit RSA key, sha1WithRSAEncryption, Key Usage Certificate Sign and CRL
# Sign, Basic Constraints CA and key identifiers. It is signed with keys of
# our own, made here and thrown away: the "CFCA Root CA" that issues a
# stand-in is a key of ours, never CFCA's, so no stand-in chains to the real
# root, and each says what it is in a Netscape comment. Their thumbprints
# are not the table's, so the build names them as stand-ins and the product
# never adds them to a store.
#
# Run once by hand (openssl); the build uses the committed DER files. When the
# bank supplies the real files, put them in their place under the same names:
# nothing else changes.
set -euo pipefail
folder=$(cd "${1:-$(dirname "$0")/../resources/cfca}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

cat >ca.cnf <<'CONF'
[ca]
default_ca = standin
[standin]
database = index.txt
serial = serial
new_certs_dir = .
default_md = sha1
policy = any
unique_subject = no
email_in_dn = no
[any]
countryName = supplied
organizationName = supplied
[intermediate]
keyUsage = keyCertSign, cRLSign
basicConstraints = CA:TRUE
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
nsComment = "Stand-in made by Selvarine for tests and the demo; not a certificate of CFCA"
CONF

# Our key in place of the root's, with a certificate that only signs here.
openssl genrsa -out root.key 1024 2>/dev/null
openssl req -new -x509 -key root.key -subj "/C=CN/O=CFCA Root CA" -days 1 -sha1 -out "CFCA Root CA.pem" \
  -addext "subjectKeyIdentifier=hash" 2>/dev/null
cp root.key "CFCA Root CA.key"

# name, file, issuer, serial, valid from, valid to (UTC): the table's.
while IFS='|' read -r name file issuer serial from to; do
  : >index.txt
  openssl genrsa -out "$name.key" 1024 2>/dev/null
  openssl req -new -key "$name.key" -subj "/C=CN/O=$name" -out request.pem 2>/dev/null
  echo "$serial" >serial
  openssl ca -batch -config ca.cnf -notext -preserveDN -cert "$issuer.pem" -keyfile "$issuer.key" \
    -startdate "$from" -enddate "$to" -extensions intermediate -in request.pem -out "$name.pem" 2>ca.log || { cat ca.log >&2; exit 1; }
  openssl x509 -in "$name.pem" -outform DER -out "$folder/$file"
  printf '%s: %s bytes, SHA-1 %s\n' "$file" "$(stat -c %s "$folder/$file")" \
    "$(openssl x509 -inform DER -in "$folder/$file" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')"
done <<'TABLE'
CFCA Policy CA|CFCA_Policy_CA.cer|CFCA Root CA|394468AB|20000612063655Z|20200612043706Z
CFCA Operation CA|CFCA_Operation_CA.cer|CFCA Policy CA|39448BB9|20000612074952Z|20200612043706Z
CFCA Operation CA1|CFCA_Operation_CA1.cer|CFCA Root CA|39448A6D|20030828094246Z|20200612043706Z
CFCA Operation CA2|CFCA_Operation_CA2.cer|CFCA Root CA|39449877|20041206062937Z|20191120160000Z
TABLE
