#!/usr/bin/env python3
"""A loopback HTTP peer for the network tests (python3 standard library only).

Binds 127.0.0.1 on a free port (or --port), prints "PORT <n>" on one line, then serves until killed.
Routes:
  /status/<code>[?reason=TEXT]  that status with the reason (default: the standard phrase), body "status <code>"
  /noreason/<code>              a status line without any reason text
  /hang                         reads the request and never answers
  /trickle?n=N&ms=MS            N chunks of "x" with MS milliseconds between them (Content-Length set)
  /chunked?n=N                  N chunks with Transfer-Encoding: chunked
  /redirect/<n>                 302 to /redirect/<n-1>; /redirect/0 answers "done"
  /redirect-to?url=U            302 to U
  /answer/<code>?to=U           that status with Location U (default /echo) and the body "answer <code>"
  /endless-body?code=C&body=B   status C (default 302) with Location /text?body=landed and a body that
                                never ends (it stops after 60 s): B "chunked" (the default), "gzip" (chunked,
                                inflating to 64 MiB of zeros per 64 KiB sent) or "length" (Content-Length 2^40, then
                                nothing until the client closes)
  /set-cookie?c=V&c=V2          one Set-Cookie field per c value
  /cookies                      the Cookie field of the request as the body
  /echo                         JSON: method, path, headers (name list and values), body (latin-1)
  /bytes?n=N                    N bytes of a repeating pattern
  /text?body=B&type=T           body B with Content-Type T (default text/plain)
  /counter                      1 on the first request, 2 on the second, ...
  /delay?ms=MS&body=B           waits MS milliseconds, then answers B (default "late")
  /concurrent?ms=MS&id=ID       holds the request MS milliseconds (default 300), counting requests in flight
  /concurrent-stats             "peak=N order=ID,ID,..." of the /concurrent requests so far, then resets
  /short?n=N                    announces N + 100 bytes, sends N and closes the connection
"""
import argparse
import http.server
import json
import socketserver
import sys
import threading
import time
import urllib.parse
import zlib


ROUTES = {"status", "noreason", "hang", "trickle", "chunked", "redirect", "redirect-to", "answer", "endless-body",
          "set-cookie", "cookies", "echo", "bytes", "text", "delay", "counter", "concurrent", "concurrent-stats",
          "short"}
CONCURRENT = {"now": 0, "peak": 0, "order": []}
COUNTER = [0]
COUNTER_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.route()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = do_GET

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def answer(self, code, body=b"", headers=(), reason=None):
        if isinstance(body, str):
            body = body.encode()
        if code in (204, 304):
            body = b""  # these answers carry no body; bytes sent anyway would open the next response
        if reason is None:
            self.send_response(code)
        else:
            self.send_response(code, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def endless_body(self, code, kind):
        self.send_response(code)
        self.send_header("Location", "/text?body=landed")
        if kind == "length":
            self.send_header("Content-Length", str(1 << 40))
        else:
            self.send_header("Transfer-Encoding", "chunked")
        if kind == "gzip":
            self.send_header("Content-Encoding", "gzip")
        self.end_headers()
        self.close_connection = True
        if kind == "length":
            self.wfile.flush()
            self.connection.settimeout(60)
            try:
                self.connection.recv(1)
            except OSError:
                pass
            return

        def send(data):
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))

        block = b"x" * 0x10000
        if kind == "gzip":
            # After a full flush the compressor starts afresh: every later MiB of zeros deflates alike.
            compressor = zlib.compressobj(9, zlib.DEFLATED, 31)
            send(compressor.compress(bytes(1 << 20)) + compressor.flush(zlib.Z_FULL_FLUSH))
            block = (compressor.compress(bytes(1 << 20)) + compressor.flush(zlib.Z_FULL_FLUSH)) * 64
        end = time.monotonic() + 60
        while time.monotonic() < end:
            send(block)

    def route(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        parts = [p for p in url.path.split("/") if p]
        # A route may sit below any prefix (/scope/cookies), so tests can choose cookie paths.
        while len(parts) > 1 and parts[0] not in ROUTES:
            parts.pop(0)
        body = self.read_body()
        head = parts[0] if parts else ""

        if head == "status":
            code = int(parts[1])
            reason = query.get("reason", [None])[0]
            self.answer(code, "status %d" % code, reason=reason)
        elif head == "noreason":
            code = int(parts[1])
            payload = b"no reason"
            self.wfile.write(b"HTTP/1.1 %d\r\nContent-Length: %d\r\n\r\n%s" % (code, len(payload), payload))
        elif head == "hang":
            while True:
                time.sleep(1)
        elif head == "trickle":
            n = int(query.get("n", ["5"])[0])
            ms = int(query.get("ms", ["200"])[0])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            for _ in range(n):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(ms / 1000.0)
        elif head == "chunked":
            n = int(query.get("n", ["3"])[0])
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(n):
                chunk = b"chunk%d;" % i
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        elif head == "redirect":
            n = int(parts[1])
            if n <= 0:
                self.answer(200, "done")
            else:
                self.answer(302, "moved", [("Location", "/redirect/%d" % (n - 1))])
        elif head == "redirect-to":
            self.answer(302, "moved", [("Location", query["url"][0])])
        elif head == "answer":
            code = int(parts[1])
            self.answer(code, "answer %d" % code, [("Location", query.get("to", ["/echo"])[0]),
                                                   ("X-Answer", str(code))])
        elif head == "endless-body":
            self.endless_body(int(query.get("code", ["302"])[0]), query.get("body", ["chunked"])[0])
        elif head == "set-cookie":
            self.answer(200, "cookies set", [("Set-Cookie", c) for c in query.get("c", [])])
        elif head == "cookies":
            self.answer(200, self.headers.get("Cookie", ""))
        elif head == "echo":
            reply = {
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("latin-1"),
            }
            self.answer(200, json.dumps(reply), [("Content-Type", "application/json")])
        elif head == "bytes":
            n = int(query.get("n", ["1024"])[0])
            pattern = bytes(range(256))
            self.answer(200, (pattern * (n // 256 + 1))[:n], [("Content-Type", "application/octet-stream")])
        elif head == "text":
            self.answer(200, query.get("body", [""])[0], [("Content-Type", query.get("type", ["text/plain"])[0])])
        elif head == "counter":
            with COUNTER_LOCK:
                COUNTER[0] += 1
                value = COUNTER[0]
            self.answer(200, str(value))
        elif head == "concurrent":
            with COUNTER_LOCK:
                CONCURRENT["now"] += 1
                CONCURRENT["peak"] = max(CONCURRENT["peak"], CONCURRENT["now"])
                CONCURRENT["order"].append(query.get("id", ["?"])[0])
            time.sleep(int(query.get("ms", ["300"])[0]) / 1000.0)
            with COUNTER_LOCK:
                CONCURRENT["now"] -= 1
            self.answer(200, "done")
        elif head == "concurrent-stats":
            with COUNTER_LOCK:
                text = "peak=%d order=%s" % (CONCURRENT["peak"], ",".join(CONCURRENT["order"]))
                CONCURRENT["peak"] = 0
                CONCURRENT["order"] = []
            self.answer(200, text)
        elif head == "short":
            n = int(query.get("n", ["1000"])[0])
            self.send_response(200)
            self.send_header("Content-Length", str(n + 100))
            self.end_headers()
            self.wfile.write(b"s" * n)
            self.wfile.flush()
            self.close_connection = True
        elif head == "delay":
            time.sleep(int(query.get("ms", ["500"])[0]) / 1000.0)
            self.answer(200, query.get("body", ["late"])[0])
        else:
            self.answer(404, "no such route")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that give up (time-outs, aborts) are part of the tests, not errors.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


def make_server(port):
    return Server(("127.0.0.1", port), Handler)


def serve(server):
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    serve(make_server(args.port))


if __name__ == "__main__":
    sys.exit(main())
