#!/usr/bin/env bash
# Starts and stops the local bank server of a test run (ctest fixtures call it):
#   test-server.sh start STATE_DIR [ROOT]   a test CA, a server certificate for
#                                           localhost, and the server (ports in
#                                           STATE_DIR/ports.json)
#   test-server.sh stop STATE_DIR
# The authorities are made afresh for every run; tests decide whether their
# Wine prefix trusts them (STATE_DIR/ca.der, STATE_DIR/other.der).
set -euo pipefail
action=$1
state=$2
mkdir -p "$state"
state=$(cd "$state" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

stop_server() {
  if [ -f "$state/server.pid" ]; then
    pid=$(cat "$state/server.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$state/server.pid"
  fi
  rm -f "$state/ports.json"
}

# The certificates of the TLS table's servers (rows/NAME.chain: what the
# server sends, rows/NAME.key). Every one but "untrusted" and "self-signed"
# chains to "ca" or to "weak-root" (a root with a 1024-bit key), which the
# table's tests trust.
make_rows() {
  mkdir -p rows rows/db
  : >rows/db/index
  echo 01 >rows/db/serial
  printf '[ca]\ndefault_ca=rows\n[rows]\ndatabase=rows/db/index\nnew_certs_dir=rows/db\nserial=rows/db/serial\npolicy=any\nunique_subject=no\n[any]\ncommonName=supplied\n' >rows/ca.cnf
  printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' >rows/ca.ext
  printf 'subjectAltName=DNS:wrong.example\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >rows/wrong.ext
  key() {  # key FILE SPEC (rsa:BITS or ec:CURVE); the 2048-bit ones share the server's key
    case "$2" in
      rsa:2048) cp server.key "$1" ;;
      rsa:*) openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:${2#rsa:}" -out "$1" 2>/dev/null ;;
      ec:*) openssl genpkey -algorithm EC -pkeyopt "ec_paramgen_curve:${2#ec:}" -out "$1" 2>/dev/null ;;
    esac
  }
  sign() {  # sign NAME KEYSPEC ISSUER DIGEST EXTENSIONS: rows/NAME.crt and rows/NAME.key
    key "rows/$1.key" "$2"
    openssl req -new -key "rows/$1.key" -out "rows/$1.csr" -subj "/CN=localhost" 2>/dev/null
    openssl x509 -req -in "rows/$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days 30 "-$4" \
      -extfile "$5" -out "rows/$1.crt" 2>/dev/null
  }
  authority() {  # authority NAME KEYSPEC ISSUER DIGEST: an intermediate rows/NAME.pem/.key
    key "rows/$1.key" "$2"
    openssl req -new -key "rows/$1.key" -out "rows/$1.csr" -subj "/O=Selvarine Tests/CN=Selvarine Test $1" 2>/dev/null
    openssl x509 -req -in "rows/$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days 30 "-$4" \
      -extfile rows/ca.ext -out "rows/$1.pem" 2>/dev/null
  }
  dated() {  # dated NAME START END: a leaf of "ca" valid only between the two dates
    key "rows/$1.key" rsa:2048
    openssl req -new -key "rows/$1.key" -out "rows/$1.csr" -subj "/CN=localhost" 2>/dev/null
    openssl ca -batch -config rows/ca.cnf -cert ca.pem -keyfile ca.key -md sha256 -startdate "$2" -enddate "$3" \
      -extfile server.ext -in "rows/$1.csr" -out "rows/$1.crt" -notext 2>/dev/null
  }
  openssl req -x509 -newkey rsa:1024 -nodes -days 30 -sha256 -keyout weak-root.key -out weak-root.pem \
    -subj "/O=Selvarine Tests/CN=Selvarine Test Authority weak-root" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl x509 -in weak-root.pem -outform DER -out weak-root.der
  authority auth-sha256 rsa:2048 ca sha256
  authority auth-sha1 rsa:2048 ca sha1
  authority auth-p224 ec:P-224 ca sha256
  sign rsa2048 rsa:2048 ca sha256 server.ext
  sign ecdsa-p256 ec:P-256 ca sha256 server.ext
  sign intermediate rsa:2048 rows/auth-sha256 sha256 server.ext
  sign sha1-leaf rsa:2048 ca sha1 server.ext
  sign md5-leaf rsa:2048 ca md5 server.ext
  sign rsa1024-leaf rsa:1024 ca sha256 server.ext
  sign sha1-intermediate rsa:2048 rows/auth-sha1 sha256 server.ext
  sign p224-intermediate rsa:2048 rows/auth-p224 sha256 server.ext
  sign weak-root rsa:2048 weak-root sha256 server.ext
  sign wrong-host rsa:2048 ca sha256 rows/wrong.ext
  sign untrusted rsa:2048 other sha256 server.ext
  dated expired 20200101000000Z 20200201000000Z
  dated not-yet-valid 20991201000000Z 20991231000000Z
  key rows/self-signed.key rsa:2048
  openssl req -x509 -key rows/self-signed.key -days 30 -sha256 -subj /CN=localhost \
    -addext "subjectAltName=DNS:localhost" -out rows/self-signed.crt 2>/dev/null
  # What each server sends: its certificate, and the intermediate where it has one.
  for name in rsa2048 ecdsa-p256 sha1-leaf md5-leaf rsa1024-leaf weak-root wrong-host untrusted expired \
    not-yet-valid self-signed; do
    cp "rows/$name.crt" "rows/$name.chain"
  done
  cat rows/intermediate.crt rows/auth-sha256.pem >rows/intermediate.chain
  cat rows/sha1-intermediate.crt rows/auth-sha1.pem >rows/sha1-intermediate.chain
  cat rows/p224-intermediate.crt rows/auth-p224.pem >rows/p224-intermediate.chain
  # A chain the server leaves incomplete: the leaf without its intermediate.
  cp rows/intermediate.crt rows/incomplete.chain
  cp rows/intermediate.key rows/incomplete.key
  for name in tls12 tls13 tls10-tls11; do
    cp server.pem "rows/$name.chain"
    cp server.key "rows/$name.key"
  done
}

case "$action" in
  start)
    stop_server
    root=${3:-$state/root}
    mkdir -p "$root"
    cd "$state"
    rm -rf ./*.pem ./*.der ./*.key ./*.csr ./*.ext ./*.srl rows
    # Two authorities: "ca" (tests trust it where they need HTTPS) and "other"
    # (trusted only for a moment by the test that shows what trusting changes).
    # Each signs a server certificate for localhost and a client certificate.
    for authority in ca other; do
      openssl req -x509 -newkey rsa:2048 -nodes -days 30 -sha256 -keyout "$authority.key" -out "$authority.pem" \
        -subj "/O=Selvarine Tests/CN=Selvarine Test Authority $authority" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
      openssl x509 -in "$authority.pem" -outform DER -out "$authority.der"
    done
    printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
    printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n' >client.ext
    issue() {  # issue NAME SUBJECT AUTHORITY EXTENSIONS
      openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null
      openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days 30 -sha256 \
        -extfile "$4" -out "$1.pem" 2>/dev/null
      openssl x509 -in "$1.pem" -outform DER -out "$1.der"
    }
    issue server /CN=localhost ca server.ext
    issue server-other /CN=localhost other server.ext
    issue client-ca "/CN=Selvarine Test Client ca" ca client.ext
    issue client-other "/CN=Selvarine Test Client other" other client.ext
    make_rows
    # Detached, with no pipe of the caller open (ctest waits for every copy to close).
    (
      for fd in $(ls /proc/$BASHPID/fd); do
        [ "$fd" -gt 2 ] && eval "exec $fd>&-" 2>/dev/null
      done
      exec setsid python3 "$here/test_server.py" "$state" --root "$root" </dev/null >"$state/server.log" 2>&1
    ) &
    echo $! >"$state/server.pid"
    for _ in $(seq 1 100); do
      [ -s "$state/ports.json" ] && break
      sleep 0.1
    done
    [ -s "$state/ports.json" ] || { echo "the test server did not start:" >&2; cat "$state/server.log" >&2; exit 1; }
    echo "test server: $(cat "$state/ports.json")"
    ;;
  stop)
    stop_server
    ;;
  *)
    echo "usage: $0 start|stop STATE_DIR [ROOT]" >&2
    exit 2
    ;;
esac
