"""The shell inside real desktop components, as users have them (Debian packages):
Xfce's panel with its tray (a real StatusNotifierItem host, seen through a screenshot
of the panel) and dunst (a real notification daemon, clicked through dunstctl). One
desktop per class; each slow case runs once."""

import json
import os
import re
import struct
import subprocess
import time
import unittest

from base import ShellTestCase
from harness import WINDOW_TITLE, stop_process, wait_for

XFCONFD = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"
PANEL_HEIGHT = 32
# One panel along the top of the screen holding only the tray.
PANEL_CHANNEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="%d"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
""" % PANEL_HEIGHT

# The page follows the count the test serves at /unread.
FOLLOW_UNREAD = """
window.addEventListener("load", function () {
  var last = -1;
  setInterval(function () {
    fetch("/unread").then(function (r) { return r.json(); }).then(function (count) {
      if (count === last) return;
      last = count;
      settle(window.__LARKSPIRE_NATIVE__.setBadge(count)).then(function () { report({ badge: count }); });
    });
  }, 200);
});
"""


def marked_pixels(desktop, height=PANEL_HEIGHT):
    """How many pixels of the top strip (the panel) have the attention mark's red (#E53935)."""
    dump = subprocess.run(["xwd", "-root", "-silent"], env=desktop.env, capture_output=True, timeout=20).stdout
    fields = struct.unpack(">25I", dump[:100])
    header_size, width, byte_order, bits_per_pixel, bytes_per_line, colormap_entries = (
        fields[0], fields[4], fields[7], fields[11], fields[12], fields[19])  # ncolors: the colour map's size
    size = bits_per_pixel // 8
    pixels = dump[header_size + 12 * colormap_entries:]
    count = 0
    for y in range(height):
        row = pixels[y * bytes_per_line:y * bytes_per_line + width * size]
        for x in range(0, len(row), size):
            pixel = row[x:x + size] if byte_order == 1 else row[x:x + size][::-1]  # most significant first
            red, green, blue = pixel[-3:]
            if abs(red - 229) < 16 and abs(green - 57) < 16 and abs(blue - 53) < 16:
                count += 1
    return count


class RealTrayHost(ShellTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        desktop = cls.desktop
        channels = os.path.join(desktop.env["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channels)
        with open(os.path.join(channels, "xfce4-panel.xml"), "w") as channel:
            channel.write(PANEL_CHANNEL)
        # The panel reads its settings through xfconfd, which the test's bus starts.
        with open(os.path.join(desktop.bus_services, "org.xfce.Xfconf.service"), "w") as service:
            service.write(f"[D-BUS Service]\nName=org.xfce.Xfconf\nExec={XFCONFD}\n")
        cls.start_panel()
        cls.unread = 0
        cls.portal.routes["/unread"] = cls.serve_unread

    @classmethod
    def start_panel(cls):
        cls.panel = cls.desktop._spawn(["xfce4-panel"])
        wait_for(lambda: cls.desktop._bus_has("org.kde.StatusNotifierWatcher"), timeout=20,
                 what="the panel's tray")

    @classmethod
    def serve_unread(cls, handler):
        body = json.dumps(cls.unread).encode()
        handler.send_response(200)
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    def visible(self):
        return bool(self.desktop.xdotool("search", "--onlyvisible", "--name", "^" + re.escape(WINDOW_TITLE) + "$"))

    def registered_items(self):
        result = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                                 "--object-path", "/StatusNotifierWatcher", "--method",
                                 "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                                 "RegisteredStatusNotifierItems"], env=self.desktop.env, capture_output=True,
                                text=True, timeout=10)
        return "StatusNotifierItem" in result.stdout

    def set_unread(self, count):
        type(self).unread = count
        self.portal.next_report(where=lambda r: r.get("badge") == count)

    def test_the_panel_shows_the_mark_while_unread_and_drops_it_once_read(self):
        self.start_shell(FOLLOW_UNREAD)
        self.portal.next_report(where=lambda r: r.get("badge") == 0)
        wait_for(self.registered_items, what="the item in the panel's tray")
        time.sleep(1)  # the panel draws the icon
        self.assertLess(marked_pixels(self.desktop), 3, "no mark while nothing is unread")
        self.set_unread(3)
        wait_for(lambda: marked_pixels(self.desktop) > 8, what="the icon with its mark in the panel")
        # Back at 0 the panel redraws the app's icon without the mark.
        self.set_unread(0)
        wait_for(lambda: marked_pixels(self.desktop) < 3, what="the mark gone from the panel")

    def test_the_window_comes_back_when_the_panel_quits(self):
        shell = self.start_shell(FOLLOW_UNREAD)
        self.portal.next_report(where=lambda r: "badge" in r)
        wait_for(self.registered_items, what="the item in the panel's tray")
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("key", "ctrl+w")
        wait_for(lambda: not self.visible(), what="the window closed to the tray")
        stop_process(self.panel)
        try:
            wait_for(self.visible, what="the window shown when the panel went away")
            self.assertIsNone(shell.process.poll())
        finally:
            self.start_panel()


DUNSTRC = """[global]
    font = Monospace 8
    geometry = "300x5-10+10"
    notification_limit = 0
    idle_threshold = 0
    show_indicators = no
[urgency_normal]
    timeout = 0
"""


class RealNotificationDaemon(ShellTestCase):
    notification_daemon = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        config = os.path.join(cls.desktop.root, "dunstrc")
        with open(config, "w") as text:
            text.write(DUNSTRC)
        cls.desktop._spawn(["dunst", "-config", config])
        wait_for(lambda: cls.desktop._bus_has("org.freedesktop.Notifications"), what="dunst")

    def dunstctl(self, *args):
        return subprocess.run(["dunstctl", *args], env=self.desktop.env, capture_output=True, text=True,
                              timeout=10).stdout.strip()

    def test_a_click_opens_the_page_and_a_burst_shows_few_bubbles(self):
        self.start_shell("""
          window.addEventListener("load", function () {
            var n = window.__LARKSPIRE_NATIVE__;
            var step = sessionStorage.getItem("step") || "first";
            report({ shown: location.pathname + location.search, step: step });
            if (step === "first") {
              sessionStorage.setItem("step", "clicked");
              settle(n.notify({ kind: "message", title: "Ответ менеджера", body: "Документ <b>готов</b>",
                                href: "/messages?conversation=4" })).then(function (r) { report({ one: r }); });
            } else if (step === "clicked") {
              sessionStorage.setItem("step", "burst");
              setTimeout(function () {  // once the test has cleared the screen
                var sent = [];
                for (var i = 1; i <= 27; i++) {
                  sent.push(settle(n.notify({ kind: "message", title: "Сообщение " + i, body: "",
                                              href: "/messages?conversation=" + i })));
                }
                Promise.all(sent).then(function () { report({ burst: true }); });
              }, 2000);
            }
          });
        """)
        self.assertEqual(self.portal.next_report(where=lambda r: "one" in r)["one"], {"ok": True, "value": True})
        wait_for(lambda: self.dunstctl("count", "displayed") == "1", what="dunst to show the notification")
        self.dunstctl("action", "0")
        self.assertEqual(self.portal.next_report(where=lambda r: "shown" in r)["shown"], "/messages?conversation=4")

        # 27 at once: a few bubbles and the summary, nothing more on the screen.
        self.dunstctl("close-all")
        self.portal.next_report(where=lambda r: "burst" in r)
        time.sleep(1)
        # The notification just clicked still counts among the bubbles of the last 10 s: it and
        # the first two of the burst, and the rest folded into one.
        shown = int(self.dunstctl("count", "displayed")) + int(self.dunstctl("count", "waiting"))
        self.assertEqual(shown, 3)
        # The summary is the newest of them: once the two bubbles are closed, its click opens the
        # portal's start page (dunstctl acts on the first bubble shown only).
        for _ in range(2):
            self.dunstctl("close")
        wait_for(lambda: self.dunstctl("count", "displayed") == "1", what="the summary alone")
        self.dunstctl("action", "0")
        self.assertEqual(self.portal.next_report(where=lambda r: "shown" in r)["shown"], "/")
        # What the user was shown: the two bubbles (now closed), no third one of the burst.
        history = [item["summary"]["data"] for item in json.loads(self.dunstctl("history"))["data"][0]]
        self.assertIn("Сообщение 1", history)
        self.assertIn("Сообщение 2", history)
        self.assertNotIn("Сообщение 3", history)


if __name__ == "__main__":
    unittest.main()
