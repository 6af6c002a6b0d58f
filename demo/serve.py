#!/usr/bin/env python3
"""A local demo portal for trying the shell's bridge: every path serves the
demo page. Usage: demo/serve.py [PORT]"""
import http.server
import os
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "portal")


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=ROOT, **kwargs)

    def do_GET(self):
        if not os.path.splitext(self.path.split("?", 1)[0])[1]:
            self.path = "/index.html"
        super().do_GET()


port = int(sys.argv[1]) if len(sys.argv) > 1 else 47811
print(f"demo portal on http://127.0.0.1:{port}/", flush=True)
http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
