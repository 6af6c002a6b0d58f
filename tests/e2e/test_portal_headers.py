"""Portals that send the security headers of common presets: each opens in the
shell and keeps every feature (the page bridge, the commands, a notification
and its click, the badge, a download, the offline banner styled or hidden but
never stray text, in-portal navigation, and a sign-out page that clears the
site's data), in the real engine on a throwaway desktop."""

import os
import unittest

from base import ShellTestCase
from harness import PAGES, wait_for

STRICT_CSP = ("default-src 'self'; script-src 'self'; style-src 'self'; frame-ancestors 'none'; "
              "require-trusted-types-for 'script'")
DENY_ALL_FEATURES = ", ".join(f"{feature}=()" for feature in (
    "accelerometer", "autoplay", "camera", "clipboard-read", "clipboard-write", "display-capture",
    "encrypted-media", "fullscreen", "geolocation", "gyroscope", "magnetometer", "microphone", "midi", "payment",
    "picture-in-picture", "publickey-credentials-get", "screen-wake-lock", "sync-xhr", "usb", "web-share",
    "xr-spatial-tracking"))

# (name, headers on every response, headers of the sign-out page only, whether signing out clears the session)
PRESETS = [
    ("corp", {"Cross-Origin-Resource-Policy": "same-origin"}, {}, False),
    ("coep-coop", {"Cross-Origin-Embedder-Policy": "require-corp", "Cross-Origin-Opener-Policy": "same-origin"},
     {}, False),
    ("strict-csp", {"Content-Security-Policy": STRICT_CSP}, {}, False),
    ("frame-referrer-permissions-hsts", {
        "X-Frame-Options": "DENY", "Referrer-Policy": "no-referrer", "Permissions-Policy": DENY_ALL_FEATURES,
        "Strict-Transport-Security": "max-age=63072000; includeSubDomains; preload"}, {}, False),
    ("clear-site-data", {}, {"Clear-Site-Data": '"cookies", "storage"'}, True),
]

# One walk through the shell's features; every page of the portal runs it and
# reports each step by its path.
SCENARIO = """
(function () {
  "use strict";
  var ROW = %(row)s;
  var native = window.__LARKSPIRE_NATIVE__;
  var BANNER_TEXT = "Нет соединения с интернетом";
  function banner() {
    var element = document.getElementById("larkspire-native-offline-banner");
    if (!element) return null;
    var look = getComputedStyle(element);
    return { display: look.display, position: look.position, background: look.backgroundColor,
             strayText: document.body.innerText.indexOf(BANNER_TEXT) >= 0 && look.position !== "fixed" };
  }
  function setOnline(online) {
    Object.defineProperty(navigator, "onLine", { get: function () { return online; }, configurable: true });
    window.dispatchEvent(new Event(online ? "online" : "offline"));
  }
  function session() {
    var kept = null;
    try { kept = localStorage.getItem("kept"); } catch (error) { kept = "unreadable"; }
    return { cookie: document.cookie, kept: kept };
  }
  var steps = {
    "/": function () {
      document.cookie = "session=" + ROW + "; path=/";
      localStorage.setItem("kept", ROW);
      return Promise.all([
        settle(native.notificationPermission()), settle(native.setBadge(7)),
        settle(native.notify({ kind: "message", title: "Новое сообщение", body: ROW,
                               href: "/messages?conversation=5" })),
      ]).then(function (r) { return { bridge: typeof native.navigate, permission: r[0], badge: r[1], notify: r[2] }; });
    },
    "/messages": function () {
      window.open("/api/files/" + ROW + ".txt");
      var online = banner();
      setOnline(false);
      var offline = banner();
      setOnline(true);
      return Promise.resolve({ online: online, offline: offline, back: banner() });
    },
    "/second": function () { return Promise.resolve(session()); },
    "/signout": function () { location.replace("/after"); return null; },
    "/after": function () {
      return settle(native.notificationPermission()).then(function (permission) {
        var state = session();
        state.permission = permission;
        state.bridge = typeof native.navigate;
        return state;
      });
    },
  };
  window.addEventListener("load", function () {
    var step = steps[location.pathname];
    var done = step && step();
    if (!done) return;
    done.then(function (result) {
      result.step = location.pathname;
      return report(result);
    }).then(function () {
      if (location.pathname === "/messages") native.navigate("/second");
      else if (location.pathname === "/second") location.assign("/signout");
    });
  });
})();
"""


def serve(body, content_type, extra=None):
    def handler(request):
        request.send_response(200)
        request.send_header("Content-Type", content_type)
        request.send_header("Content-Length", str(len(body)))
        for name, value in (extra or {}).items():
            request.send_header(name, value)
        request.end_headers()
        request.wfile.write(body)
    return handler


class SecurityHeaderPresets(ShellTestCase):
    def seen_notifications(self):
        return len(self.desktop.notify_calls())

    def walk_through_features(self, shell, row, file_body, signs_out, notified_before, badges_before):
        first = self.portal.next_report(timeout=30, where=lambda r: r.get("step") == "/")
        self.assertEqual(first["bridge"], "function")
        self.assertEqual(first["permission"], {"ok": True, "value": "granted"})
        self.assertTrue(first["badge"]["ok"], first)
        self.assertEqual(first["notify"], {"ok": True, "value": True})
        wait_for(lambda: (7, True) in self.desktop.badge_updates()[badges_before:], what="the badge")

        calls = wait_for(lambda: self.desktop.notify_calls()[notified_before:], what="the notification")
        self.assertEqual((calls[-1]["summary"], calls[-1]["body"]), ("Новое сообщение", row))
        self.desktop.click_notification(notified_before + 1)
        messages = self.portal.next_report(where=lambda r: r.get("step") == "/messages")
        self.assertTrue(messages["href"].endswith("/messages?conversation=5"), messages)
        hidden = {"display": "none", "position": "fixed", "background": "rgb(8, 18, 32)", "strayText": False}
        self.assertEqual(messages["online"], hidden)
        self.assertEqual(messages["offline"], dict(hidden, display="block"))
        self.assertEqual(messages["back"], hidden)

        downloaded = os.path.join(self.desktop.downloads, f"{row}.txt")
        wait_for(lambda: os.path.exists(downloaded), timeout=15, what="the download")
        with open(downloaded, "rb") as saved:
            self.assertEqual(saved.read(), file_body)

        second = self.portal.next_report(where=lambda r: r.get("step") == "/second")
        self.assertEqual((second["cookie"], second["kept"]), (f"session={row}", row))
        after = self.portal.next_report(where=lambda r: r.get("step") == "/after")
        self.assertEqual((after["cookie"], after["kept"]), ("", None) if signs_out else (f"session={row}", row))
        self.assertEqual((after["bridge"], after["permission"]), ("function", {"ok": True, "value": "granted"}))
        self.assertNotIn("CRITICAL", shell.stderr_text())

    def test_every_feature_works_under_each_preset(self):
        with open(os.path.join(PAGES, "strict.html"), "rb") as page:
            strict_page = page.read()
        self.addCleanup(self.portal.routes.clear)
        self.addCleanup(self.portal.extra_headers.clear)
        self.addCleanup(setattr, self.portal, "page", "/index.html")
        self.portal.page = "/strict.html"
        os.makedirs(self.desktop.downloads, exist_ok=True)
        for row, headers, sign_out_headers, signs_out in PRESETS:
            with self.subTest(preset=row):
                self.portal.drain()
                self.portal.extra_headers.clear()
                self.portal.extra_headers.update(headers)
                file_body = f"report of {row}\n".encode()
                self.portal.routes.update({
                    f"/api/files/{row}.txt": serve(file_body, "application/octet-stream",
                                                  {"Content-Disposition": f'attachment; filename="{row}.txt"'}),
                    "/signout": serve(strict_page, "text/html; charset=utf-8", sign_out_headers),
                })
                notified_before = self.seen_notifications()
                badges_before = len(self.desktop.badge_updates())
                shell = self.start_shell(SCENARIO % {"row": '"' + row + '"'})
                try:
                    self.walk_through_features(shell, row, file_body, signs_out, notified_before, badges_before)
                finally:
                    shell.stop()  # one shell at a time: a second one would only hand over to it


if __name__ == "__main__":
    unittest.main()
