"""How the shell meets the desktop around it, on a throwaway X11 desktop with mock
services: the window's class and icon (docks and taskbars match it with the desktop
entry), bursts of notifications folded, GNOME's own notification service
(org.gtk.Notifications) with clicks that carry the desktop's activation, a start by
D-Bus activation at a notification's page, and a window whose frame fits small
screens."""

import json
import os
import re
import signal
import subprocess
import unittest

from base import ShellTestCase
from harness import APP_ID, SHELL_BINARY, WINDOW_TITLE, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
DESKTOP_ENTRY = os.path.join(HERE, "..", "..", "packaging", APP_ID + ".desktop")
APP_PATH = "/" + APP_ID.replace(".", "/")
SHELL_NOTIFICATIONS = "org.gtk.Notifications"

REPORT_PAGE = """
window.addEventListener("load", function () { report({ shown: location.pathname + location.search }); });
"""

# Every page reports itself and sends a notification of the next page in the chain
# (a conversation switches in place: the pages after it are documents, loaded anew).
NOTIFYING_PAGES = """
window.addEventListener("load", function () {
  var shown = location.pathname + location.search;
  report({ shown: shown });
  var next = { "/": "/messages?conversation=9", "/messages?conversation=9": "/documents/10",
               "/documents/10": "/documents/11" }[shown];
  if (!next) return;
  settle(window.__LARKSPIRE_NATIVE__.notify({ kind: "mention", title: "Упоминание: " + next, body: "<b>Вас</b>",
                                              href: next, tag: "about " + next }))
    .then(function (r) { report({ notified: r }); });
});
"""


def xprop(desktop, window, *names):
    result = subprocess.run(["xprop", "-id", window, *names], env=desktop.env, capture_output=True, text=True,
                            timeout=10)
    return result.stdout


def frame_fits(desktop, window, screen_width, screen_height):
    """(fits, description): the window with the window manager's frame inside the screen."""
    info = subprocess.run(["xwininfo", "-id", window], env=desktop.env, capture_output=True, text=True,
                          timeout=10).stdout
    values = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    x, y, width, height = (int(values[key]) for key in ("Absolute upper-left X", "Absolute upper-left Y",
                                                         "Width", "Height"))
    extents = xprop(desktop, window, "_NET_FRAME_EXTENTS")
    left = right = top = bottom = 0
    if "=" in extents:
        left, right, top, bottom = (int(v) for v in extents.split("=", 1)[1].split(","))
    fits = x - left >= 0 and y - top >= 0 and x + width + right <= screen_width and \
        y + height + bottom <= screen_height
    return fits, f"{width}x{height}+{x}+{y} frame {left},{right},{top},{bottom}"


class WindowIdentity(ShellTestCase):
    def test_class_entry_and_icon_agree_with_the_application_id(self):
        self.start_shell(REPORT_PAGE)
        self.portal.next_report()
        window = self.desktop.find_window(WINDOW_TITLE)
        self.assertIn(f'WM_CLASS(STRING) = "{APP_ID}", "{APP_ID}"', xprop(self.desktop, window, "WM_CLASS"))
        with open(DESKTOP_ENTRY) as entry:
            lines = entry.read().splitlines()
        self.assertIn("StartupWMClass=" + APP_ID, lines)
        self.assertIn("Icon=" + APP_ID, lines)
        # The icon comes from the executable itself: this build folder has no icon theme.
        icon = xprop(self.desktop, window, "-len", "16", "_NET_WM_ICON")
        self.assertIn("_NET_WM_ICON(CARDINAL) = ", icon)


class NotificationBursts(ShellTestCase):
    def test_a_burst_keeps_three_bubbles_and_folds_the_rest_and_a_tag_replaces_its_own(self):
        seen = len(self.desktop.notify_calls())
        self.start_shell("""
          window.addEventListener("load", function () {
            if (sessionStorage.getItem("burst-sent")) { report({ shown: location.pathname }); return; }
            sessionStorage.setItem("burst-sent", "1");
            var n = window.__LARKSPIRE_NATIVE__, sent = [];
            for (var i = 1; i <= 27; i++) {
              sent.push(settle(n.notify({ kind: "message", title: "Сообщение " + i, body: "",
                                          href: "/messages?conversation=" + i })));
            }
            Promise.all(sent).then(function (r) { report({ burst: r.map(function (x) { return x.value; }) }); });
          });
        """)
        self.assertEqual(self.portal.next_report()["burst"], [True] * 27)
        calls = wait_for(lambda: (lambda c: c if c and c[-1]["summary"] == "Ещё 24 уведомления" else None)(
            self.desktop.notify_calls()[seen:]), what="the summary of 24")
        self.assertEqual([c["summary"] for c in calls[:3]], ["Сообщение 1", "Сообщение 2", "Сообщение 3"])
        self.assertEqual(calls[-1]["body"], "Сообщение 27")
        # One summary bubble, replaced as it grows (a version overtaken while the daemon was
        # still answering is never sent): every later one names the first's id.
        summaries = calls[3:]
        self.assertGreaterEqual(len(summaries), 2)
        self.assertTrue(all(c["summary"].startswith("Ещё ") for c in summaries))
        self.assertEqual(summaries[0]["replaces_id"], 0)
        first_id = seen + 4  # the mock hands out ids in order
        self.assertEqual({c["replaces_id"] for c in summaries[1:]}, {first_id})

        # Its click opens the portal's start page.
        self.desktop.click_notification(first_id)
        self.assertEqual(self.portal.next_report(where=lambda r: "shown" in r)["shown"], "/")


class NotificationOrder(ShellTestCase):
    """A daemon slow to tell its capabilities: it answers the first GetCapabilities after a
    moment and holds later ones until a fold summary has reached it."""
    notification_daemon = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.daemon_log = os.path.join(cls.desktop.root, "slow-daemon.log")
        cls.desktop._spawn(["/usr/bin/python3", os.path.join(HERE, "slow_notification_daemon.py"), cls.daemon_log])
        wait_for(lambda: cls.desktop._bus_has("org.freedesktop.Notifications"), what="the slow notification daemon")

    def daemon_calls(self):
        if not os.path.exists(self.daemon_log):
            return []
        with open(self.daemon_log, encoding="utf-8") as log:
            return [json.loads(line) for line in log if line.endswith("\n")]

    def test_notifications_reach_the_desktop_in_the_order_the_page_sent_them(self):
        # Three bubbles while the daemon's capabilities are unknown; once the first is
        # shown, a burst that folds into the summary.
        self.start_shell("""
          window.addEventListener("load", function () {
            var n = window.__LARKSPIRE_NATIVE__;
            function note(i) {
              return settle(n.notify({ kind: "message", title: "Сообщение " + i, body: "",
                                       href: "/messages?conversation=" + i }));
            }
            var first = [note(1), note(2), note(3)];
            first[0].then(function () {
              var rest = [];
              for (var i = 4; i <= 9; i++) rest.push(note(i));
              return Promise.all(first.concat(rest));
            }).then(function (r) { report({ burst: r.map(function (x) { return x.value; }) }); });
          });
        """)
        self.assertEqual(self.portal.next_report()["burst"], [True] * 9)
        calls = wait_for(lambda: (lambda c: c if c and c[-1].get("summary") == "Ещё 6 уведомлений" else None)(
            self.daemon_calls()), what="the summary of 6")
        shown = [c["summary"] for c in calls if c["method"] == "Notify"]
        self.assertEqual(shown[:3], ["Сообщение 1", "Сообщение 2", "Сообщение 3"])
        self.assertTrue(shown[3:] and all(s.startswith("Ещё ") for s in shown[3:]), shown)
        # One question, asked before the first bubble.
        self.assertEqual([c["method"] for c in calls].count("GetCapabilities"), 1, calls)
        self.assertEqual(calls[0]["method"], "GetCapabilities")


class ShellNotificationService(ShellTestCase):
    """GNOME Shell serves org.gtk.Notifications; a mock of it here records AddNotification."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.desktop._spawn(["/usr/bin/python3", "-m", "dbusmock", SHELL_NOTIFICATIONS, "/org/gtk/Notifications",
                            SHELL_NOTIFICATIONS])
        wait_for(lambda: cls.desktop._bus_has(SHELL_NOTIFICATIONS), what="the shell's notification service")
        cls.desktop._gdbus(SHELL_NOTIFICATIONS, "/org/gtk/Notifications", "org.freedesktop.DBus.Mock.AddMethod",
                           "", "AddNotification", "ssa{sv}", "", "")

    def added(self):
        result = subprocess.run(["/usr/bin/python3", "-c", ADDED_SCRIPT], env=self.desktop.env, capture_output=True,
                                text=True, timeout=10)
        return json.loads(result.stdout or "[]")

    def activate_action(self, action, parameter, token="token-of-the-click"):
        subprocess.run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path", APP_PATH, "--method",
                        "org.freedesktop.Application.ActivateAction", action, f"[<{parameter}>]",
                        "{'activation-token': <'%s'>}" % token],
                       env=self.desktop.env, check=True, capture_output=True, timeout=20)

    def next_notification(self, seen):
        """(id, click token) of the next notification the page sent after `seen` were added."""
        self.assertEqual(self.portal.next_report(where=lambda r: "notified" in r)["notified"],
                         {"ok": True, "value": True})
        added = wait_for(lambda: self.added()[seen:], what="AddNotification")
        app_id, notification_id, notification = added[-1]
        self.assertEqual(app_id, APP_ID)
        self.assertEqual(notification["default-action"], "app.notification-clicked")
        target_id, token = notification["default-action-target"]
        self.assertEqual(target_id, notification_id)
        self.assertRegex(token, "^[0-9a-f]{32}$", "128 random bits, nothing of the page")
        return notification_id, token

    def test_notifications_go_through_the_application_and_a_click_opens_their_page(self):
        seen = len(self.added())
        self.start_shell(NOTIFYING_PAGES)
        notification_id, token = self.next_notification(seen)
        notification = self.added()[-1][2]
        self.assertEqual(notification["title"], "Упоминание: /messages?conversation=9")
        self.assertEqual(notification["body"], "<b>Вас</b>")
        self.assertEqual(self.desktop.notify_calls(), [], "nothing goes to org.freedesktop.Notifications")
        self.activate_action("notification-clicked", f'("{notification_id}", "{token}")')
        self.assertEqual(self.portal.next_report(where=lambda r: "shown" in r and r["shown"] != "/")["shown"],
                         "/messages?conversation=9")

    def test_a_click_forged_on_the_bus_or_repeated_opens_nothing(self):
        seen = len(self.added())
        shell = self.start_shell(NOTIFYING_PAGES)
        first_id, first_token = self.next_notification(seen)
        # Another process of the session calls the action without having seen the notification:
        # each call returns once the shell has run the action.
        forged = [("n-1", "/forged?fabricated-id"), (first_id, "/forged?the-page-in-place-of-the-token"),
                  (first_id, "0" * 32), (first_id, first_token.upper()), (first_id, first_token[:-1]),
                  ("tag-1", first_token[1:] + "0")]
        for notification_id, token in forged:
            self.activate_action("notification-clicked", f'("{notification_id}", "{token}")')
        self.assertEqual(shell.stderr_text().count("notification click refused"), len(forged))
        # The real click still works, and its page is the first page shown after the start.
        self.activate_action("notification-clicked", f'("{first_id}", "{first_token}")')
        self.assertEqual(self.portal.next_report(where=lambda r: "shown" in r and r["shown"] != "/")["shown"],
                         "/messages?conversation=9")
        second_id, second_token = self.next_notification(seen + 1)
        self.activate_action("notification-clicked", f'("{second_id}", "{second_token}")')
        self.assertEqual(self.portal.next_report(where=lambda r: "shown" in r)["shown"], "/documents/10")
        # The first click again counts for nothing: the next page shown is the third notification's.
        third_id, third_token = self.next_notification(seen + 2)
        self.activate_action("notification-clicked", f'("{first_id}", "{first_token}")')
        self.activate_action("notification-clicked", f'("{third_id}", "{third_token}")')
        self.assertEqual(self.portal.next_report(where=lambda r: "shown" in r)["shown"], "/documents/11")
        self.assertEqual(shell.stderr_text().count("notification click refused"), len(forged) + 1)
        self.assertEqual([path for path in self.portal.requests if re.match(r"/(forged|messages|documents)", path)],
                         ["/messages?conversation=9", "/documents/10", "/documents/11"])

    def test_a_click_after_the_shell_quit_starts_it_at_the_notifications_page(self):
        seen = len(self.added())
        shell = self.start_shell(NOTIFYING_PAGES)
        notification_id, token = self.next_notification(seen)
        shell.stop()
        self.assertEqual(shell.process.returncode, 0)
        # The bus starts the shell as the installed service file says (DBusActivatable entry).
        with open(os.path.join(self.desktop.bus_services, APP_ID + ".service"), "w") as service:
            service.write(f"[D-BUS Service]\nName={APP_ID}\nExec={SHELL_BINARY} --gapplication-service\n")
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ReloadConfig"],
                       env=self.desktop.env, check=True, capture_output=True, timeout=10)
        self.portal.scenario = REPORT_PAGE
        self.addCleanup(self.stop_activated_shell)
        self.portal.drain()
        self.activate_action("notification-clicked", f'("{notification_id}", "{token}")')
        report = self.portal.next_report(where=lambda r: "shown" in r and r["shown"] != "/", timeout=30)
        self.assertEqual(report["shown"], "/messages?conversation=9")
        self.desktop.find_window(WINDOW_TITLE)

    def stop_activated_shell(self):
        result = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                 "/org/freedesktop/DBus", "--method",
                                 "org.freedesktop.DBus.GetConnectionUnixProcessID", APP_ID],
                                env=self.desktop.env, capture_output=True, text=True, timeout=10)
        if result.returncode == 0:
            pid = int(result.stdout.strip("()\n ,").split()[-1])
            os.kill(pid, signal.SIGTERM)
            wait_for(lambda: not self.desktop._bus_has(APP_ID), timeout=20, what="the activated shell to quit")
        os.remove(os.path.join(self.desktop.bus_services, APP_ID + ".service"))


ADDED_SCRIPT = r"""
import json, dbus
bus = dbus.SessionBus()
mock = dbus.Interface(bus.get_object('org.gtk.Notifications', '/org/gtk/Notifications'), 'org.freedesktop.DBus.Mock')
added = []
for _, (app_id, notification_id, notification) in mock.GetMethodCalls('AddNotification'):
    plain = {}
    for key, value in notification.items():
        if isinstance(value, dbus.Struct):
            value = [str(v) for v in value]
        elif key == 'default-action-target':
            value = [str(v) for v in value]
        else:
            value = str(value)
        plain[str(key)] = value
    added.append([str(app_id), str(notification_id), plain])
print(json.dumps(added))
"""


class SmallScreen(ShellTestCase):
    screen = "1366x768"

    def test_the_frame_fits_a_1366x768_screen(self):
        shell = self.start_shell(REPORT_PAGE)
        self.portal.next_report()
        window = self.desktop.find_window(WINDOW_TITLE)
        fits, shown = wait_for(lambda: (lambda f: f if f[0] else None)(frame_fits(self.desktop, window, 1366, 768)),
                               what="the window's frame inside the screen")
        self.assertTrue(fits, shown)
        self.assertIsNone(shell.process.poll())


class ScaleTwo(ShellTestCase):
    screen = "1600x1000"
    environment = {"GDK_SCALE": "2"}

    def test_the_minimum_gives_way_so_that_the_frame_fits_at_scale_2(self):
        self.start_shell(REPORT_PAGE)
        self.portal.next_report()
        window = self.desktop.find_window(WINDOW_TITLE)
        try:
            wait_for(lambda: frame_fits(self.desktop, window, 1600, 1000)[0], what="the frame inside the screen")
        except AssertionError:
            self.fail(frame_fits(self.desktop, window, 1600, 1000)[1])


if __name__ == "__main__":
    unittest.main()
