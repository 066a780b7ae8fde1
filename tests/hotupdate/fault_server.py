#!/usr/bin/env python3
"""A loopback file server that misbehaves on request, for the hot-update tests (standard library only).

  fault_server.py --root DIR --faults FILE --log FILE [--seed N]

Serves the files under DIR with strong ETags, Range and If-Range like a plain static server. Binds
127.0.0.1 on a free port and prints "PORT <n>" on one line; everything else goes to the standard error.

FILE (JSON, read again at every request, so a test mends the server by rewriting it) maps a URL path
to its fault:
  "cut"            the full length is announced, a random number of bytes (1 to length - 1, from the
                   seed and the path) is sent, then the connection is closed
  "wrong"          other bytes of the same length
  "404"            not found
  "slow[:RATE]"    the right bytes at RATE bytes a second (default 16384), in small steps

Each answered request adds "PATH STATUS RANGE CUT" to the log (RANGE "-" without a Range field, CUT
the number of bytes sent before a cut, else "-").
"""
import argparse
import hashlib
import http.server
import json
import os
import random
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

LOG_LOCK = threading.Lock()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_HEAD(self):
        self.serve(body=False)

    def do_GET(self):
        self.serve(body=True)

    def record(self, status, cut="-"):
        line = "%s %d %s %s\n" % (self.url_path, status, self.headers.get("Range") or "-", cut)
        with LOG_LOCK:
            with open(self.server.log_path, "a") as log:
                log.write(line)

    def fault(self):
        try:
            with open(self.server.faults_path) as f:
                faults = json.load(f)
            self.server.last_faults = faults
        except (OSError, ValueError):
            faults = self.server.last_faults  # a file being rewritten: keep the last complete one
        return faults.get(self.url_path, "")

    def serve(self, body):
        self.url_path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        fault = self.fault()
        root = self.server.root
        target = os.path.realpath(os.path.join(root, self.url_path.lstrip("/")))
        if fault == "404" or not target.startswith(root + os.sep) or not os.path.isfile(target):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            self.record(404)
            return
        with open(target, "rb") as f:
            data = f.read()
        if fault == "wrong":
            data = bytes(b ^ 0x5A for b in data)
        etag = '"%s"' % hashlib.md5(data).hexdigest()

        first = 0
        status = 200
        wanted = self.headers.get("Range")
        validator = self.headers.get("If-Range")
        if wanted and wanted.startswith("bytes=") and (validator is None or validator == etag):
            start, _, end = wanted[6:].partition("-")
            if start.isdigit() and (end == "" or end.isdigit()):
                first = int(start)
                last = int(end) if end else len(data) - 1
                if first >= len(data) or last < first:
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % len(data))
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    self.record(416)
                    return
                status = 206
                part = data[first:last + 1]
                range_field = "bytes %d-%d/%d" % (first, first + len(part) - 1, len(data))
        if status == 200:
            part = data
        self.send_response(status)
        self.send_header("Content-Length", str(len(part)))
        self.send_header("ETag", etag)
        self.send_header("Accept-Ranges", "bytes")
        if status == 206:
            self.send_header("Content-Range", range_field)
        self.end_headers()
        if not body:
            self.record(status)
            return

        if fault == "cut" and len(part) > 1:
            at = random.Random("%d:%s" % (self.server.seed, self.url_path)).randint(1, len(part) - 1)
            self.wfile.write(part[:at])
            self.wfile.flush()
            self.record(status, str(at))
            sys.stderr.write("fault_server: %s cut after %d of %d bytes (seed %d)\n"
                             % (self.url_path, at, len(part), self.server.seed))
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_WR)
            return
        if fault.startswith("slow"):
            rate = int(fault.partition(":")[2] or 16384)
            step = max(1, rate // 50)
            try:
                for at in range(0, len(part), step):
                    if at:
                        time.sleep(step / rate)
                    self.wfile.write(part[at:at + step])
                    self.wfile.flush()
            except OSError:
                self.record(status, "closed")
                return
            self.record(status)
            return
        self.wfile.write(part)
        self.record(status)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--faults", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.root = os.path.realpath(args.root)
    server.faults_path = args.faults
    server.log_path = args.log
    server.last_faults = {}
    server.seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 31)
    sys.stderr.write("fault_server: seed %d\n" % server.seed)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
