#!/usr/bin/env python3
"""The bank's server as tests see it: plain HTTP on two ports, HTTPS on one,
and a control port that reports what the others were asked.

    test_server.py STATE_DIR [--root FOLDER]

STATE_DIR holds server.pem/.key and server-other.pem/.key (made by
test-server.sh) and receives ports.json once every port listens: "http" (two
ports), "https" (certificate from the authority "ca"), "https_other" (from
"other"), "https_tls10" and "https_tls13" (the certificate of "https", but
TLS 1.0 only and TLS 1.3 only), "control", and "rows": the servers of the
TLS table by name (see ROWS). All ports are on 127.0.0.1.

Paths on the HTTP and HTTPS ports (the last path segment decides):
    <n>.bin       n bytes of the test pattern, with Content-Length
    <n>.chunked   n bytes of the test pattern, chunked (no Content-Length)
    <n>.short     announces n bytes, sends half of them and closes
    <n>.stall     announces n bytes, sends half of them and then nothing
                  (the connection stays open for 30 s)
    <n>.stall<s>  the same, the connection open for s seconds (at most 30)
    <folder>/     200 with a small HTML index
    redirect      302 to 1.bin, with a body of its own
    redirect-to/<row>/<path>   302 to <path> on the TLS table's server of that row
    silent        reads the request and never answers
    files/<path>  a file under --root, with Content-Length
    anything else 404 with an HTML body
POST takes the same paths (its body is read and logged).

The certificate service's stand-in, under /certsvc/ (whole path decides):
    codes/personal, codes/corporate   the two codes as JSON for the query's USBKey
                                      (the corporate key holds a double certificate)
    short         "{}"            empty   no body         notjson   a text that is not JSON
    redirect      302 to codes/personal, with a body of its own
    cut           an HTML page cut short (no closing tag; the connection closes)
    slow/<ms>     the personal codes after that many milliseconds (at most 10000)
    cookie        the personal codes with two Set-Cookie headers
    text/<cs>     "中文测试" as text/plain in the charset named (UTF-8 for names that
                  begin with "utf-8" in any case, else GBK); text/none: GBK, no charset
    upload        the certificate the page posts for, readable from any origin
The control port's GET /certsvc/<route> makes codes/personal and codes/corporate
answer as that route does (GET /reset ends it).
The pattern: byte i is (i * 31 + 7) mod 256.

The control port answers GET /log with JSON:
    {"requests": [{"port", "connection", "method", "path", "user_agent", "accept_encoding",
                   "headers": [[name, value], ...] as they arrived, "body"}]}
(requests of one connection share its number)
and GET /reset clears both (and the certificate service's answer mode).
"""

import argparse
import http.server
import json
import os
import signal
import ssl
import sys
import threading
import urllib.parse

NOT_FOUND_BODY = b"<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>"
REDIRECT_BODY = b"<html><body>This document has moved.</body></html>"
MAX_REQUEST_BODY = 1 << 20
CUT_PAGE = b"<html><head><title>Certificate service</title></head><body><p>half a page"
SAMPLE_TEXT = "中文测试"
PATTERN_PERIOD = bytes(((i * 31 + 7) & 0xFF) for i in range(256))
BLOCK = PATTERN_PERIOD * 4096  # 1 MiB, a whole number of periods


def pattern(count):
    whole, rest = divmod(count, len(BLOCK))
    for _ in range(whole):
        yield BLOCK
    if rest:
        yield BLOCK[:rest]


class Journal:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.requests = []
            self.next_connection = 0

    def connection(self):
        with self.lock:
            self.next_connection += 1
            return self.next_connection

    def request(self, entry):
        with self.lock:
            self.requests.append(entry)

    def snapshot(self):
        with self.lock:
            return {"requests": list(self.requests)}


JOURNAL = Journal()
CODES_ANSWER = {"route": None}  # what codes/* answer instead of the codes
STOP = threading.Event()


class BankHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = None
    rows = {}  # the TLS table's ports by row name

    def setup(self):
        super().setup()
        self.connection_id = JOURNAL.connection()

    def log_message(self, format, *args):
        pass

    def do_POST(self):
        try:
            length = min(int(self.headers.get("Content-Length", "0") or "0"), MAX_REQUEST_BODY)
        except ValueError:
            length = 0
        try:
            body = self.rfile.read(length) if length > 0 else b""
        except (ConnectionResetError, ssl.SSLError, OSError):
            body = b""
        if len(body) < length:
            # The header block came and the body did not: logged as it arrived.
            self.close_connection = True
            self.record("POST", body)
            return
        self.answer("POST", body)

    def do_GET(self):
        self.answer("GET", b"")

    def record(self, method, body):
        JOURNAL.request({
            "port": self.server.server_address[1],
            "connection": self.connection_id,
            "method": method,
            "path": self.path,
            "user_agent": self.headers.get("User-Agent", ""),
            "accept_encoding": self.headers.get("Accept-Encoding", ""),
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
        })

    def answer(self, method, body):
        self.request_body = body
        self.record(method, body)
        path = self.path.split("?", 1)[0]
        name = path.rsplit("/", 1)[-1]
        try:
            if path.startswith("/certsvc/"):
                self.certificate_service(path[len("/certsvc/"):])
            elif path.startswith("/redirect-to/") and path.count("/") >= 3:
                row, rest = path[len("/redirect-to/"):].split("/", 1)
                if row in self.rows:
                    location = "https://localhost:%d/%s" % (self.rows[row], rest)
                    self.send_body(302, REDIRECT_BODY, [("Location", location)])
                else:
                    self.send_body(404, NOT_FOUND_BODY)
            elif path.startswith("/files/") and self.root:
                self.send_file(path[len("/files/"):])
            elif name.endswith(".bin") and name[:-4].isdigit():
                self.send_pattern(int(name[:-4]))
            elif name.endswith(".chunked") and name[:-8].isdigit():
                self.send_chunked(int(name[:-8]))
            elif name.endswith(".short") and name[:-6].isdigit():
                self.send_short(int(name[:-6]))
            elif self.stall_seconds(name) is not None:
                self.send_short(int(name.split(".", 1)[0]))
                STOP.wait(self.stall_seconds(name))
            elif path.endswith("/"):
                self.send_body(200, b"<html><body>index</body></html>")
            elif name == "redirect":
                self.send_body(302, REDIRECT_BODY, [("Location", "1.bin")])
            elif path.startswith("/status/") and name.isdigit():
                self.send_body(int(name), b"<html><body>Service under maintenance</body></html>")
            elif name == "silent":
                STOP.wait(30)
                self.close_connection = True
            else:
                self.send_body(404, NOT_FOUND_BODY)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    @staticmethod
    def stall_seconds(name):
        """How long <n>.stall or <n>.stall<s> holds its connection; None for other names."""
        count, dot, rest = name.partition(".")
        if not dot or not count.isdigit() or not rest.startswith("stall"):
            return None
        seconds = rest[len("stall"):]
        if not seconds:
            return 30
        return min(int(seconds), 30) if seconds.isdigit() else None

    def query(self):
        return urllib.parse.parse_qs(self.path.split("?", 1)[1] if "?" in self.path else "",
                                     keep_blank_values=True)

    def codes(self, corporate):
        key = self.query().get("USBKey", [""])[0]
        if corporate:
            answer = {"certDN": "CN=%s,OU=Corporate,O=Chenglan Bank" % key, "keyLength": "2048|256",
                      "keyAlg": "RSA|SM2", "certRefKey": "REF-C-" + key, "certAuthKey": "AUTH-C-" + key}
        else:
            answer = {"certDN": "CN=%s,OU=Personal,O=Chenglan Bank" % key, "keyLength": "2048", "keyAlg": "RSA",
                      "certRefKey": "REF-P-" + key, "certAuthKey": "AUTH-P-" + key,
                      "customerId": "C" + key[-6:], "userId": "U" + key[-6:]}
        return json.dumps(answer).encode()

    def certificate_service(self, route):
        as_json = "application/json; charset=UTF-8"
        substitute = CODES_ANSWER["route"]
        if route in ("codes/personal", "codes/corporate") and substitute and substitute != route:
            route = substitute
        if route in ("codes/personal", "codes/corporate"):
            self.send_body(200, self.codes(route.endswith("corporate")), content_type=as_json)
        elif route == "short":
            self.send_body(200, b"{}", content_type=as_json)
        elif route == "empty":
            self.send_body(200, b"", content_type=as_json)
        elif route == "notjson":
            self.send_body(200, b"service unavailable, try later", content_type="text/plain")
        elif route == "redirect":
            self.send_body(302, REDIRECT_BODY, [("Location", "/certsvc/codes/personal")])
        elif route == "cut":
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(CUT_PAGE)
            self.wfile.flush()
            self.close_connection = True
        elif route.startswith("slow/") and route[5:].isdigit():
            STOP.wait(min(int(route[5:]), 10000) / 1000.0)
            self.send_body(200, self.codes(False), content_type=as_json)
        elif route == "cookie":
            self.send_body(200, self.codes(False), [("Set-Cookie", "SESSION=abc123; Path=/"),
                                                    ("Set-Cookie", "lang=zh_CN")], content_type=as_json)
        elif route.startswith("text/"):
            charset = route[5:]
            utf8 = charset.lower().startswith("utf-8")
            content_type = "text/plain" if charset == "none" else "text/plain; charset=" + charset
            self.send_body(200, SAMPLE_TEXT.encode("utf-8" if utf8 else "gbk"), content_type=content_type)
        elif route == "upload":
            form = urllib.parse.parse_qs(self.request_body.decode("utf-8", "replace"))
            self.send_body(200, ("CERTIFICATE-FOR-" + form.get("certDN", [""])[0]).encode(),
                           [("Access-Control-Allow-Origin", "*")], content_type="text/plain; charset=UTF-8")
        else:
            self.send_body(404, NOT_FOUND_BODY)

    def send_body(self, status, body, headers=(), content_type="text/html"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for key, value in headers:
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(body)

    def send_pattern(self, count):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(count))
        self.end_headers()
        for block in pattern(count):
            self.wfile.write(block)

    def send_chunked(self, count):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for block in pattern(count):
            for start in range(0, len(block), 65536):
                piece = block[start:start + 65536]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        self.wfile.write(b"0\r\n\r\n")

    def send_short(self, count):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(count))
        self.send_header("Connection", "close")
        self.end_headers()
        for block in pattern(count // 2):
            self.wfile.write(block)
        self.wfile.flush()
        self.close_connection = True

    def send_file(self, relative):
        root = os.path.realpath(self.root)
        target = os.path.realpath(os.path.join(root, relative))
        if not target.startswith(root + os.sep) or not os.path.isfile(target):
            self.send_body(404, NOT_FOUND_BODY)
            return
        with open(target, "rb") as source:
            data = source.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class ControlHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        if self.path == "/reset":
            JOURNAL.reset()
            CODES_ANSWER["route"] = None
            body = b"{}"
        elif self.path.startswith("/certsvc/"):
            CODES_ANSWER["route"] = self.path[len("/certsvc/"):]
            body = b"{}"
        elif self.path == "/log":
            body = json.dumps(JOURNAL.snapshot()).encode()
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False


class TlsServer(Server):
    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def get_request(self):
        sock, address = self.socket.accept()
        # The handshake happens in the request's own thread, on its first read.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # clients that reject our certificate end their handshakes


# The TLS table's servers: row name -> the protocol versions spoken (None for
# the defaults). Each serves rows/<name>.chain with rows/<name>.key.
ROWS = {
    # meet the certificate rule
    "rsa2048": None, "ecdsa-p256": None, "intermediate": None,
    "tls12": (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_2),
    "tls13": (ssl.TLSVersion.TLSv1_3, ssl.TLSVersion.TLSv1_3),
    # the system's checks may pass them; the certificate rule does not
    "sha1-leaf": None, "md5-leaf": None, "rsa1024-leaf": None, "sha1-intermediate": None,
    "p224-intermediate": None, "weak-root": None,
    # the system's checks refuse them
    "expired": None, "not-yet-valid": None, "wrong-host": None, "self-signed": None, "untrusted": None,
    "incomplete": None, "tls10-tls11": (ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1_1),
}


def row_context(state, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # Level 0: OpenSSL would not even load a weak certificate, nor speak TLS 1.0.
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    versions = ROWS[name]
    if versions is not None:
        context.minimum_version, context.maximum_version = versions
    context.load_cert_chain(os.path.join(state, "rows", name + ".chain"), os.path.join(state, "rows", name + ".key"))
    return context


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("state")
    parser.add_argument("--root")
    args = parser.parse_args()
    BankHandler.root = args.root

    servers = [Server(("127.0.0.1", 0), BankHandler), Server(("127.0.0.1", 0), BankHandler)]
    tls = []
    # (certificate, the one protocol version spoken, or None for the defaults)
    for name, only in (("server", None), ("server-other", None), ("server", ssl.TLSVersion.TLSv1),
                       ("server", ssl.TLSVersion.TLSv1_3)):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        if only is not None:
            if only == ssl.TLSVersion.TLSv1:
                context.set_ciphers("DEFAULT:@SECLEVEL=0")  # OpenSSL 3 refuses TLS 1.0 above level 0
            context.minimum_version = only
            context.maximum_version = only
        context.load_cert_chain(os.path.join(args.state, name + ".pem"), os.path.join(args.state, name + ".key"))
        tls.append(TlsServer(("127.0.0.1", 0), BankHandler, context))
    rows = {name: TlsServer(("127.0.0.1", 0), BankHandler, row_context(args.state, name)) for name in ROWS}
    BankHandler.rows = {name: server.server_address[1] for name, server in rows.items()}
    control = Server(("127.0.0.1", 0), ControlHandler)
    everything = servers + tls + list(rows.values()) + [control]
    for server in everything:
        threading.Thread(target=server.serve_forever, daemon=True).start()

    ports = {
        "http": [s.server_address[1] for s in servers],
        "https": tls[0].server_address[1],
        "https_other": tls[1].server_address[1],
        "https_tls10": tls[2].server_address[1],
        "https_tls13": tls[3].server_address[1],
        "rows": {name: server.server_address[1] for name, server in rows.items()},
        "control": control.server_address[1],
        "pid": os.getpid(),
    }
    temporary = os.path.join(args.state, "ports.json.tmp")
    with open(temporary, "w") as out:
        json.dump(ports, out)
    os.replace(temporary, os.path.join(args.state, "ports.json"))

    signal.signal(signal.SIGTERM, lambda *_: STOP.set())
    signal.signal(signal.SIGINT, lambda *_: STOP.set())
    STOP.wait()
    # Request threads are daemons: leaving ends them and closes every socket.


if __name__ == "__main__":
    sys.exit(main())
