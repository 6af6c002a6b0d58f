"""Staying reachable: the tray icon (StatusNotifierItem with a dbusmenu menu),
closing to the background while a tray shows the icon, the unread count in the
tray, start at login, and quitting; on a throwaway desktop with a watcher of
the test's own on the session bus."""

import os
import re
import subprocess
import time
import unittest

from base import ShellTestCase
from harness import APP_ID, PORTAL_ORIGIN, WINDOW_TITLE, stop_process, wait_for

BADGE_AND_NOTIFY = """
window.addEventListener("load", function () {
  if (location.pathname !== "/") { report({ shown: location.pathname + location.search }); return; }
  settle(window.__LARKSPIRE_NATIVE__.setBadge(3)).then(function (r) { report({ badge: r }); });
  document.addEventListener("visibilitychange", function () {
    if (document.visibilityState !== "hidden") return;
    // Closed to the background: the portal keeps working and notifies.
    settle(window.__LARKSPIRE_NATIVE__.notify({ kind: "message", title: "Ответ менеджера", body: "Документ готов",
                                                href: "/messages?conversation=4" }))
      .then(function (r) { report({ notified: r }); });
  });
  report({ ready: true });
});
"""
BACKGROUND_NOTICE = "Ларкспайр работает в фоне"


class WithATray(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.desktop.start_tray_watcher(host=True)
        self.addCleanup(self.desktop.stop_tray_watcher)

    def visible(self):
        return bool(self.desktop.xdotool("search", "--onlyvisible", "--name", "^" + re.escape(WINDOW_TITLE) + "$"))

    def registered(self):
        return wait_for(lambda: self.desktop.tray("registered"), what="the tray item's registration")

    def test_the_item_shows_the_unread_count_and_its_menu(self):
        self.start_shell(BADGE_AND_NOTIFY)
        self.portal.next_report(where=lambda r: "badge" in r)
        self.registered()
        props = wait_for(lambda: (lambda p: p if p["Status"] == "NeedsAttention" else None)(self.desktop.tray("props")),
                         what="the unread status")
        # A build folder installs no icons: no names a host would not find, the pixels instead
        # (the app's own icon, and with a mark for attention).
        self.assertEqual((props["IconName"], props["AttentionIconName"]), ("", ""))
        self.assertEqual((props["pixmaps"], props["attention_pixmaps"]), (2, 2))
        self.assertEqual((props["Id"], props["Menu"]), (APP_ID, "/MenuBar"))
        self.assertEqual(props["ToolTip"], "Ларкспайр: 3 непрочитанных")
        layout = self.desktop.tray("layout")
        self.assertEqual([item.get("label") for item in layout],
                         ["Открыть Ларкспайр", "Запускать при входе в систему", None, "Выйти"])
        self.assertEqual((layout[1]["toggle-type"], layout[1]["toggle-state"]), ("checkmark", 0))
        self.assertEqual(layout[2]["type"], "separator")

    def test_closing_hides_the_window_and_the_portal_keeps_notifying(self):
        shell = self.start_shell(BADGE_AND_NOTIFY)
        self.portal.next_report(where=lambda r: "ready" in r)
        self.registered()
        time.sleep(0.5)
        seen = len(self.desktop.notify_calls())
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("key", "ctrl+w")
        self.assertEqual(self.portal.next_report(where=lambda r: "notified" in r)["notified"], {"ok": True, "value": True})
        self.assertIsNone(shell.process.poll())
        self.assertFalse(self.visible())
        calls = self.desktop.notify_calls()[seen:]
        self.assertEqual(sorted(call["summary"] for call in calls), sorted([BACKGROUND_NOTICE, "Ответ менеджера"]))
        # The notice's "Открыть" shows the window as it was; closing hides it again.
        notice = next(index for index, call in enumerate(self.desktop.notify_calls(), 1)
                      if call["summary"] == BACKGROUND_NOTICE)
        self.desktop.click_notification(notice)
        wait_for(self.visible, what="the window shown by the notice")
        self.desktop.xdotool("windowactivate", "--sync", self.desktop.find_window(WINDOW_TITLE))
        self.desktop.xdotool("key", "ctrl+w")
        wait_for(lambda: not self.visible(), what="the window hidden again")
        # The portal's notification brings the window back at its page.
        portal_call = next(index for index, call in enumerate(self.desktop.notify_calls(), 1)
                           if call["summary"] == "Ответ менеджера")
        self.desktop.click_notification(portal_call)
        self.assertEqual(self.portal.next_report(where=lambda r: "shown" in r)["shown"], "/messages?conversation=4")
        wait_for(self.visible, what="the window shown again")
        # The tray's click hides the active window and shows it again.
        self.desktop.xdotool("windowactivate", "--sync", self.desktop.find_window(WINDOW_TITLE))
        self.desktop.tray("activate")
        wait_for(lambda: not self.visible(), what="the window hidden")
        self.desktop.tray("activate")
        wait_for(self.visible, what="the window shown")

    def test_every_change_of_the_unread_state_is_announced_to_the_host(self):
        monitor = subprocess.Popen(["dbus-monitor", "--address", self.desktop.env["DBUS_SESSION_BUS_ADDRESS"],
                                    "type='signal',interface='org.kde.StatusNotifierItem'"],
                                   stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.addCleanup(stop_process, monitor)
        self.start_shell("""
          window.addEventListener("load", function () {
            var n = window.__LARKSPIRE_NATIVE__;
            settle(n.setBadge(3)).then(function () {
              setTimeout(function () { settle(n.setBadge(0)).then(function () { report({ read: true }); }); }, 500);
            });
          });
        """)
        self.portal.next_report(where=lambda r: "read" in r)
        time.sleep(0.5)
        stop_process(monitor)
        signals = [(m.group(1), m.group(2)) for m in
                   re.finditer(r'member=(New\w+)\n(?:   string "(\w+)")?', monitor.stdout.read())]
        self.assertEqual(signals, [("NewStatus", "NeedsAttention"), ("NewIcon", None), ("NewAttentionIcon", None),
                                   ("NewToolTip", None), ("NewStatus", "Active"), ("NewIcon", None),
                                   ("NewAttentionIcon", None), ("NewToolTip", None)])

    def test_the_window_comes_back_when_the_tray_goes_away(self):
        shell = self.start_shell("report({ ready: true });")
        self.portal.next_report()
        self.registered()
        time.sleep(0.5)
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("key", "ctrl+w")
        wait_for(lambda: not self.visible(), what="the window hidden")
        # The panel crashes: no icon, so the window must not stay hidden.
        self.desktop.stop_tray_watcher()
        wait_for(self.visible, what="the window shown when the tray went away")
        self.assertIn("the tray went away while the window was hidden", shell.stderr_text())

    def test_the_menu_switches_start_at_login_and_quits(self):
        shell = self.start_shell(BADGE_AND_NOTIFY)
        self.portal.next_report(where=lambda r: "ready" in r)
        self.registered()
        entry = os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "autostart", APP_ID + ".desktop")
        self.desktop.tray("click", "2")
        wait_for(lambda: os.path.exists(entry), what="the autostart entry")
        with open(entry) as text:
            exec_line = next(line for line in text if line.startswith("Exec="))
        self.assertTrue(exec_line.rstrip("\n").endswith(" --background"), exec_line)
        self.assertEqual(self.desktop.tray("layout")[1]["toggle-state"], 1)
        self.desktop.tray("click", "2")
        wait_for(lambda: not os.path.exists(entry), what="the autostart entry removed")
        self.desktop.tray("click", "4")
        self.assertEqual(shell.wait_exit(timeout=15), 0)


    def test_background_start_stays_hidden_and_a_second_launch_shows_the_window(self):
        shell = self.start_shell(BADGE_AND_NOTIFY, args=["--background"])
        self.portal.next_report(where=lambda r: "ready" in r)
        self.registered()
        time.sleep(3)
        self.assertFalse(self.visible())
        second = self.start_shell(args=[])
        self.assertEqual(second.wait_exit(timeout=15), 0)
        wait_for(self.visible, what="the window shown by the second launch")
        self.assertIsNone(shell.process.poll())


class WithoutATray(ShellTestCase):
    def test_closing_ends_the_shell_when_no_tray_shows_the_icon(self):
        shell = self.start_shell("report({ ready: true });")
        self.portal.next_report()
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("key", "ctrl+w")
        self.assertEqual(shell.wait_exit(timeout=15), 0)

    def test_background_start_waits_for_a_late_tray_and_hides_for_it_while_untouched(self):
        shell = self.start_shell("report({ ready: true });", args=["--background"])
        self.portal.next_report()
        visible = lambda: bool(self.desktop.xdotool("search", "--onlyvisible", "--name",
                                                    "^" + re.escape(WINDOW_TITLE) + "$"))
        time.sleep(3)
        self.assertFalse(visible(), "a panel that starts a few seconds after the shell is waited for")
        # No tray within the wait: the window shows, so it is never lost.
        wait_for(visible, timeout=30, what="the window shown for lack of a tray")
        # A panel that comes later still takes the icon, and the untouched window goes.
        self.desktop.start_tray_watcher(host=True)
        self.addCleanup(self.desktop.stop_tray_watcher)
        wait_for(lambda: not visible(), what="the window hidden once the tray came")
        self.assertIn("a tray came after the background start: hiding the window", shell.stderr_text())

    def test_unknown_options_are_refused_with_status_2(self):
        shell = self.start_shell(args=["--tray"])
        self.assertEqual(shell.wait_exit(timeout=15), 2)
        self.assertIn("unknown option '--tray'", shell.stderr_text())


if __name__ == "__main__":
    unittest.main()
