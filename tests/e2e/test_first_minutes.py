"""A new user's first minutes: the connection page without false alarms, the
shell's own Russian sign-in dialog, file inputs filtered by extension, a window
that fits small screens, and the keys that go to the top and the bottom."""

import base64
import os
import tempfile
import time
import unittest

from base import ShellTestCase
from harness import PORTAL_ORIGIN, WINDOW_TITLE, portal_page, wait_for

BANNER_TEXT = "Проверьте сеть — портал подключится автоматически."
PORTAL_HOST = PORTAL_ORIGIN.split("//", 1)[1].rsplit(":", 1)[0]
SIGN_IN_TITLE = "Вход на " + PORTAL_HOST


class ConnectionPageHasNoOfflineBanner(ShellTestCase):
    def test_no_banner_while_a_slow_portal_is_probed(self):
        def slow(request):
            time.sleep(6)
            portal_page(request)
        self.portal.routes["/"] = slow
        self.addCleanup(self.portal.routes.clear)
        self.start_shell("report({ arrived: true });")
        window = self.desktop.find_window(WINDOW_TITLE)
        time.sleep(1.5)
        probing = self.desktop.copied_text(window)
        self.assertIn("Подключение к порталу", probing)
        self.assertNotIn(BANNER_TEXT, probing)
        self.assertTrue(self.portal.next_report()["arrived"])

    def test_no_banner_in_the_error_state(self):
        self.portal.stop()
        try:
            self.start_shell()
            window = self.desktop.find_window(WINDOW_TITLE)
            time.sleep(1.5)
            shown = self.desktop.copied_text(window)
        finally:
            self.portal.start()
        self.assertIn("Не удалось подключиться к порталу", shown)
        self.assertNotIn(BANNER_TEXT, shown)


class RussianSignIn(ShellTestCase):
    environment = {"LANG": "ru_RU.UTF-8", "LC_ALL": "ru_RU.UTF-8"}

    def serve_basic_auth(self):
        expected = "Basic " + base64.b64encode("client:secret 1".encode()).decode()

        def page(request):
            if request.headers.get("Authorization") == expected:
                portal_page(request)
            else:
                # The realm as UTF-8 bytes (the header travels as Latin-1 text here).
                challenge = 'Basic realm="Кабинет <b>клиента</b>", charset="UTF-8"'.encode().decode("latin-1")
                portal_page(request, 401, [("WWW-Authenticate", challenge)],
                            b"<!doctype html><title>401</title><img src='/refused.png'>")
        self.portal.routes["/"] = page
        self.addCleanup(self.portal.routes.clear)

    def test_sign_in_through_the_shells_dialog(self):
        self.serve_basic_auth()
        shell = self.start_shell("report({ signedIn: true });")
        dialog = self.desktop.find_window(SIGN_IN_TITLE, timeout=20)
        self.desktop.xdotool("windowactivate", "--sync", dialog)
        self.desktop.xdotool("type", "--delay", "20", "client")
        self.desktop.xdotool("key", "Tab")
        self.desktop.xdotool("type", "--delay", "20", "secret 1")
        self.desktop.xdotool("key", "Return")
        self.assertTrue(self.portal.next_report(where=lambda r: "signedIn" in r)["signedIn"])
        self.assertNotIn("secret 1", shell.stderr_text())

    def test_escape_closes_the_dialog_and_the_page_shows_the_refusal(self):
        self.serve_basic_auth()
        self.start_shell()
        dialog = self.desktop.find_window(SIGN_IN_TITLE, timeout=20)
        self.desktop.xdotool("windowactivate", "--sync", dialog)
        self.desktop.xdotool("key", "Escape")
        wait_for(lambda: not self.desktop.xdotool("search", "--onlyvisible", "--name", "^" + SIGN_IN_TITLE + "$"),
                 what="the dialog to close")
        wait_for(lambda: "/refused.png" in self.portal.requests, what="the server's refusal shown")


SCROLL_REPORT = """
window.addEventListener("load", function () {
  var field = document.createElement("input");
  field.id = "field";
  field.value = "some text";
  document.body.prepend(field);
  var tall = document.createElement("div");
  tall.style.height = "6000px";
  document.body.appendChild(tall);
  // After a "t" the page takes Ctrl+End itself, in a listener on the window that it adds last.
  window.addEventListener("keydown", function (event) {
    if (event.key === "t") window.takesCtrlEnd = true;
    if (window.takesCtrlEnd && event.ctrlKey && event.key === "End") event.preventDefault();
  });
  var timer = 0;
  window.addEventListener("scroll", function () {
    clearTimeout(timer);
    timer = setTimeout(function () {
      report({ scrollY: Math.round(window.scrollY),
               bottom: document.documentElement.scrollHeight - window.innerHeight });
    }, 250);
  });
  report({ ready: true });
});
"""


class ScrollKeys(ShellTestCase):
    def test_ctrl_end_and_ctrl_home_scroll_the_page_unless_a_text_field_or_the_page_takes_them(self):
        self.start_shell(SCROLL_REPORT)
        self.assertTrue(self.portal.next_report()["ready"])
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("key", "ctrl+End")
        bottom = self.portal.next_report()
        self.assertGreater(bottom["scrollY"], 0)
        self.assertEqual(bottom["scrollY"], bottom["bottom"])
        self.desktop.xdotool("key", "ctrl+Home")
        self.assertEqual(self.portal.next_report()["scrollY"], 0)
        # In a text field the keys move the caret: the page stays where it is.
        self.desktop.xdotool("mousemove", "--window", window, "20", "12", "click", "1")
        self.desktop.xdotool("key", "ctrl+End")
        time.sleep(1.5)
        self.assertEqual([r for r in self.portal.drain_list() if "scrollY" in r], [])
        # Outside the field, a Ctrl+End that the page takes (preventDefault) is the page's alone.
        self.desktop.xdotool("key", "t")
        self.desktop.xdotool("mousemove", "--window", window, "400", "400", "click", "1")
        self.desktop.xdotool("key", "ctrl+End")
        time.sleep(1.5)
        self.assertEqual([r for r in self.portal.drain_list() if "scrollY" in r], [])


CHOOSER_REPORT = """
window.addEventListener("load", function () {
  var input = document.createElement("input");
  input.type = "file";
  input.multiple = true;
  input.accept = ".pdf";
  input.style.cssText = "position:fixed;left:0;top:0;width:400px;height:200px";
  input.addEventListener("change", function () {
    report({ chosen: Array.prototype.map.call(input.files, function (file) { return file.name; }).sort() });
  });
  document.body.appendChild(input);
  report({ ready: true });
});
"""


class FileInputFilter(ShellTestCase):
    def test_an_extension_in_accept_filters_the_chooser(self):
        folder = tempfile.mkdtemp(prefix="chooser-", dir=self.desktop.root)
        for name in ("отчёт.pdf", "a-notes.txt", "SCAN.PDF"):
            with open(os.path.join(folder, name), "w") as file:
                file.write("x")
        self.start_shell(CHOOSER_REPORT)
        self.assertTrue(self.portal.next_report()["ready"])
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("mousemove", "--window", window, "100", "100", "click", "1")
        chooser = self.desktop.find_window("Выбор файлов")
        self.desktop.xdotool("windowactivate", "--sync", chooser)
        self.desktop.xdotool("key", "ctrl+l")
        self.desktop.xdotool("type", "--delay", "20", folder + "/")
        time.sleep(1)
        self.desktop.xdotool("key", "Return")
        time.sleep(1)
        # The folder's first file is chosen: without the filter that is the text file.
        self.desktop.xdotool("key", "Return")
        chosen = self.portal.next_report()["chosen"]
        self.assertEqual(len(chosen), 1)
        self.assertIn(chosen[0], ("SCAN.PDF", "отчёт.pdf"))


SIZE_REPORT = "report({ width: window.innerWidth, height: window.innerHeight });"


class SmallLaptopScreen(ShellTestCase):
    screen = "1366x768"

    def test_the_window_fits_the_screen_first_and_after_a_larger_remembered_size(self):
        self.start_shell(SIZE_REPORT).stop()
        for remembered in (None, "[Window]\nwidth=1360\nheight=1000\nmaximized=false\nzoom=100\n"):
            if remembered:
                with open(self.desktop.window_state_file, "w") as state:
                    state.write(remembered)
            shell = self.start_shell(SIZE_REPORT)
            self.portal.next_report()
            width, height = self.desktop.window_size(self.desktop.find_window(WINDOW_TITLE))
            self.assertLessEqual(width, 1366, remembered)
            self.assertLessEqual(height, 768, remembered)
            self.assertGreaterEqual(height, 500)
            shell.stop()


class DoubleScale(ShellTestCase):
    screen = "1600x1000"
    environment = {"GDK_SCALE": "2"}

    def test_the_window_fits_a_screen_of_800_by_500_logical_pixels(self):
        self.start_shell(SIZE_REPORT)
        report = self.portal.next_report()
        width, height = self.desktop.window_size(self.desktop.find_window(WINDOW_TITLE))
        self.assertLessEqual(width, 1600)
        self.assertLessEqual(height, 1000)
        self.assertLessEqual(report["height"], 500)


if __name__ == "__main__":
    unittest.main()
