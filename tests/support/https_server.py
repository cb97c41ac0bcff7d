#!/usr/bin/env python3
"""A throw-away HTTPS server on 127.0.0.1 for the client tests.

Usage: https_server.py FOLDER [CERTIFICATES]. Puts a certificate for 127.0.0.1 in FOLDER/ca.pem
and a second, unrelated one in FOLDER/other-ca.pem, serves on a free port and, once it listens,
writes that port to FOLDER/port and as one line to its output. Runs until killed.

The certificates are made once in CERTIFICATES (FOLDER when not given), which many servers share:
the first to find none makes them under a lock, and they are made afresh after a day, well
before they expire. Each server copies them into its own FOLDER, so a test never sees a
certificate change under it. FOLDER/log gets one line per request served: method, path,
the request headers the tests look at, and whether the whole answer went out.

A test may set the answer for a path of its own: FOLDER/routes/<path as hexadecimal UTF-8>.json
holds "status", "headers" (pairs), "body" (hexadecimal) and "hold" (send the headers and the
first byte, then nothing more).
"""
import fcntl
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import threading
import time

folder = sys.argv[1]
certificates = sys.argv[2] if len(sys.argv) > 2 else folder
log_lock = threading.Lock()
CERTIFICATE_FILES = ("ca.pem", "ca-key.pem", "other-ca.pem", "other-ca-key.pem")
REMAKE_AFTER_SECONDS = 86400


def make_certificate(name):
    key = os.path.join(certificates, name + "-key.pem")
    cert = os.path.join(certificates, name + ".pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "3", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def take_certificates():
    os.makedirs(certificates, exist_ok=True)
    with open(os.path.join(certificates, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        made = os.path.join(certificates, "made")
        if not os.path.exists(made) or time.time() - os.path.getmtime(made) > REMAKE_AFTER_SECONDS:
            make_certificate("ca")
            make_certificate("other-ca")
            open(made, "w").close()
        if certificates != folder:
            for name in CERTIFICATE_FILES:
                shutil.copyfile(os.path.join(certificates, name), os.path.join(folder, name))
    return os.path.join(folder, "ca.pem"), os.path.join(folder, "ca-key.pem")


def log(entry):
    with log_lock:
        with open(os.path.join(folder, "log"), "a") as f:
            f.write(json.dumps(entry) + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def entry(self, complete):
        log({"method": self.command, "path": self.path, "complete": complete,
             "user-agent": self.headers.get("User-Agent", ""), "accept": self.headers.get("Accept", ""),
             "content-type": self.headers.get("Content-Type"), "if-none-match": self.headers.get("If-None-Match"),
             "body": self.body})

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)
        self.entry(True)

    def stream(self, total):
        # No length announced: the client learns the size only by receiving it.
        self.send_response(200)
        self.send_header("Connection", "close")
        self.end_headers()
        sent = 0
        piece = b"z" * 65536
        try:
            while sent < total:
                self.wfile.write(piece)
                sent += len(piece)
            self.wfile.flush()
            self.entry(True)
        except OSError:
            self.entry(False)

    def hold(self, status=200, first=b"a", length=1000, headers=()):
        # Announces more than it sends, then stays silent: the client waits until it gives up.
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.write(first)
        self.wfile.flush()
        try:
            for _ in range(600):
                time.sleep(0.1)
                self.wfile.write(b"")
        except OSError:
            pass
        self.entry(False)

    def set_route(self, path):
        name = os.path.join(folder, "routes", path.encode("utf-8").hex() + ".json")
        try:
            with open(name) as f:
                route = json.load(f)
        except OSError:
            return False
        body = bytes.fromhex(route.get("body", ""))
        headers = [tuple(pair) for pair in route.get("headers", [])]
        if route.get("hold"):
            self.hold(route.get("status", 200), body[:1] or b" ", len(body) + 1, headers)
        else:
            self.answer(route.get("status", 200), body, headers)
        return True

    def route(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        self.body = self.rfile.read(length).decode("latin-1") if length else ""
        path, _, query = self.path.partition("?")
        if self.set_route(path):
            return
        if path == "/hello":
            self.answer(200, b"hello")
        elif path == "/echo":
            self.answer(201, self.body.encode("latin-1"))
        elif path == "/sized":
            self.answer(200, b"x" * int(query))
        elif path == "/stream":
            self.stream(int(query))
        elif path == "/etag":
            if self.headers.get("If-None-Match") == '"v1"':
                self.answer(304, headers=[("ETag", '"v1"')])
            else:
                self.answer(200, b"fresh", headers=[("ETag", '"v1"')])
        elif path == "/busy":
            self.answer(429, b"later", headers=[("Retry-After", "120")])
        elif path == "/moved":
            self.answer(302, headers=[("Location", query)])
        elif path == "/hold":
            self.hold()
        else:
            self.answer(404, b"none")

    def do_GET(self):
        self.route()

    def do_POST(self):
        self.route()


ca, key = take_certificates()
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(ca, key)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
# The readiness signal the test waits for: the socket listens from here on.
print(server.server_address[1], flush=True)
sys.stdout.close()
server.serve_forever()
