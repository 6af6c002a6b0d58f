#!/usr/bin/env python3
"""Loopback HTTP(S) server for the update client's tests and benchmarks.

Routes come from a JSON file that is read again on every request, so one server
serves every case of a test suite:
  {"/path": {"status": 200, "body": "text" | "body_file": "/abs/path",
             "headers": {"Name": "value"},
             "mode": "normal" | "truncate" | "endless" | "no_length" | "stall",
             "location": "https://..."}}
A route is looked up by the full request path with its query, then without it;
unknown paths answer 404. Every request is appended to the log file as one JSON line
(path and headers). Prints "PORT <n>" once it listens.
"""
import argparse
import json
import os
import shutil
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_GET(self):
            with open(args.log, "a", encoding="utf-8") as log:
                log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
            try:
                with open(args.routes, encoding="utf-8") as routes_file:
                    routes = json.load(routes_file)
            except (OSError, ValueError):
                routes = {}
            route = routes.get(self.path) or routes.get(self.path.split("?", 1)[0])
            if route is None:
                route = {"status": 404, "body": "not found"}
            self.answer(route)

        def answer(self, route):
            status = route.get("status", 200)
            mode = route.get("mode", "normal")
            body_file = route.get("body_file")
            body = route.get("body", "").encode("utf-8")
            length = os.path.getsize(body_file) if body_file else len(body)

            self.send_response(status)
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            if "location" in route:
                self.send_header("Location", route["location"])
            if mode == "endless":
                self.send_header("Connection", "close")
                self.end_headers()
                chunk = b"\0" * 65536
                try:
                    while True:
                        self.wfile.write(chunk)
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                    pass
                self.close_connection = True
                return
            if mode == "stall":
                # Headers, then silence: a server that hangs mid-transfer.
                self.send_header("Content-Length", str(max(length, 1)))
                self.end_headers()
                self.wfile.flush()
                time.sleep(120)
                self.close_connection = True
                return
            if mode == "truncate":
                self.send_header("Content-Length", str(length * 2))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                self.close_connection = True
                return
            if mode == "no_length":
                # The body ends when the connection closes.
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                self.close_connection = True
                return
            if "Content-Length" not in route.get("headers", {}) and status != 204 and status != 304:
                self.send_header("Content-Length", str(length))
            self.end_headers()
            if status in (204, 304):
                return
            if body_file:
                with open(body_file, "rb") as source:
                    shutil.copyfileobj(source, self.wfile, 1 << 20)
            else:
                self.wfile.write(body)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
