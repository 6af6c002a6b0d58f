"""The page scripts in the real engine: the page bridge and the connection page,
each run through a table of cases by a harness page (portal/page_cases.js)
that the test portal serves on loopback."""

import os
import time
import unittest

from base import ShellTestCase
from harness import PORTAL_ORIGIN

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "portal", "page_cases.js")
# The connection page's limit, shortened for the test in the served document.
PROBE_LIMIT_MS = 1200


def answer(handler, status, body, content_type="text/plain; charset=utf-8"):
    data = body if isinstance(body, bytes) else body.encode()
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.write(data)


def read(*path):
    with open(os.path.join(ROOT, *path), "rb") as source:
        return source.read()


def connection_page():
    """The connection page as the shell embeds it, with a stub that hands the
    frame to the harness before the page's script runs, and a shorter limit."""
    document = read("frontend", "index.html").decode()
    for name in ("index.js", "index.css", "logo.svg"):
        document = document.replace("/assets/" + name, "/_connection/" + name)
    document = document.replace("<head>", "<head>\n    <script>parent.__connectionStub(window);</script>", 1)
    document = document.replace('<main id="shell"', f'<main id="shell" data-probe-timeout-ms="{PROBE_LIMIT_MS}"', 1)
    return document


class PageScripts(ShellTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        script = read("frontend", "index.js").replace(b"__LARKSPIRE_PORTAL_ORIGIN__", PORTAL_ORIGIN.encode())
        routes = {
            "/_scripts/bridge.js": lambda h: answer(h, 200, read("scripts", "bridge.js"), "text/javascript"),
            "/_connection/index.html": lambda h: answer(h, 200, connection_page(), "text/html; charset=utf-8"),
            "/_connection/index.js": lambda h: answer(h, 200, script, "text/javascript"),
            "/_connection/index.css": lambda h: answer(h, 200, read("frontend", "index.css"), "text/css"),
            "/_connection/logo.svg": lambda h: answer(h, 200, read("frontend", "logo.svg"), "image/svg+xml"),
            "/_probe/200": lambda h: answer(h, 200, "portal"),
            "/_probe/500": lambda h: answer(h, 500, "broken"),
            "/_probe/404": lambda h: answer(h, 404, "missing"),
            "/_probe/hang": cls.hang,
            "/api/files/1": lambda h: answer(h, 200, "cookie: " + (h.headers.get("Cookie") or "")),
        }
        cls.portal.routes.update(routes)

    @staticmethod
    def hang(handler):
        # Never answers within the page's limit; the connection closes later.
        time.sleep(3)
        try:
            answer(handler, 200, "late")
        except OSError:
            pass

    def run_cases(self, which):
        with open(CASES) as cases:
            harness = cases.read()
        self.start_shell(harness + """
          if (window.top === window && location.pathname === "/") {
            window.addEventListener("load", function () { runCases(%r); });
          }
        """ % which)
        results = self.portal.next_report(timeout=60, where=lambda r: "results" in r)["results"]
        self.assertGreater(len(results), 3)
        failed = [f"{r['name']}: {r.get('error')}" for r in results if not r["ok"]]
        self.assertEqual(failed, [], "\n".join(failed))

    def test_page_bridge(self):
        self.run_cases("bridge")

    def test_connection_page(self):
        self.run_cases("connection")


if __name__ == "__main__":
    unittest.main()
