#!/usr/bin/env python3
"""A loopback WebSocket server writing raw frames, for hostile-input tests (standard library only).

Binds 127.0.0.1 on a free port, prints "PORT <n>", answers every opening handshake (the path picks
what follows), then serves until killed. With --tls CERT KEY every connection is TLS ("wss"). Paths:
  /oversize          a binary frame header announcing 16 MiB + 1 bytes, then a few of them
  /masked-ping       a ping frame with the mask bit set
  /fragmented-ping   a ping frame without FIN
  /bad-close-code    a close frame with status 1005 (never valid on the wire)
  /bad-utf8          a text frame holding bytes that are not UTF-8
  /reserved-opcode   a frame with opcode 3
  /nul-text          the text "a\\0b", an empty text and the binary bytes 00 ff
  /no-close-answer   reads whatever comes and never answers a close frame
  /close-kept-open   answers the client's close frame with its own but never ends the link
  /bad-accept        a handshake answer with a wrong Sec-WebSocket-Accept
  /unoffered-protocol  a handshake answer choosing the subprotocol "other"
  /not-websocket     a plain 404 answer
  /unread            never reads after the handshake: a large message stays stuck on its way; the
                     link is held for a minute
  /close-then-drop   sends a close frame, reads the client's, then drops the link without a TLS close
                     notice (over TLS it waits for the client's notice first: the client sees a
                     stream cut short)
  /close-then-reset  the same, but ends the link with a reset
  /close-and-drop    sends a close frame and drops the link at once, reading nothing (over TLS without
                     a close notice)
  /socket.io/1/?...  a Socket.IO 1.x handshake answer (session "flood"); its WebSocket, at
  /socket.io/1/websocket/..., confirms the default namespace and then sends pings of 64 KiB as
                     fast as the client takes them, never reading what comes back
"""
import argparse
import base64
import hashlib
import socket
import socketserver
import ssl
import struct
import sys
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
TLS = [None]
SOCKETIO_HANDSHAKE = b'{"sid":"flood","upgrades":[],"pingInterval":25000,"pingTimeout":60000}'


def frame(opcode, payload=b"", fin=True, masked=False, length=None):
    first = (0x80 if fin else 0) | opcode
    n = len(payload) if length is None else length
    mask_bit = 0x80 if masked else 0
    if n < 126:
        head = struct.pack("!BB", first, mask_bit | n)
    elif n < 65536:
        head = struct.pack("!BBH", first, mask_bit | 126, n)
    else:
        head = struct.pack("!BBQ", first, mask_bit | 127, n)
    if masked:
        key = b"\x01\x02\x03\x04"
        payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
        head += key
    return head + payload


def read_client_frame(connection):
    """Reads one whole frame of the client's (masked, so at least six bytes); False when it is gone."""
    data = b""
    while len(data) < 2 or len(data) < 6 + (data[1] & 0x7F):
        chunk = connection.recv(4096)
        if not chunk:
            return False
        data += chunk
    return True


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        if TLS[0] is not None:
            try:
                self.request = TLS[0].wrap_socket(self.request, server_side=True)
            except (OSError, ssl.SSLError):
                return
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.request.recv(4096)
            if not chunk:
                return
            data += chunk
        lines = data.split(b"\r\n")
        path = lines[0].split(b" ")[1].decode()
        key = b""
        for line in lines[1:]:
            if line.lower().startswith(b"sec-websocket-key:"):
                key = line.split(b":", 1)[1].strip()
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
        if path.startswith("/socket.io/1/?"):
            self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                                 b"Connection: close\r\n\r\n" % len(SOCKETIO_HANDSHAKE) + SOCKETIO_HANDSHAKE)
            return
        if path == "/not-websocket":
            self.request.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return
        if path == "/bad-accept":
            accept = base64.b64encode(b"x" * 20)
        extra = b"Sec-WebSocket-Protocol: other\r\n" if path == "/unoffered-protocol" else b""
        self.request.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             b"Sec-WebSocket-Accept: " + accept + b"\r\n" + extra + b"\r\n")
        out = {
            "/oversize": frame(0x2, b"x" * 64, length=16 * 1024 * 1024 + 1)[:80],
            "/masked-ping": frame(0x9, b"hi", masked=True),
            "/fragmented-ping": frame(0x9, b"hi", fin=False),
            "/bad-close-code": frame(0x8, struct.pack("!H", 1005)),
            "/bad-utf8": frame(0x1, b"ok\xff\xfe"),
            "/reserved-opcode": frame(0x3, b"?"),
            "/nul-text": frame(0x1, b"a\x00b") + frame(0x1, b"") + frame(0x2, b"\x00\xff"),
        }.get(path, b"")
        if out:
            self.request.sendall(out)
        try:
            if path == "/unread":
                time.sleep(60)
                return
            if path in ("/close-then-drop", "/close-then-reset"):
                self.close_then_drop(path == "/close-then-reset")
                return
            if path == "/close-and-drop":
                self.request.sendall(frame(0x8, struct.pack("!H", 1000)))
                self.drop(self.request, False)
                return
            if path.startswith("/socket.io/1/websocket/"):
                self.ping_flood()
                return
        except OSError:
            return
        # Whatever the client sends now is its close frame: a server ends the link then, except on
        # /no-close-answer, which keeps it open until the client goes or a minute passes.
        self.request.settimeout(60)
        try:
            if path == "/close-kept-open":
                if self.request.recv(4096):
                    self.request.sendall(frame(0x8, struct.pack("!H", 1000)))
                while self.request.recv(4096):
                    pass
                return
            while self.request.recv(4096):
                if path != "/no-close-answer":
                    break
        except OSError:
            pass


    def close_then_drop(self, reset):
        self.request.sendall(frame(0x8, struct.pack("!H", 1000)))
        self.request.settimeout(10)
        if not read_client_frame(self.request):
            return
        raw = self.request
        if isinstance(raw, ssl.SSLSocket):
            if not reset:
                # The client's close notice follows its close frame; take it, send none.
                raw.settimeout(1)
                try:
                    raw.recv(4096)
                except (OSError, ssl.SSLError):
                    pass
        self.drop(raw, reset)

    @staticmethod
    def drop(raw, reset):
        if isinstance(raw, ssl.SSLSocket):
            # Without unwrap() the TLS layer is dropped as it is: no close notice goes out.
            raw = socket.socket(fileno=raw.detach())
        if reset:
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        raw.close()

    def ping_flood(self):
        ping = frame(0x1, b"2" + b"p" * 65536)
        self.request.sendall(frame(0x1, b"40"))
        end = time.monotonic() + 30
        while time.monotonic() < end:
            self.request.sendall(ping)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()
    if args.tls:
        TLS[0] = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        TLS[0].load_cert_chain(args.tls[0], args.tls[1])
    server = Server(("127.0.0.1", 0), Handler)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
