"""The link policy, in-portal navigation, native notifications and the
launcher badge, in the real engine on a throwaway desktop."""

import time
import unittest

from base import OTHER_PORT, ShellTestCase
from harness import APP_ID, PORTAL_ORIGIN, WINDOW_TITLE, wait_for

OTHER_ORIGIN = f"http://127.0.0.1:{OTHER_PORT}"


class LinkPolicy(ShellTestCase):
    def test_outside_links_leave_only_on_the_users_click(self):
        # Inserted frames, a script's click, a frame's location change: cancelled, nothing opened.
        shell = self.start_shell("""
          if (window.top !== window) {
            if (location.pathname === "/frame-nav") location.href = "https://elsewhere.example/from-frame";
          } else window.addEventListener("load", function () {
            function frame(src) {
              var f = document.createElement("iframe");
              f.src = src;
              document.body.appendChild(f);
            }
            for (var i = 0; i < 3; i++) frame("%s/frame.html?embedded=" + i);
            frame("mailto:a@example.com?attach=/etc/passwd");
            frame("/frame-nav");
            function link(id, href, left) {
              var a = document.createElement("a");
              a.id = id;
              a.href = href;
              a.textContent = id;
              a.style.cssText = "position:fixed;top:0;bottom:0;width:50%%;z-index:10;background:#eee;left:" + left;
              document.body.appendChild(a);
              return a;
            }
            var ftp = link("ftp", "ftp://files.example/a", "0");
            ftp.click();
            ftp.remove();
            link("out", "https://elsewhere.example/page?q=1", "0").click();
            link("mail", "mailto:someone@example.com?subject=Hi&attach=%%2Fetc%%2Fpasswd&body=x", "50%%");
            setTimeout(function () { report({ ready: true }); }, 1500);
          });
        """ % OTHER_ORIGIN)
        report = self.portal.next_report()
        self.assertEqual(report["href"], PORTAL_ORIGIN + "/")
        self.assertEqual(self.newly_opened(), [])
        self.assertEqual(self.other.requests, [], "the cross-origin frames must not load")
        self.assertIn("larkspire-native: outside link not opened: no user gesture", shell.stderr_text())

        # The user's own clicks do leave; mailto keeps only the mail fields.
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        for x in (300, 980):
            self.desktop.xdotool("mousemove", "--window", window, str(x), "400", "click", "1")
            time.sleep(0.3)
        opened = wait_for(lambda: len(self.newly_opened()) >= 2 and self.newly_opened(), what="two opened URLs")
        self.assertEqual(opened, [("1", "https://elsewhere.example/page?q=1"),
                                  ("1", "mailto:someone@example.com?subject=Hi&body=x")])
        self.assertNotIn("failed to open", shell.stderr_text())

    def test_new_window_requests_for_portal_pages_navigate_the_main_window(self):
        self.start_shell("""
          window.addEventListener("load", function () {
            report({ step: location.pathname });
            if (location.pathname === "/") {
              // A modifier key makes the page bridge leave the link to the engine's new-window request.
              var link = document.createElement("a");
              link.href = "/via-shell?x=1#frag";
              link.target = "_blank";
              document.body.appendChild(link);
              link.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, metaKey: true }));
            } else if (location.pathname === "/via-shell") {
              window.open("/via-bridge?y=2", "_blank");
            }
          });
        """)
        hrefs = [self.portal.next_report()["href"] for _ in range(3)]
        self.assertEqual(hrefs, [PORTAL_ORIGIN + "/", PORTAL_ORIGIN + "/via-shell?x=1#frag",
                                 PORTAL_ORIGIN + "/via-bridge?y=2"])
        self.desktop.find_window(WINDOW_TITLE)
        self.assertEqual(self.newly_opened(), [])


NOTIFY_SCENARIO = """
  window.addEventListener("messenger:open-conversation", function (event) {
    report({ step: "switched", detail: event.detail });
  });
  window.addEventListener("load", function () {
    var next = { "/": "/messages/thread?x=1#top", "/messages/thread": "/messages?conversation=7&message=9" };
    var href = next[location.pathname];
    if (!href) return;
    settle(window.__LARKSPIRE_NATIVE__.notify({ kind: "message", title: "  Новое сообщение ",
                                                body: "Привет", href: href, tag: "thread-7" }))
      .then(function (r) { report({ step: "notified", result: r }); });
  });
"""


class Notifications(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.seen_notifications = len(self.desktop.notify_calls())

    def wait_notification(self):
        calls = wait_for(lambda: len(self.desktop.notify_calls()) > self.seen_notifications and
                         self.desktop.notify_calls(), what="a Notify call")
        self.seen_notifications = len(calls)
        # The mock daemon numbers new notifications 1, 2, 3... and answers a replacement with its id.
        last = calls[-1]
        return last["replaces_id"] or sum(1 for call in calls if not call["replaces_id"]), last

    def test_click_opens_the_page_and_switches_a_conversation_in_place(self):
        self.start_shell(NOTIFY_SCENARIO)
        self.assertEqual(self.portal.next_report(where=lambda r: r.get("step") == "notified")["result"],
                         {"ok": True, "value": True})
        notification_id, call = self.wait_notification()
        self.assertEqual((call["summary"], call["body"]), ("Новое сообщение", "Привет"))
        self.assertEqual(call["hints"]["desktop-entry"], APP_ID)
        self.assertIn("default", call["actions"])

        self.desktop.click_notification(notification_id)
        notified = self.portal.next_report(where=lambda r: r.get("step") == "notified")
        self.assertEqual(notified["href"], PORTAL_ORIGIN + "/messages/thread?x=1#top")

        notification_id, _ = self.wait_notification()
        self.desktop.click_notification(notification_id)
        switched = self.portal.next_report(where=lambda r: r.get("step") == "switched")
        self.assertEqual(switched["detail"], {"conversationId": "7", "messageId": "9"})
        self.assertEqual(switched["href"], PORTAL_ORIGIN + "/messages/thread?x=1&conversation=7&message=9#top")
        self.assertEqual(switched["loadId"], notified["loadId"], "the page must not reload")

    def test_click_restores_and_focuses_a_minimised_window(self):
        self.start_shell(NOTIFY_SCENARIO)
        self.portal.next_report(where=lambda r: r.get("step") == "notified")
        notification_id, _ = self.wait_notification()
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowminimize", "--sync", window)
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in self.desktop.window_state(window), what="a minimised window")

        self.desktop.click_notification(notification_id)
        self.portal.next_report(where=lambda r: r.get("step") == "notified")
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in self.desktop.window_state(window), what="a restored window")
        wait_for(lambda: self.desktop.xdotool("getactivewindow") == window, what="the window to be focused")

    def test_a_flood_of_notifications_is_cut_at_thirty_a_minute(self):
        self.start_shell("""
          window.addEventListener("load", function () {
            var calls = [];
            for (var i = 0; i < 35; i++) {
              calls.push(settle(window.__LARKSPIRE_NATIVE__.notify(
                { kind: "inbox", title: "n" + i, body: "", href: "/inbox" })));
            }
            calls.push(settle(window.__LARKSPIRE_NATIVE__.notify({ kind: "inbox", title: "t", body: "" })));
            calls.push(settle(window.__LARKSPIRE_NATIVE__.notify({ kind: "inbox", title: "t", body: "", href: "//x" })));
            Promise.all(calls).then(function (r) { report({ results: r }); });
          });
        """)
        results = self.portal.next_report(timeout=30)["results"]
        values = [r.get("value") for r in results[:35]]
        self.assertEqual(values.count(True), 30)
        self.assertEqual(values[30:], [False] * 5)
        self.assertIn("missing field `href`", results[35]["error"])
        self.assertEqual(results[36]["error"], "Некорректная ссылка уведомления")

    def test_badge_reaches_the_launcher(self):
        self.start_shell("""
          window.addEventListener("load", function () {
            var b = window.__LARKSPIRE_NATIVE__;
            b.setBadge(5).then(function () { return b.setBadge(250); })
              .then(function () { return b.clearSession(); })
              .then(function () { report({ done: true, cookie: document.cookie }); },
                    function (e) { report({ error: String(e) }); });
          });
        """)
        self.assertTrue(self.portal.next_report().get("done"))
        updates = wait_for(lambda: len(self.desktop.badge_updates()) >= 3 and self.desktop.badge_updates(),
                           what="three launcher updates")
        self.assertEqual(updates[-3:], [(5, True), (99, True), (0, False)])

    def test_the_webs_badging_api_sets_the_launcher_count_for_the_portal_only(self):
        scenario = """
          window.addEventListener("load", function () {
            settle(navigator.setAppBadge(7)).then(function (set) {
              return settle(navigator.clearAppBadge()).then(function (cleared) {
                return settle(navigator.setAppBadge(-1)).then(function (negative) {
                  report({ set: set, cleared: cleared, negative: negative, origin: location.origin });
                });
              });
            });
          });
        """
        shell = self.start_shell(scenario)
        report = self.portal.next_report()
        self.assertEqual((report["set"]["ok"], report["cleared"]["ok"], report["negative"]["ok"]), (True, True, False))
        self.assertIn("TypeError", report["negative"]["error"])
        updates = wait_for(lambda: len(self.desktop.badge_updates()) >= 2 and self.desktop.badge_updates(),
                           what="two launcher updates")
        self.assertEqual(updates[-2:], [(7, True), (0, False)])
        shell.stop()
        # Another site in the window: refused, and the launcher hears nothing.
        before = len(self.desktop.badge_updates())
        self.start_shell(scenario, portal_url=OTHER_ORIGIN + "/")
        other = self.other.next_report()
        self.assertFalse(other["set"]["ok"])
        self.assertIn("NotAllowedError", other["set"]["error"])
        self.assertEqual(self.desktop.badge_updates()[before:], [])


class WithoutNotificationDaemon(ShellTestCase):
    notification_daemon = False

    def test_notify_answers_the_service_error_at_once(self):
        self.start_shell("""
          window.addEventListener("load", function () {
            var started = performance.now();
            settle(window.__LARKSPIRE_NATIVE__.notify({ kind: "mention", title: "t", body: "b", href: "/" }))
              .then(function (r) { report({ result: r, ms: performance.now() - started }); });
          });
        """)
        report = self.portal.next_report()
        self.assertFalse(report["result"]["ok"])
        self.assertIn("org.freedesktop.Notifications", report["result"]["error"])
        self.assertLess(report["ms"], 5000)


if __name__ == "__main__":
    unittest.main()
