#!/usr/bin/env python3
"""A loopback TCP relay that reads slowly from its clients (standard library only).

Usage: throttle_proxy.py UPSTREAM_PORT RATE [--stop-after BYTES]. Binds 127.0.0.1 on a free port,
prints "PORT <n>" and relays each connection to 127.0.0.1:UPSTREAM_PORT. What the upstream sends goes
back at once; what the client sends is read at RATE bytes a second (0: as fast as it comes) through
a small receive buffer, so the client's socket fills as it does before a slow reader. With
--stop-after, once BYTES have come from a client, its relay stops in both directions and holds the
link open: a server that stopped reading and answering.
"""
import argparse
import socket
import socketserver
import sys
import threading
import time

CHUNK = 16 * 1024
ARGS = [None]


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        args = ARGS[0]
        client = self.request
        try:
            upstream = socket.create_connection(("127.0.0.1", args.upstream_port))
        except OSError:
            return
        stopped = threading.Event()
        threading.Thread(target=self.relay_back, args=(upstream, client, stopped), daemon=True).start()
        taken = 0
        allowance = 0.0
        last = time.monotonic()
        try:
            while True:
                if args.stop_after is not None and taken >= args.stop_after:
                    stopped.set()
                    time.sleep(120)
                    return
                want = CHUNK if args.stop_after is None else min(CHUNK, args.stop_after - taken)
                if args.rate > 0:
                    now = time.monotonic()
                    # At most one chunk's worth saved up: an idle link gets no burst afterwards.
                    allowance = min(allowance + (now - last) * args.rate, CHUNK)
                    last = now
                    if allowance < want:
                        time.sleep((want - allowance) / args.rate)
                        continue
                data = client.recv(want)
                if not data:
                    upstream.shutdown(socket.SHUT_WR)
                    return
                allowance -= len(data)
                upstream.sendall(data)
                taken += len(data)
        except OSError:
            return

    @staticmethod
    def relay_back(upstream, client, stopped):
        try:
            while True:
                data = upstream.recv(65536)
                if stopped.is_set():
                    return
                if not data:
                    client.shutdown(socket.SHUT_WR)
                    return
                client.sendall(data)
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def server_bind(self):
        # Accepted sockets inherit it: the client's bytes wait in its own socket, not in ours.
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32 * 1024)
        super().server_bind()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("upstream_port", type=int)
    parser.add_argument("rate", type=int)
    parser.add_argument("--stop-after", type=int)
    ARGS[0] = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
