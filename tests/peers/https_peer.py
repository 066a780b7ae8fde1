#!/usr/bin/env python3
"""The TLS twin of http_peer.py: the same routes over HTTPS with the given certificate and key.

  https_peer.py --cert server.pem --key server.key [--port N]
"""
import argparse
import os
import ssl
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_peer  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    server = http_peer.make_server(args.port)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    http_peer.serve(server)


if __name__ == "__main__":
    sys.exit(main())
