"""The shell on Wayland: sway (Debian's package) with its headless backend as the
compositor, and a notification daemon of the test's own that sends activation tokens
(wayland_notifier.py). What a user sees is read from sway: the window's app id (which
docks and the compositor match with the desktop entry), its place on the output and
which window has the focus."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from base import OTHER_PORT, ShellTestCase, portal_address
from harness import APP_ID, Desktop, TestPortal, stop_process, wait_for

SWAY = shutil.which("sway")
# sway refuses to run as root: a local user of the test's own runs it.
SWAY_USER = 4242
OUTPUT = (1366, 768)
SWAY_CONFIG = f"""output HEADLESS-1 resolution {OUTPUT[0]}x{OUTPUT[1]}
default_border normal
for_window [app_id="{APP_ID}"] floating enable
focus_on_window_activation focus
"""
NOTIFIER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wayland_notifier.py")


class WaylandDesktop(Desktop):
    """The throwaway desktop with sway instead of Xvfb and openbox."""

    def start(self):
        self.sway_dir = tempfile.mkdtemp(prefix="larkspire-sway-")
        with open(os.path.join(self.sway_dir, "config"), "w") as config:
            config.write(SWAY_CONFIG)
        as_user = []
        if os.getuid() == 0:
            os.chown(self.sway_dir, SWAY_USER, SWAY_USER)
            as_user = ["setpriv", f"--reuid={SWAY_USER}", f"--regid={SWAY_USER}", "--clear-groups"]
        os.chmod(self.sway_dir, 0o755)
        sway_env = dict(self.env, XDG_RUNTIME_DIR=self.sway_dir, HOME=self.sway_dir, WLR_BACKENDS="headless",
                        WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
        sway_env.pop("DISPLAY", None)
        self._spawn([*as_user, SWAY, "-c", os.path.join(self.sway_dir, "config")], env=sway_env)
        socket = wait_for(lambda: next((name for name in os.listdir(self.sway_dir) if name.startswith("wayland-")
                                        and not name.endswith(".lock")), None), what="sway's Wayland socket")
        self.env.pop("DISPLAY", None)
        # GDK finds the compositor's socket by name in the runtime folder.
        self.env.update({"XDG_RUNTIME_DIR": self.sway_dir, "WAYLAND_DISPLAY": socket, "GDK_BACKEND": "wayland"})
        self.swaysock = wait_for(lambda: next((os.path.join(self.sway_dir, name) for name in os.listdir(self.sway_dir)
                                               if name.startswith("sway-ipc.")), None), what="sway's IPC socket")
        self._start_bus()
        self._install_xdg_open_recorder()
        return self

    def stop(self):
        super().stop()
        shutil.rmtree(self.sway_dir, ignore_errors=True)

    def windows(self):
        """Every window sway shows: (app_id, rect, focused)."""
        result = subprocess.run(["swaymsg", "-s", self.swaysock, "-t", "get_tree"], capture_output=True, text=True,
                                timeout=10)
        found = []

        def walk(node):
            if node.get("app_id"):
                found.append((node["app_id"], node["rect"], node.get("focused", False)))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(json.loads(result.stdout or "{}"))
        return found


@unittest.skipUnless(SWAY, "sway is not installed (tools/install-deps.sh test installs it)")
class OnWayland(ShellTestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = WaylandDesktop(notification_daemon=False)
        cls.desktop.start()
        cls.portal = TestPortal(portal_address.hostname, portal_address.port)
        cls.portal.start()
        cls.other = TestPortal("127.0.0.1", OTHER_PORT)
        cls.other.start()

    def shell_window(self):
        return next((w for w in self.desktop.windows() if w[0] == APP_ID), None)

    def test_the_window_has_the_application_id_and_fits_the_output(self):
        self.start_shell("report({ ready: true });")
        self.portal.next_report()
        app_id, rect, _ = wait_for(self.shell_window, what="the shell's window in sway")
        self.assertEqual(app_id, APP_ID)
        # Floating, with sway's title bar above it: the whole frame stays on the output.
        title_bar = 30
        self.assertGreaterEqual(rect["y"] - title_bar, 0, rect)
        self.assertLessEqual(rect["y"] + rect["height"], OUTPUT[1], rect)
        self.assertLessEqual(rect["x"] + rect["width"], OUTPUT[0], rect)


    def test_a_notifications_click_brings_the_window_in_front_of_another_program(self):
        notifier = self.desktop._spawn(["/usr/bin/python3", NOTIFIER])
        self.addCleanup(stop_process, notifier)
        wait_for(lambda: self.desktop._bus_has("org.freedesktop.Notifications"), what="the test's notifier")
        go = []

        def answer(handler):
            body = json.dumps(bool(go)).encode()
            handler.send_response(200)
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            handler.wfile.write(body)
        self.portal.routes["/go"] = answer
        self.addCleanup(self.portal.routes.clear)
        # The portal notifies once the test says so, while the user is in another program.
        self.start_shell("""
          window.addEventListener("load", function () {
            report({ shown: location.pathname + location.search });
            if (location.pathname !== "/") return;
            var timer = setInterval(function () {
              fetch("/go").then(function (r) { return r.json(); }).then(function (go) {
                if (!go) return;
                clearInterval(timer);
                settle(window.__LARKSPIRE_NATIVE__.notify({ kind: "message", title: "Ответ", body: "",
                                                            href: "/messages?conversation=4" }))
                  .then(function (r) { report({ notified: r }); });
              });
            }, 200);
          });
        """)
        self.portal.next_report(where=lambda r: "shown" in r)
        wait_for(self.shell_window, what="the shell's window in sway")
        other = self.desktop._spawn(["/usr/bin/python3", NOTIFIER, "--window"])
        self.addCleanup(stop_process, other)
        wait_for(lambda: not self.shell_window()[2], what="the other program focused")
        go.append(True)
        self.assertEqual(self.portal.next_report(where=lambda r: "notified" in r)["notified"],
                         {"ok": True, "value": True})
        clicked = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                                  "--object-path", "/org/freedesktop/Notifications", "--method",
                                  "org.larkspire.Test.Notifier.Click", "1"], env=self.desktop.env,
                                 capture_output=True, text=True, timeout=10)
        self.assertEqual(clicked.returncode, 0, clicked.stderr)
        self.assertEqual(self.portal.next_report(where=lambda r: r.get("shown", "/") != "/")["shown"],
                         "/messages?conversation=4")
        # With the daemon's token sway lets the window come in front of the other program.
        wait_for(lambda: self.shell_window()[2], what="the shell's window focused")


    def test_the_trays_click_with_the_hosts_token_brings_the_window_in_front(self):
        notifier = self.desktop._spawn(["/usr/bin/python3", NOTIFIER])
        self.addCleanup(stop_process, notifier)
        wait_for(lambda: self.desktop._bus_has("org.freedesktop.Notifications"), what="the test's notifier")
        self.desktop.start_tray_watcher(host=True)
        self.addCleanup(self.desktop.stop_tray_watcher)
        self.start_shell("report({ ready: true });")
        self.portal.next_report()
        wait_for(self.shell_window, what="the shell's window in sway")
        wait_for(lambda: self.desktop.tray("registered"), what="the tray item's registration")
        other = self.desktop._spawn(["/usr/bin/python3", NOTIFIER, "--window"])
        self.addCleanup(stop_process, other)
        wait_for(lambda: not self.shell_window()[2], what="the other program focused")
        # As GNOME's AppIndicator extension does: a token for the item, then "Открыть Ларкспайр".
        token = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                                "--object-path", "/org/freedesktop/Notifications", "--method",
                                "org.larkspire.Test.Notifier.Token"], env=self.desktop.env, capture_output=True,
                               text=True, timeout=10).stdout.strip()[2:-3]
        service = self.desktop.tray("registered")[-1]
        for method, argument in (("ProvideXdgActivationToken", f"'{token}'"), ("SecondaryActivate", "0 0")):
            subprocess.run(["gdbus", "call", "--session", "--dest", service, "--object-path", "/StatusNotifierItem",
                            "--method", "org.kde.StatusNotifierItem." + method, *argument.split()],
                           env=self.desktop.env, check=True, capture_output=True, timeout=10)
        wait_for(lambda: self.shell_window()[2], what="the shell's window focused")


if __name__ == "__main__":
    unittest.main()
