#!/usr/bin/env python3
"""A hostile loopback peer for the network tests (python3 standard library only).

Binds 127.0.0.1 on a free port, prints "PORT <n>" on one line, then serves until killed or until
it has been idle for --idle seconds (default 120): it always ends by itself.
Routes (HTTP/1.1, one request per connection):
  /bomb?mib=M       a gzip body that inflates to M MiB of zeros (default 1024) from about M KiB
  /endless          a chunked body that never ends; the peer counts such connections open and closed
  /state            "open=N closed=M" of the /endless connections so far
  /headers?n=N      a 200 answer with N header fields (default 100000), then the body "ok"
  /flood?n=N&size=S a WebSocket that sends N text frames (default 2000000) of S bytes (default 5)
                    as fast as the client reads them, then closes
  /trickle?part=P&every=S  one byte every S seconds (default 1): of the body after a whole header
                    (P "body", the default) or of the header block itself (P "headers")
  /trickle-state    "open=N closed=M" of the /trickle connections so far; a client's close is seen
                    at once, not at the next byte
  /cut-headers?at=N the first N bytes of a whole answer's header block, then the connection closes
  /socket.io/1/     a Socket.IO handshake answer whose body comes one byte a second
Every stream stops after --limit seconds (default 60) even when the client keeps reading.
"""
import argparse
import base64
import hashlib
import select
import socket
import socketserver
import sys
import threading
import time
import urllib.parse
import zlib

STATE = {"open": 0, "closed": 0, "last": time.monotonic()}
STATE_LOCK = threading.Lock()
LIMIT = [60.0]


def touch():
    with STATE_LOCK:
        STATE["last"] = time.monotonic()


def gzip_zeros(mib):
    """Header, one deflate block per MiB of zeros and the trailer, without deflating M MiB."""
    chunk = bytes(1 << 20)
    compressor = zlib.compressobj(9, zlib.DEFLATED, 31)
    first = compressor.compress(chunk) + compressor.flush(zlib.Z_FULL_FLUSH)
    # After a full flush the compressor starts afresh, so every later MiB deflates the same way.
    again = compressor.compress(chunk) + compressor.flush(zlib.Z_FULL_FLUSH)
    crc = crc32_zeros(mib)
    trailer = b"\x03\x00" + crc.to_bytes(4, "little") + ((mib << 20) & 0xFFFFFFFF).to_bytes(4, "little")
    return first + again * (mib - 1) + trailer


def gf2_times(matrix, vector):
    total = 0
    row = 0
    while vector:
        if vector & 1:
            total ^= matrix[row]
        vector >>= 1
        row += 1
    return total


def crc32_shift(crc, length):
    """The CRC register after length more zero bytes, before the final inversion (zlib's combine)."""
    odd = [0xEDB88320] + [1 << n for n in range(31)]  # one zero bit
    even = [gf2_times(odd, odd[n]) for n in range(32)]  # two zero bits
    odd = [gf2_times(even, even[n]) for n in range(32)]  # four zero bits
    while length:
        even = [gf2_times(odd, odd[n]) for n in range(32)]
        if length & 1:
            crc = gf2_times(even, crc)
        length >>= 1
        if not length:
            break
        odd = [gf2_times(even, even[n]) for n in range(32)]
        if length & 1:
            crc = gf2_times(odd, crc)
        length >>= 1
    return crc


def crc32_zeros(mib):
    """The CRC-32 of mib MiB of zeros: crc(A + B) = shift(crc(A), len(B)) ^ crc(B)."""
    unit = zlib.crc32(bytes(1 << 20))
    total, have = 0, 0
    power, size = unit, 1 << 20
    while mib:
        if mib & 1:
            total = crc32_shift(total, size) ^ power if have else power
            have += size
        mib >>= 1
        if mib:
            power = crc32_shift(power, size) ^ power
            size *= 2
    return total


BOMBS = {}


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        touch()
        self.request.settimeout(30)
        data = b""
        while b"\r\n\r\n" not in data:
            more = self.request.recv(65536)
            if not more or len(data) > 65536:
                return
            data += more
        head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
        parts = head[0].split(" ")
        if len(parts) < 2:
            return
        url = urllib.parse.urlsplit(parts[1])
        query = urllib.parse.parse_qs(url.query)
        headers = {}
        for line in head[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        number = lambda name, default: int(query.get(name, [default])[0])
        try:
            if url.path == "/bomb":
                self.bomb(number("mib", 1024))
            elif url.path == "/endless":
                self.endless()
            elif url.path == "/state":
                with STATE_LOCK:
                    text = "open=%d closed=%d" % (STATE["open"], STATE["closed"])
                self.answer(text.encode())
            elif url.path == "/headers":
                self.header_flood(number("n", 100000))
            elif url.path == "/flood":
                self.flood(headers, number("n", 2000000), min(number("size", 5), 65535))
            elif url.path in SLOW_ROUTES:
                SLOW_ROUTES[url.path](self.request, query)
            else:
                self.answer(b"unknown", "404 Not Found")
        except OSError:
            pass
        touch()

    def answer(self, body, status="200 OK", extra=""):
        self.request.sendall(("HTTP/1.1 %s\r\nContent-Length: %d\r\nConnection: close\r\n%s\r\n" %
                              (status, len(body), extra)).encode() + body)

    def bomb(self, mib):
        if mib not in BOMBS:
            BOMBS[mib] = gzip_zeros(mib)
        self.answer(BOMBS[mib], extra="Content-Type: application/octet-stream\r\nContent-Encoding: gzip\r\n")

    def endless(self):
        with STATE_LOCK:
            STATE["open"] += 1
        try:
            self.request.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n\r\n")
            chunk = b"4000\r\n" + b"x" * 0x4000 + b"\r\n"
            end = time.monotonic() + LIMIT[0]
            while time.monotonic() < end:
                self.request.sendall(chunk)
        finally:
            with STATE_LOCK:
                STATE["open"] -= 1
                STATE["closed"] += 1

    def header_flood(self, n):
        lines = b"".join(b"X-Flood-%d: v\r\n" % i for i in range(n))
        self.request.sendall(b"HTTP/1.1 200 OK\r\n" + lines + b"Content-Length: 2\r\nConnection: close\r\n\r\nok")

    def flood(self, headers, n, size):
        key = headers.get("sec-websocket-key", "")
        accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
        self.request.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        payload = (b"flood" * (size // 5 + 1))[:size]
        length = bytes([size]) if size < 126 else b"\x7e" + size.to_bytes(2, "big")
        frame = b"\x81" + length + payload
        batch = frame * 1000
        end = time.monotonic() + LIMIT[0]
        sent = 0
        while sent < n and time.monotonic() < end:
            count = min(1000, n - sent)
            self.request.sendall(batch if count == 1000 else frame * count)
            sent += count
        self.request.sendall(b"\x88\x02\x03\xe8")
        time.sleep(0.5)


TRICKLE = {"open": 0, "closed": 0}
CUT_HEADER_BLOCK = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\n"


def dribble(connection, data, every):
    """Sends data a byte at a time, every seconds apart, until it is all sent, the client closes or
    the stream limit passes; the wait for the next byte watches for the client's close."""
    with STATE_LOCK:
        TRICKLE["open"] += 1
    try:
        end = time.monotonic() + LIMIT[0]
        for i in range(len(data)):
            if time.monotonic() >= end:
                break
            connection.sendall(data[i:i + 1])
            readable, _, _ = select.select([connection], [], [], every)
            if readable and not connection.recv(4096):
                break
    except OSError:
        pass
    finally:
        with STATE_LOCK:
            TRICKLE["open"] -= 1
            TRICKLE["closed"] += 1


def trickle(connection, query):
    every = float(query.get("every", ["1"])[0])
    body = b"x" * 100000
    if query.get("part", ["body"])[0] == "headers":
        dribble(connection, b"HTTP/1.1 200 OK\r\n" + b"X-Slow: " + b"s" * 100000 + b"\r\n\r\n", every)
        return
    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body))
    dribble(connection, body, every)


def trickle_state(connection, query):
    with STATE_LOCK:
        text = ("open=%d closed=%d" % (TRICKLE["open"], TRICKLE["closed"])).encode()
    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(text) + text)


def cut_headers(connection, query):
    connection.sendall(CUT_HEADER_BLOCK[:int(query.get("at", ["17"])[0])])


def slow_handshake(connection, query):
    body = b"4d2f6e01:60:60:websocket,xhr-polling"
    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                       b"Connection: close\r\n\r\n" % len(body))
    dribble(connection, body, 1.0)


SLOW_ROUTES = {
    "/trickle": trickle,
    "/trickle-state": trickle_state,
    "/cut-headers": cut_headers,
    "/socket.io/1/": slow_handshake,
}


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--idle", type=float, default=120.0)
    parser.add_argument("--limit", type=float, default=60.0)
    args = parser.parse_args()
    LIMIT[0] = args.limit
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    while True:
        time.sleep(1)
        with STATE_LOCK:
            idle = time.monotonic() - STATE["last"]
            busy = STATE["open"] > 0 or TRICKLE["open"] > 0
        if idle > args.idle and not busy:
            server.shutdown()
            return


if __name__ == "__main__":
    sys.exit(main())
