"""Shared set-up for the end-to-end test cases: one throwaway desktop and two
local web servers (the portal at the build's origin, and another origin) per
test class; one shell per test."""

import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import PORTAL_ORIGIN, Desktop, Shell, TestPortal, wait_for  # noqa: E402

portal_address = urllib.parse.urlsplit(PORTAL_ORIGIN)
OTHER_PORT = portal_address.port + 1


class ShellTestCase(unittest.TestCase):
    notification_daemon = True
    daemon_capabilities = None
    screen = "1600x1000"
    environment = {}  # more of the desktop's environment, for every shell of the class

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(notification_daemon=cls.notification_daemon,
                              daemon_capabilities=cls.daemon_capabilities, screen=cls.screen)
        cls.desktop.env.update(cls.environment)
        cls.desktop.start()
        cls.portal = TestPortal(portal_address.hostname, portal_address.port)
        cls.portal.start()
        cls.other = TestPortal("127.0.0.1", OTHER_PORT)
        cls.other.start()

    @classmethod
    def tearDownClass(cls):
        cls.portal.stop()
        cls.other.stop()
        cls.desktop.stop()

    def setUp(self):
        self.portal.drain()
        self.other.drain()
        self.portal.requests.clear()
        self.other.requests.clear()
        self.opened_before = len(self.desktop.opened_urls())

    def newly_opened(self):
        """What xdg-open was given since this test began."""
        return self.desktop.opened_urls()[self.opened_before:]

    def start_shell(self, scenario="", portal_url=None, args=(), prefix=(), env=None):
        self.portal.scenario = scenario
        self.other.scenario = scenario
        shell = Shell(self.desktop, portal_url=portal_url, args=args, prefix=prefix, env=env)
        self.addCleanup(self.stop_shell, shell)
        return shell

    def stop_shell(self, shell):
        if self._outcome is not None and not all(error is None for _, error in getattr(self._outcome, "errors", [])):
            self.desktop.screenshot(f"/tmp/larkspire-e2e-{self.id()}.png")
        shell.stop()
        if shell.process.returncode != 0:
            sys.stderr.write(f"shell exited with {shell.process.returncode}:\n{shell.stderr_text()}\n")


class AccessibleShellTestCase(ShellTestCase):
    """The shell on the test desktop's own accessibility bus (GTK's bridge to AT-SPI), in
    Russian, as a screen reader meets it."""
    environment = {"LANG": "ru_RU.UTF-8", "LC_ALL": "ru_RU.UTF-8", "GTK_A11Y": "atspi", "NO_AT_BRIDGE": "0"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.desktop._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        wait_for(lambda: cls.desktop._bus_has("org.a11y.Bus"), what="the accessibility bus")
