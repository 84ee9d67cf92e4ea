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

case "$action" in
  start)
    stop_server
    root=${3:-$state/root}
    mkdir -p "$root"
    cd "$state"
    rm -f ./*.pem ./*.der ./*.key ./*.csr ./*.ext ./*.srl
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
