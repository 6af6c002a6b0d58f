"""The shell in the real engine: start-up, connection page, page bridge,
command permissions, outside links and the persistent profile."""

import subprocess
import time
import unittest
import unittest.mock

from base import OTHER_PORT, ShellTestCase
from harness import PORTAL_ORIGIN, WINDOW_TITLE, Shell, wait_for

BRIDGE_REPORT = """
window.addEventListener("load", function () {
  var b = window.__LARKSPIRE_NATIVE__ || {};
  var members = {};
  Object.keys(b).forEach(function (k) { members[k] = typeof b[k]; });
  report({ members: members, shell: b.shell, version: b.version, phase: b.phase, platform: b.platform,
           ipc: typeof window.__LARKSPIRE_IPC__ });
});
"""


class StartupAndBridge(ShellTestCase):
    def test_connection_page_forwards_to_portal_with_bridge_and_title(self):
        self.start_shell(BRIDGE_REPORT)
        report = self.portal.next_report()
        self.assertEqual(report["href"], PORTAL_ORIGIN + "/")
        self.assertEqual(report["members"], {
            "shell": "boolean", "version": "string", "phase": "number", "platform": "string",
            "windowFocused": "boolean", "navigate": "function", "openExternal": "function",
            "setBadge": "function", "clearSession": "function", "notify": "function",
            "notificationPermission": "function", "requestNotificationPermission": "function"})
        self.assertEqual((report["shell"], report["version"], report["phase"], report["platform"]),
                         (True, "2", 5, "desktop"))
        window = self.desktop.find_window(WINDOW_TITLE)
        geometry = self.desktop.xdotool("getwindowgeometry", window)
        self.assertIn("Geometry: 1280x800", geometry)

    def test_portal_url_is_for_the_connection_page_only(self):
        # The connection page can only reach this path if portal_url answered it.
        self.start_shell("""
          settle(window.__LARKSPIRE_IPC__.invoke("portal_url", {})).then(function (r) { report({ portal_url: r }); });
        """, portal_url="  " + PORTAL_ORIGIN.upper().replace("HTTP://", "http://") + "/start/here?from=env  ")
        report = self.portal.next_report()
        self.assertEqual(report["href"], PORTAL_ORIGIN + "/start/here?from=env")
        self.assertFalse(report["portal_url"]["ok"])

    def test_native_commands_only_for_the_default_portal_origin(self):
        scenario = """
          var frameAnswer = new Promise(function (resolve) {
            window.addEventListener("message", function (e) { if (e.data && e.data.frame) resolve(e.data); });
          });
          window.addEventListener("load", function () {
            var frame = document.createElement("iframe");
            frame.setAttribute("sandbox", "allow-scripts");
            frame.src = "/frame.html";
            document.body.appendChild(frame);
            Promise.all([settle(window.__LARKSPIRE_NATIVE__.notificationPermission()), frameAnswer])
              .then(function (r) { report({ top: r[0], frame: r[1] }); });
          });
        """
        shell = self.start_shell(scenario)
        report = self.portal.next_report()
        self.assertEqual(report["top"], {"ok": True, "value": "granted"})
        self.assertEqual(report["frame"]["frame"], "refused")
        shell.stop()

        # The same page on the overriding origin is shown but refused every command.
        self.start_shell("""
          window.addEventListener("load", function () {
            settle(window.__LARKSPIRE_NATIVE__.notificationPermission()).then(function (r) { report({ call: r }); });
          });
        """, portal_url=f"http://127.0.0.1:{OTHER_PORT}")
        report = self.other.next_report()
        self.assertFalse(report["call"]["ok"], report)

    def test_refused_ipc_calls_never_reach_a_command(self):
        # Page code has no route to the shell's message handler, nor to the
        # private channel between the IPC object and the shell's world: calls it
        # forges as document events are taken by nobody, and a hello gets no
        # port. A sandboxed frame on the portal's own origin is refused (its
        # origin is opaque); bad names and arguments never reach a command.
        def sandboxed_page(handler):
            body = (b"<script>window.__LARKSPIRE_IPC__.invoke('native_notification_permission', {}).then("
                    b"function (v) { parent.postMessage({ sandboxed: 'answered ' + v }, '*'); },"
                    b"function (e) { parent.postMessage({ sandboxed: String(e) }, '*'); });</script>")
            handler.send_response(200)
            handler.send_header("Content-Type", "text/html")
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            handler.wfile.write(body)
        self.portal.routes["/sandboxed.html"] = sandboxed_page
        self.addCleanup(self.portal.routes.clear)
        self.start_shell("""
          function forged(detail, id) {
            var answers = [];
            function listen(event) { if (event.detail.indexOf("[" + id + ",") === 0) answers.push(event.detail); }
            document.addEventListener("larkspire-ipc-answer", listen);
            var taken = !document.dispatchEvent(new CustomEvent("larkspire-ipc-call", { cancelable: true, detail: detail }));
            return new Promise(function (resolve) { setTimeout(resolve, 300); }).then(function () {
              document.removeEventListener("larkspire-ipc-answer", listen);
              return { taken: taken, answers: answers };
            });
          }
          function helloOffers() {
            var offers = 0;
            function count(event) { offers += event.relatedTarget || (event.ports && event.ports.length) ? 1 : 0; }
            document.addEventListener("larkspire-ipc-node", count);
            document.dispatchEvent(new Event("larkspire-ipc-hello"));
            document.removeEventListener("larkspire-ipc-node", count);
            return offers;
          }
          function sandboxedCall() {
            var frame = document.createElement("iframe");
            frame.setAttribute("sandbox", "allow-scripts");
            frame.src = "/sandboxed.html";
            var answer = new Promise(function (resolve) {
              window.addEventListener("message", function (event) { if (event.data.sandboxed) resolve(event.data.sandboxed); });
            });
            document.body.appendChild(frame);
            return answer;
          }
          window.addEventListener("load", function () {
            var handlers = window.webkit && window.webkit.messageHandlers;
            Promise.all([
              typeof (handlers && handlers.larkspireIpc),
              forged({ not: "a string" }, 101),
              forged('[102, "native_notification_permission"', 102),
              forged(JSON.stringify([103.5, "native_notification_permission", "{}"]), 103.5),
              forged(JSON.stringify([8, "native_notification_permission", "{}"]), 8),
              helloOffers(),
              settle(window.__LARKSPIRE_IPC__.invoke("Native_Notification_Permission")),
              settle(window.__LARKSPIRE_IPC__.invoke("native_notification_permission\\u0000x")),
              sandboxedCall(),
              settle(window.__LARKSPIRE_IPC__.invoke("native_set_badge", { count: 2.5 })),
              settle(window.__LARKSPIRE_IPC__.invoke("native_open_external", { url: 5 })),
              settle(window.__LARKSPIRE_IPC__.invoke("native_notification_permission ")),
              settle(window.__LARKSPIRE_IPC__.invoke("native_set_badge", { count: 1, pad: "x".repeat(2 * 1024 * 1024) })),
            ]).then(function (r) { report({ results: r }); });
          });
        """)
        results = self.portal.next_report()["results"]
        self.assertEqual(results[0], "undefined")
        self.assertEqual(results[1:5], [{"taken": False, "answers": []}] * 4)
        self.assertEqual(results[5], 0, "a hello from page code got the shell's port")
        self.assertEqual(results[6], {"ok": False, "error": "command `Native_Notification_Permission` was refused"})
        # A NUL does not end the name.
        self.assertEqual(results[7], {"ok": False, "error": "command `native_notification_permission\u0000x` was refused"})
        self.assertEqual(results[8], "command `native_notification_permission` was refused")
        self.assertFalse(results[9]["ok"])
        self.assertIn("`count`", results[9]["error"])
        self.assertIn("`url`", results[10]["error"])
        self.assertEqual(results[11], {"ok": False, "error": "command `native_notification_permission ` was refused"})
        self.assertEqual(results[12], {"ok": False,
                                       "error": "invalid args for command `native_set_badge`: the arguments are too large"})

    def test_outside_links_reach_xdg_open_parsed_and_only_for_allowed_schemes(self):
        self.start_shell("""
          window.addEventListener("load", function () {
            var b = window.__LARKSPIRE_NATIVE__;
            var link = document.createElement("a");
            link.href = "https://other.example/x?y=1";
            link.target = "_blank";
            link.textContent = "outside";
            document.body.appendChild(link);
            Promise.all([
              settle(b.openExternal("  HTTPS://Example.COM/a b  ")),
              settle(b.openExternal("javascript:alert(1)")),
              settle(b.openExternal("file:///etc/passwd")),
              settle(b.openExternal("")),
              settle(b.openExternal("https://fail-to-open.example/")),
              settle(b.openExternal("mailto:")),
            ]).then(function (r) { link.click(); setTimeout(function () { report({ results: r }); }, 300); });
          });
        """)
        results = self.portal.next_report()["results"]
        self.assertEqual(results[0], {"ok": True, "value": None})
        self.assertEqual(results[1]["error"], "Ссылку этого типа нельзя открыть из приложения")
        self.assertEqual(results[2]["error"], "Ссылку этого типа нельзя открыть из приложения")
        self.assertEqual(results[3]["error"], "Некорректная ссылка")
        self.assertTrue(results[4]["error"].startswith("Не удалось открыть ссылку: "), results[4])
        self.assertEqual(results[5], {"ok": True, "value": None})
        opened = wait_for(lambda: len(self.newly_opened()) >= 4 and self.newly_opened(),
                          what="four opened URLs")
        self.assertEqual(opened, [("1", "https://example.com/a%20b"), ("1", "https://fail-to-open.example/"),
                                  ("1", "mailto:"), ("1", "https://other.example/x?y=1")])

    def test_an_opener_that_keeps_running_never_blocks_the_window(self):
        # xdg-open may wait for the program it started; the shell answers anyway.
        self.start_shell("""
          window.addEventListener("load", function () {
            var started = performance.now(), meanwhile = null;
            var opening = settle(window.__LARKSPIRE_NATIVE__.openExternal("https://keep-running.example/"));
            setTimeout(function () {
              var asked = performance.now();
              window.__LARKSPIRE_NATIVE__.notificationPermission().then(function () {
                meanwhile = performance.now() - asked;
              });
            }, 200);
            opening.then(function (r) {
              report({ result: r, ms: performance.now() - started, meanwhile_ms: meanwhile });
            });
          });
        """)
        report = self.portal.next_report(timeout=20)
        self.assertEqual(report["result"], {"ok": True, "value": None})
        self.assertLess(report["ms"], 9000)
        self.assertIsNotNone(report["meanwhile_ms"])
        self.assertLess(report["meanwhile_ms"], 1000)

    def test_service_page_scripts_are_inert_in_pages(self):
        self.start_shell("""
          window.addEventListener("load", function () {
            var link = document.createElement("a");
            link.href = "https://ctrl-click.example/";
            document.body.appendChild(link);
            link.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, ctrlKey: true, button: 0 }));
            Promise.all([settle(Notification.requestPermission())]).then(function (r) {
              setTimeout(function () { report({ permission: Notification.permission }); }, 500);
            });
          });
        """)
        report = self.portal.next_report()
        self.assertEqual(report["href"], PORTAL_ORIGIN + "/")
        self.assertEqual(report["permission"], "default")
        self.assertNotIn("https://ctrl-click.example/", [url for _, url in self.newly_opened()])

    def test_window_focus_reaches_the_page(self):
        self.start_shell("""
          var last = null;
          setInterval(function () {
            var focused = window.__LARKSPIRE_NATIVE__.windowFocused;
            if (focused !== last) { last = focused; report({ focused: focused }); }
          }, 100);
        """)
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.portal.next_report(where=lambda r: r["focused"] is True)
        self.desktop.xdotool("windowminimize", "--sync", window)
        self.portal.next_report(where=lambda r: r["focused"] is False)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.portal.next_report(where=lambda r: r["focused"] is True)

    def test_cookies_and_local_storage_survive_a_restart(self):
        scenario = """
          window.addEventListener("load", function () {
            var seen = { cookie: document.cookie, stored: localStorage.getItem("visit") };
            document.cookie = "session=kept; max-age=86400; path=/";
            localStorage.setItem("visit", "kept");
            // Storage reaches the disk shortly after it is written.
            setTimeout(function () { report(seen); }, 1500);
          });
        """
        first = self.start_shell(scenario)
        self.assertEqual(self.portal.next_report(), {**self.portal_report_base(), "cookie": "", "stored": None})
        first.stop()
        self.start_shell(scenario)
        report = self.portal.next_report()
        self.assertIn("session=kept", report["cookie"])
        self.assertEqual(report["stored"], "kept")

    def portal_report_base(self):
        return {"href": PORTAL_ORIGIN + "/", "loadId": unittest.mock.ANY}

    def test_connection_page_error_state_then_retry_forwards(self):
        self.portal.stop()
        try:
            self.start_shell("report({ arrived: true });")
            window = self.desktop.find_window(WINDOW_TITLE)
            time.sleep(1.5)
        finally:
            self.portal.start()
        # The button tries at once (the page would also try again by itself, a little later).
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("key", "Tab", "Return")
        report = self.portal.next_report()
        self.assertTrue(report["arrived"])

    def test_setup_failure_ends_start_up_without_a_window(self):
        # The application data folder is a file: the profile folder cannot be made.
        data_home = self.desktop.env["XDG_DATA_HOME"]
        subprocess.run(["mkdir", "-p", data_home], check=True)
        blocker = data_home + "/ru.larkspire.larkspire.portal"
        saved = blocker + ".saved"
        subprocess.run(["sh", "-c", f"[ -e '{blocker}' ] && mv '{blocker}' '{saved}'; touch '{blocker}'"], check=True)
        try:
            shell = Shell(self.desktop)
            status = shell.wait_exit(timeout=20)
            text = shell.stderr_text()
            shell.stop()
        finally:
            subprocess.run(["sh", "-c", f"rm -f '{blocker}'; [ -e '{saved}' ] && mv '{saved}' '{blocker}'; true"],
                           check=True)
        self.assertNotEqual(status, 0)
        self.assertIn("Failed to setup app: error encountered during setup hook: ", text)
        self.assertEqual(self.portal.requests, [])


if __name__ == "__main__":
    unittest.main()
