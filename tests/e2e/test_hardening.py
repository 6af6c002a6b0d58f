"""What pages cannot do to the desktop: windows without a click, windows that
outlive the main one, markup in notifications, notification clicks landing in
a page of another origin or coming from a bus client that is not the daemon;
and the web process that runs the pages is confined."""

import os

import json
import subprocess
import time
import unittest

from base import OTHER_PORT, ShellTestCase
from harness import PORTAL_ORIGIN, WINDOW_TITLE, wait_for

# http on a port that the engine never connects to: the window opens, the page
# fails at once, and nothing leaves the machine.
SIGN_IN_URL = "http://passport.yandex.ru:25/auth"


class Windows(ShellTestCase):
    def shell_windows(self, shell):
        found = self.desktop.xdotool("search", "--onlyvisible", "--pid", str(shell.process.pid))
        return found.split()

    def test_windows_open_only_from_a_click_and_close_with_the_main_window(self):
        shell = self.start_shell("""
          if (window.top === window) {
            window.addEventListener("load", function () {
              var frame = document.createElement("iframe");
              frame.src = "/opener-frame";
              frame.style.cssText = "position:fixed;inset:0;width:100%%;height:100%%;border:0";
              document.body.appendChild(frame);
            });
          } else window.addEventListener("load", function () {
            // A same-origin frame (no page bridge) opening windows in a loop, with no click.
            var opened = 0;
            for (var i = 0; i < 15; i++) {
              [window.open("%s?i=" + i), window.open("", "_blank"),
               window.open("https://elsewhere.example/w" + i)].forEach(function (w) { if (w) opened++; });
            }
            var button = document.createElement("button");
            button.textContent = "sign in";
            button.style.cssText = "position:fixed;inset:0;width:100%%;height:100%%";
            button.onclick = function () { window.open("%s?clicked=1"); };
            document.body.appendChild(button);
            report({ opened: opened });
          });
        """ % (SIGN_IN_URL, SIGN_IN_URL))
        report = self.portal.next_report()
        self.assertEqual(report["opened"], 0)
        time.sleep(1)
        main = self.desktop.find_window(WINDOW_TITLE)
        self.assertEqual(self.shell_windows(shell), [main])
        self.assertEqual(self.newly_opened(), [])
        self.assertIn("larkspire-native: new window not opened: no user gesture", shell.stderr_text())

        # The user's click opens the sign-in window.
        self.desktop.xdotool("windowactivate", "--sync", main)
        self.desktop.xdotool("mousemove", "--window", main, "640", "400", "click", "1")
        wait_for(lambda: len(self.shell_windows(shell)) == 2, what="the sign-in window")

        # Closing the main window ends the shell, sign-in window and all.
        subprocess.run(["wmctrl", "-i", "-c", main], env=self.desktop.env, check=True, timeout=10)
        self.assertEqual(shell.wait_exit(timeout=15), 0)


class SignInWindows(ShellTestCase):
    """A sign-in window shares the main view's web process and, in the engine,
    its script set-up; it must still get none of the shell's page scripts and
    no IPC, on the sign-in site and on the portal's own pages alike, while
    window.opener and postMessage to the portal page keep working."""

    def test_sign_in_windows_get_no_page_scripts_and_no_ipc(self):
        # The sign-in host is served by the second test server, reached as an
        # http proxy (loopback only).
        self.desktop.env.update({"http_proxy": f"http://127.0.0.1:{OTHER_PORT}", "no_proxy": "127.0.0.1,localhost"})
        try:
            shell = self.start_shell("""
              function probe(step) {
                var offers = 0;
                function count(event) { offers += event.relatedTarget || (event.ports && event.ports.length) ? 1 : 0; }
                document.addEventListener("larkspire-ipc-node", count);
                document.dispatchEvent(new Event("larkspire-ipc-hello"));
                document.removeEventListener("larkspire-ipc-node", count);
                var handlers = window.webkit && window.webkit.messageHandlers;
                return { step: step, ipc: typeof window.__LARKSPIRE_IPC__, bridge: typeof window.__LARKSPIRE_NATIVE__,
                         handler: typeof (handlers && handlers.larkspireIpc), offers: offers,
                         nativeConfirm: Function.prototype.toString.call(window.confirm).indexOf("[native code]") >= 0,
                         opener: !!window.opener };
              }
              window.addEventListener("load", function () {
                if (location.host === "passport.yandex.ru") {
                  report(probe("sign-in page"));
                  window.opener.postMessage("from the sign-in page", "*");
                  setTimeout(function () { location.href = "%s/callback"; }, 300);
                } else if (location.pathname === "/callback") {
                  report(probe("portal page in the sign-in window"));
                  window.opener.postMessage("signed in", location.origin);
                } else if (window.top === window) {
                  // Sign-in windows open from frames: the top page's bridge
                  // sends outside addresses to the browser.
                  var frame = document.createElement("iframe");
                  frame.src = "/opener-frame";
                  frame.style.cssText = "position:fixed;inset:0;width:100%%;height:100%%;border:0";
                  document.body.appendChild(frame);
                } else {
                  window.addEventListener("message", function (event) {
                    settle(window.__LARKSPIRE_IPC__.invoke("native_notification_permission")).then(function (r) {
                      report({ step: "message", data: event.data, origin: event.origin, ipc: r });
                    });
                  });
                  var button = document.createElement("button");
                  button.style.cssText = "position:fixed;inset:0;width:100%%;height:100%%";
                  button.onclick = function () { window.open("http://passport.yandex.ru/auth"); };
                  document.body.appendChild(button);
                  report({ step: "main" });
                }
              });
            """ % PORTAL_ORIGIN)
        finally:
            for name in ("http_proxy", "no_proxy"):
                self.desktop.env.pop(name)
        self.portal.next_report(where=lambda r: r.get("step") == "main")
        main = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", main)
        self.desktop.xdotool("mousemove", "--window", main, "640", "400", "click", "1")

        sign_in = self.other.next_report(where=lambda r: r.get("step") == "sign-in page")
        seen_by_portal = [self.portal.next_report() for _ in range(3)]  # the callback page and two messages
        callback = next(r for r in seen_by_portal if r["step"] == "portal page in the sign-in window")
        for seen in (sign_in, callback):
            self.assertEqual({key: seen[key] for key in ("ipc", "bridge", "handler", "offers", "nativeConfirm", "opener")},
                             {"ipc": "undefined", "bridge": "undefined", "handler": "undefined", "offers": 0,
                              "nativeConfirm": True, "opener": True}, seen["step"])
        messages = [r for r in seen_by_portal if r["step"] == "message"]
        self.assertEqual(sorted((m["data"], m["origin"]) for m in messages),
                         [("from the sign-in page", "http://passport.yandex.ru"), ("signed in", PORTAL_ORIGIN)])
        # The main window's own channel is untouched.
        self.assertEqual([m["ipc"] for m in messages], [{"ok": True, "value": "granted"}] * 2)
        self.assertEqual(shell.process.poll(), None)


class IpcAbuse(ShellTestCase):
    def rss_mib(self, shell):
        with open(f"/proc/{shell.process.pid}/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:")) / 1024

    def test_huge_names_lone_surrogates_and_nul_in_arguments_are_refused(self):
        shell = self.start_shell("""
          function forged(detail, id) {
            var answers = [];
            function listen(event) { if (event.detail.indexOf("[" + id + ",") === 0) answers.push(event.detail); }
            document.addEventListener("larkspire-ipc-answer", listen);
            document.dispatchEvent(new CustomEvent("larkspire-ipc-call", { cancelable: true, detail: detail }));
            return new Promise(function (resolve) { setTimeout(resolve, 500); }).then(function () {
              document.removeEventListener("larkspire-ipc-answer", listen);
              return answers;
            });
          }
          window.addEventListener("load", function () {
            report({ step: "loaded" });
            setTimeout(function () {
              var ipc = window.__LARKSPIRE_IPC__, calls = [];
              for (var i = 0; i < 4; i++) calls.push(settle(ipc.invoke("x".repeat(32 * 1024 * 1024) + i)));
              Promise.all([
                Promise.all(calls),
                settle(ipc.invoke("native_notification_permission\\ud800tail")),
                settle(ipc.invoke("native_notification_permission\\udc00")),
                forged(JSON.stringify([21, "native_set_badge", '{"count":7}\\u0000junk']), 21),
              ]).then(function (r) {
                report({ step: "done", huge: r[0].map(function (a) { return a.ok; }), surrogates: [r[1], r[2]],
                         nul: r[3] });
              });
            }, 1000);
          });
        """)
        self.portal.next_report(where=lambda r: r.get("step") == "loaded")
        time.sleep(0.5)
        before = self.rss_mib(shell)
        report = self.portal.next_report(timeout=60, where=lambda r: r.get("step") == "done")
        self.assertEqual(report["huge"], [False] * 4)
        for result in report["surrogates"]:
            self.assertFalse(result["ok"], result)
            self.assertIn("was refused", result["error"])
        # Page code cannot reach the channel at all: the forged call with a NUL
        # after its arguments gets no answer and sets no badge.
        self.assertEqual(report["nul"], [])
        time.sleep(1)
        self.assertLess(self.rss_mib(shell) - before, 40, "the shell process took in the huge names")
        self.assertNotIn((7, True), self.desktop.badge_updates())


    def test_calls_settle_after_document_open(self):
        # document.open() erases the document's listeners: a call made just
        # before it and one after must still be answered, and nothing page code
        # dispatches on the document afterwards reaches the shell's world.
        self.start_shell("""
          window.addEventListener("load", function () {
            var ipc = window.__LARKSPIRE_IPC__;
            var before = settle(ipc.invoke("native_notification_permission"));
            document.open();
            document.write("<p>rewritten</p>");
            document.close();
            var taken = !document.dispatchEvent(new CustomEvent("larkspire-ipc-call", { cancelable: true,
                detail: JSON.stringify([99, "native_notification_permission", "{}"]) }));
            var after = settle(ipc.invoke("native_set_badge", { count: 4 }));
            var late = new Promise(function (resolve) { setTimeout(function () { resolve("no answer"); }, 3000); });
            Promise.all([Promise.race([before, late]), Promise.race([after, late])]).then(function (r) {
              report({ before: r[0], after: r[1], forgedTaken: taken });
            });
          });
        """)
        report = self.portal.next_report()
        self.assertEqual(report["before"], {"ok": True, "value": "granted"})
        self.assertEqual(report["after"], {"ok": True, "value": None})
        self.assertFalse(report["forgedTaken"])


class OutsideLinks(ShellTestCase):
    def test_at_most_five_links_leave_a_second_even_through_the_command(self):
        self.start_shell("""
          window.addEventListener("load", function () {
            var calls = [];
            for (var i = 0; i < 8; i++) calls.push(settle(window.__LARKSPIRE_NATIVE__.openExternal("https://a.example/" + i)));
            Promise.all(calls).then(function (r) { report({ results: r }); });
          });
        """)
        results = self.portal.next_report()["results"]
        self.assertEqual([r["ok"] for r in results], [True] * 5 + [False] * 3)
        self.assertEqual(results[5]["error"], "Не удалось открыть ссылку: too many outside links in a short time")
        self.assertEqual(sorted(self.newly_opened()), [("1", f"https://a.example/{i}") for i in range(5)])


NOTIFY_ON_FIRST_LOAD = """
  window.addEventListener("load", function () {
    if (location.pathname !== "/") return;
    settle(window.__LARKSPIRE_NATIVE__.notify({ kind: "message", title: "Счёт",
        body: %s, href: "/messages?conversation=3" }))
      .then(function (r) { report({ step: "notified", result: r }); });
  });
"""


MARKUP_BODY = '<b>Оплатите</b> & <a href="https://evil.example/">счёт</a>'


class Notifications(ShellTestCase):
    def last_notification_id(self):
        calls = wait_for(lambda: self.desktop.notify_calls(), what="a Notify call")
        return sum(1 for call in calls if not call["replaces_id"]), calls[-1]

    def test_bodies_are_plain_text_for_a_daemon_that_reads_markup(self):
        self.start_shell(NOTIFY_ON_FIRST_LOAD % json.dumps(MARKUP_BODY))
        self.assertTrue(self.portal.next_report()["result"]["ok"])
        _, call = self.last_notification_id()
        self.assertEqual(call["body"],
                         '&lt;b&gt;Оплатите&lt;/b&gt; &amp; &lt;a href="https://evil.example/"&gt;счёт&lt;/a&gt;')

    def test_a_click_while_another_origin_is_shown_loads_the_portal_page(self):
        # The sign-in host is served by the second test server, reached as an http proxy
        # (loopback only). Its page replaces the bridge's navigate to catch the href.
        self.desktop.env.update({"http_proxy": f"http://127.0.0.1:{OTHER_PORT}", "no_proxy": "127.0.0.1,localhost"})
        try:
            self.start_shell((NOTIFY_ON_FIRST_LOAD % '"b"') + """
              window.addEventListener("load", function () {
                if (location.host === "passport.yandex.ru") {
                  window.__LARKSPIRE_NATIVE__ = { navigate: function (h) { report({ stolen: h }); } };
                  report({ step: "sign-in page" });
                } else if (location.pathname === "/") {
                  setTimeout(function () { location.href = "http://passport.yandex.ru/auth"; }, 300);
                } else {
                  report({ step: "arrived" });
                }
              });
            """)
        finally:
            for name in ("http_proxy", "no_proxy"):
                self.desktop.env.pop(name)
        self.portal.next_report(where=lambda r: r.get("step") == "notified")
        notification_id, _ = self.last_notification_id()
        self.other.next_report(where=lambda r: r.get("step") == "sign-in page")
        self.desktop.click_notification(notification_id)
        arrived = self.portal.next_report(where=lambda r: r.get("step") == "arrived")
        self.assertEqual(arrived["href"], PORTAL_ORIGIN + "/messages?conversation=3")
        self.assertEqual([r for r in self.other.drain_list() if "stolen" in r], [])

    def test_clicks_count_only_from_the_notification_daemon(self):
        shell = self.start_shell((NOTIFY_ON_FIRST_LOAD % '"b"') + """
          window.addEventListener("load", function () {
            if (location.pathname !== "/") report({ step: "navigated" });
          });
        """)
        self.portal.next_report(where=lambda r: r.get("step") == "notified")
        notification_id, _ = self.last_notification_id()
        # Another client of the bus forges the daemon's signal, broadcast and sent to the shell directly.
        forged = ["gdbus", "emit", "--session", "--object-path", "/org/freedesktop/Notifications", "--signal",
                  "org.freedesktop.Notifications.ActionInvoked", f"uint32 {notification_id}", "'default'"]
        subprocess.run(forged, env=self.desktop.env, check=True, capture_output=True, timeout=10)
        subprocess.run(forged[:2] + ["--dest", self.bus_name_of(shell.process.pid)] + forged[2:],
                       env=self.desktop.env, check=True, capture_output=True, timeout=10)
        time.sleep(1.5)
        self.assertEqual([r for r in self.portal.drain_list() if r.get("step") == "navigated"], [])
        # The daemon's own signal still works.
        self.desktop.click_notification(notification_id)
        navigated = self.portal.next_report(where=lambda r: r.get("step") == "navigated")
        self.assertEqual(navigated["href"], PORTAL_ORIGIN + "/messages?conversation=3")

    def test_a_click_the_daemon_repeats_opens_its_page_once(self):
        self.start_shell("""
          window.addEventListener("load", function () {
            var shown = location.pathname + location.search;
            report({ step: "shown", shown: shown });
            var next = { "/": "/documents/1", "/documents/1": "/documents/2" }[shown];
            if (!next) return;
            settle(window.__LARKSPIRE_NATIVE__.notify({ kind: "message", title: "Документ", body: "", href: next }))
              .then(function (r) { report({ step: "notified", result: r }); });
          });
        """)
        self.portal.next_report(where=lambda r: r.get("step") == "notified")
        first_id, _ = self.last_notification_id()
        self.desktop.click_notification(first_id)
        self.assertEqual(self.portal.next_report(where=lambda r: r.get("shown") not in (None, "/"))["shown"],
                         "/documents/1")
        self.portal.next_report(where=lambda r: r.get("step") == "notified")
        second_id, _ = self.last_notification_id()
        # The daemon sends the first click again: the next page shown is the second notification's.
        self.desktop.click_notification(first_id)
        self.desktop.click_notification(second_id)
        self.assertEqual(self.portal.next_report(where=lambda r: "shown" in r)["shown"], "/documents/2")
        self.assertEqual([path for path in self.portal.requests if path.startswith("/documents/")],
                         ["/documents/1", "/documents/2"])

    def bus_name_of(self, pid):
        def call(method, *args):
            result = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                     "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus." + method, *args],
                                    env=self.desktop.env, capture_output=True, text=True, timeout=10)
            return result.stdout
        names = [name.strip(" '[]()\n,") for name in call("ListNames").split(",")]
        for name in names:
            if name.startswith(":") and call("GetConnectionUnixProcessID", name).strip() == f"(uint32 {pid},)":
                return name
        raise AssertionError("the shell has no connection on the session bus")


class PlainTextDaemon(ShellTestCase):
    daemon_capabilities = ["body", "actions"]

    def test_bodies_go_as_they_are_to_a_daemon_without_markup(self):
        self.start_shell(NOTIFY_ON_FIRST_LOAD % json.dumps(MARKUP_BODY))
        self.assertTrue(self.portal.next_report()["result"]["ok"])
        call = wait_for(lambda: self.desktop.notify_calls(), what="a Notify call")[-1]
        self.assertEqual(call["body"], MARKUP_BODY)


PROMPT_LOOP = """
window.addEventListener("load", function () {
  setTimeout(function () { for (var i = 0; i < 200; i++) prompt("Вопрос " + i); }, 100);
});
"""


class QuestionLoops(ShellTestCase):
    def test_a_page_asking_in_a_loop_cannot_keep_the_window_open(self):
        # (how the user ends it, where the keys go)
        for how in ("the window manager's close", "ctrl+q in the question", "ctrl+w in the question"):
            with self.subTest(how=how):
                shell = self.start_shell(PROMPT_LOOP)
                question = wait_for(lambda: self.desktop.xdotool("search", "--onlyvisible", "--name", "^Вопрос страницы"),
                                    timeout=20, what="the page's question").split()[0]
                if how.startswith("the window"):
                    subprocess.run(["wmctrl", "-i", "-c", self.desktop.find_window(WINDOW_TITLE)], env=self.desktop.env,
                                   check=True, timeout=15)
                else:
                    self.desktop.xdotool("windowactivate", "--sync", question)
                    self.desktop.xdotool("key", how.split()[0])
                self.assertEqual(shell.wait_exit(timeout=20), 0, how)


class ConfinedWebProcess(ShellTestCase):
    def test_the_web_process_runs_in_the_engines_sandbox(self):
        shell = self.start_shell()
        self.desktop.find_window(WINDOW_TITLE)
        pids = wait_for(shell.web_processes, what="a web process")

        def status(pid, field):
            with open(f"/proc/{pid}/status") as lines:
                return next(line.split()[1] for line in lines if line.startswith(field + ":"))

        for pid in pids:
            # A seccomp filter (mode 2) and a mount namespace of its own (bubblewrap), which the
            # shell's own process has neither of.
            self.assertEqual(status(pid, "Seccomp"), "2")
            self.assertNotEqual(os.readlink(f"/proc/{pid}/ns/mnt"), os.readlink(f"/proc/{shell.process.pid}/ns/mnt"))
        self.assertEqual(status(shell.process.pid, "Seccomp"), "0")


if __name__ == "__main__":
    unittest.main()
