"""Blank windows a page opens in a click, keys the page takes for itself, and
the shell's Russian texts where the engine has none (the prompt dialog, the
context menu), in the real engine on a throwaway desktop, driven by real
clicks and keys."""

import json
import os
import subprocess
import threading
import time
import unittest

from base import OTHER_PORT, AccessibleShellTestCase, ShellTestCase
from harness import PORTAL_ORIGIN, WINDOW_TITLE, wait_for
from test_desktop_features import attachment

# Each real click opens a blank window, whose address the page sets a moment
# later, as if the server had answered.
BLANK_WINDOWS = """
window.addEventListener("load", function () {
  if (location.pathname !== "/") {
    report({ step: "page", path: location.pathname + location.search });
    return;
  }
  var targets = %(targets)s;
  var clicks = 0;
  var button = document.createElement("button");
  button.style.cssText = "position:fixed;left:0;top:0;width:100%%;height:100%%";
  document.body.appendChild(button);
  button.addEventListener("click", function () {
    var target = targets[clicks++];
    var opened = window.open("");
    report({ step: "click", target: target, opened: opened !== null });
    if (target) setTimeout(function () { opened.location.href = target; }, 300);
  });
  // Without the user's gesture a blank window stays refused.
  report({ step: "loaded", withoutGesture: window.open("") === null, aboutBlank: window.open("about:blank") === null });
});
"""

OTHER_ORIGIN = f"http://127.0.0.1:{OTHER_PORT}"
# Served through the second test server as an http proxy.
SIGN_IN_PAGE = "http://passport.yandex.ru/auth"

# The first click opens a blank window and sends it to the page of step "open" (or writes
# a page of its own into it, with a frame); the second click does step "then" with it.
BLANK_WINDOW_TWICE = """
window.addEventListener("load", function () {
  var opened = null;
  var button = document.createElement("button");
  button.style.cssText = "position:fixed;left:0;top:0;width:100%%;height:100%%";
  document.body.appendChild(button);
  button.addEventListener("click", function () {
    if (!opened) {
      opened = window.open("");
      %(open)s
      report({ step: "opened" });
      return;
    }
    %(then)s
  });
  report({ step: "loaded" });
});
"""


def held_route(name, release):
    """An attachment whose first bytes come at once and the rest once `release` is set."""
    def handler(request):
        request.send_response(200)
        request.send_header("Content-Type", "application/octet-stream")
        request.send_header("Content-Disposition", f'attachment; filename="{name}"')
        request.send_header("Content-Length", "20000")
        request.end_headers()
        request.wfile.write(b"h" * 10000)
        request.wfile.flush()
        release.wait(30)
        request.wfile.write(b"h" * 10000)
    return handler


class BlankWindows(ShellTestCase):
    def visible_windows(self):
        result = subprocess.run(["wmctrl", "-l"], env=self.desktop.env, capture_output=True, text=True, timeout=10)
        return [line for line in result.stdout.splitlines() if line.strip()]

    def click(self, step):
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("mousemove", "--window", window, "400", "300", "click", "1")
        return self.portal.next_report(where=lambda r: r["step"] == step)

    def test_a_window_held_for_its_download_loads_shows_and_asks_nothing(self):
        os.makedirs(self.desktop.downloads, exist_ok=True)
        saved = os.path.join(self.desktop.downloads, "held.bin")
        self.addCleanup(lambda: os.path.exists(saved) and os.unlink(saved))
        release = threading.Event()
        self.addCleanup(release.set)
        self.portal.routes["/api/export/held.bin"] = held_route("held.bin", release)
        self.addCleanup(self.portal.routes.clear)
        self.start_shell(BLANK_WINDOW_TWICE % {
            "open": 'opened.location.href = "%s/api/export/held.bin";' % PORTAL_ORIGIN,
            "then": """
              var answer = opened.prompt("Пароль от портала?"), confirmed = opened.confirm("Продолжить?");
              opened.print();
              opened.document.body.innerHTML = '<iframe src="%(other)s/frame-in-held"></iframe>';
              opened.location.href = "%(other)s/page-in-held";
              report({ step: "tried", answer: answer, confirmed: confirmed });
            """ % {"other": OTHER_ORIGIN}})
        self.portal.next_report(where=lambda r: r["step"] == "loaded")
        self.click("opened")
        wait_for(lambda: self.desktop.unfinished_downloads("held.bin"), timeout=30, what="the download under way")
        # While the download runs, the opener tries everything with the window it holds.
        tried = self.click("tried")
        self.assertEqual((tried["answer"], tried["confirmed"]), (None, False))
        release.set()
        wait_for(lambda: os.path.exists(saved) and os.path.getsize(saved) == 20000, what="the finished download")
        self.assertEqual(self.other.requests, [], "no page or frame loaded in the held window")
        self.assertEqual(self.newly_opened(), [])
        self.assertEqual(self.desktop.xdotool("search", "--onlyvisible", "--name", "^(Print|Печать)$"), "")
        self.assertEqual(len(self.visible_windows()), 1, self.visible_windows())

    def test_a_blank_window_shows_only_once_its_sign_in_page_has_committed(self):
        answer = threading.Event()
        self.addCleanup(answer.set)

        def sign_in(request):
            if "in=window" in request.path:
                answer.wait(30)
            body = (b'<!doctype html><title>Yandex</title><script>fetch("/report", {method: "POST", '
                    b'body: JSON.stringify({step: "sign-in page", href: location.href, '
                    b'top: window.top === window})});</script>')
            request.send_response(200)
            request.send_header("Content-Type", "text/html")
            request.send_header("Content-Length", str(len(body)))
            request.end_headers()
            request.wfile.write(body)
        self.other.routes["/auth"] = sign_in
        self.addCleanup(self.other.routes.clear)
        self.desktop.env.update({"http_proxy": f"http://127.0.0.1:{OTHER_PORT}", "no_proxy": "127.0.0.1,localhost"})
        try:
            self.start_shell(BLANK_WINDOW_TWICE % {
                # A page of the opener's own, with the sign-in site in a frame.
                "open": """opened.document.write('<title>Вход</title><h1>Вход на портал</h1>' +
                                                 '<iframe src="%s?in=frame"></iframe>');
                           opened.document.close();""" % SIGN_IN_PAGE,
                "then": 'opened.location.href = "%s?in=window"; report({ step: "sent" });' % SIGN_IN_PAGE})
        finally:
            for name in ("http_proxy", "no_proxy"):
                self.desktop.env.pop(name)
        self.portal.next_report(where=lambda r: r["step"] == "loaded")
        self.click("opened")
        wait_for(lambda: any("in=frame" in path for path in self.other.requests), what="the frame's request")
        self.click("sent")
        # The window's own page is asked for; until it has answered, nothing shows.
        wait_for(lambda: any("in=window" in path for path in self.other.requests), what="the window's request")
        self.assertEqual(len(self.visible_windows()), 1, self.visible_windows())
        answer.set()
        wait_for(lambda: len(self.visible_windows()) == 2, what="the sign-in window")
        shown = self.other.next_report(where=lambda r: r["step"] == "sign-in page" and r["top"])
        self.assertEqual(shown["href"], SIGN_IN_PAGE + "?in=window")
        self.assertFalse([r for r in self.other.drain_list() if r.get("step") == "sign-in page" and not r["top"]],
                         "the frame's page never loaded")

    def test_a_blank_window_opened_in_a_click_goes_where_its_first_page_belongs(self):
        os.makedirs(self.desktop.downloads, exist_ok=True)
        body = b"exported document\n"
        self.portal.routes["/api/export/doc-1.txt"] = attachment("doc-1.txt", body)
        self.addCleanup(self.portal.routes.clear)
        self.addCleanup(lambda: os.path.exists(exported) and os.unlink(exported))
        exported = os.path.join(self.desktop.downloads, "doc-1.txt")
        targets = [PORTAL_ORIGIN + "/api/export/doc-1.txt", "https://elsewhere.example/report?id=1",
                   "ftp://files.example/report", PORTAL_ORIGIN + "/documents/5?x=1#top"]
        shell = self.start_shell(BLANK_WINDOWS % {"targets": json.dumps(targets)})
        loaded = self.portal.next_report(where=lambda r: r["step"] == "loaded")
        self.assertEqual((loaded["withoutGesture"], loaded["aboutBlank"]), (True, True))
        self.assertEqual(shell.stderr_text().count("larkspire-native: blank window refused: no user gesture opened it"),
                         2)

        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)

        def click():
            self.desktop.xdotool("mousemove", "--window", window, "400", "300", "click", "1")
            report = self.portal.next_report(where=lambda r: r["step"] == "click")
            self.assertTrue(report["opened"], report)

        # A download downloads; the blank window never shows.
        click()
        wait_for(lambda: os.path.exists(exported), timeout=15, what="the exported file")
        with open(exported, "rb") as saved:
            self.assertEqual(saved.read(), body)
        # An outside page goes to the user's browser.
        click()
        wait_for(lambda: ("1", "https://elsewhere.example/report?id=1") in self.newly_opened(), what="the browser")
        # Anything else is refused, with one log line.
        click()
        wait_for(lambda: "blank window closed: its page may not open in the shell (ftp)" in shell.stderr_text(),
                 what="the refusal")
        self.assertEqual(len(self.visible_windows()), 1, self.visible_windows())
        # A portal page opens in the main window.
        click()
        page = self.portal.next_report(where=lambda r: r["step"] == "page")
        self.assertEqual(page["path"], "/documents/5?x=1")
        self.assertEqual(page["href"], PORTAL_ORIGIN + "/documents/5?x=1#top")
        time.sleep(0.5)
        self.assertEqual(len(self.visible_windows()), 1, self.visible_windows())
        self.assertEqual(self.newly_opened(), [("1", "https://elsewhere.example/report?id=1")])


    def test_a_blank_window_that_never_navigates_goes_away_after_a_minute(self):
        shell = self.start_shell(BLANK_WINDOWS % {"targets": json.dumps([None])})
        self.portal.next_report(where=lambda r: r["step"] == "loaded")
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("mousemove", "--window", window, "400", "300", "click", "1")
        self.assertTrue(self.portal.next_report(where=lambda r: r["step"] == "click")["opened"])
        wait_for(lambda: "blank window closed: no page was opened in it within 60 s" in shell.stderr_text(),
                 timeout=75, interval=0.5, what="the pending window's end")
        self.assertEqual(len(self.visible_windows()), 1, self.visible_windows())
        self.assertEqual(self.newly_opened(), [])


# The page reports every keydown; with PREVENT it takes Ctrl+F, Ctrl+P and Ctrl+R for itself.
KEYS = """
window.addEventListener("load", function () {
  document.addEventListener("keydown", function (event) {
    var key = event.key.toLowerCase();
    if (["control", "shift", "alt", "meta"].indexOf(key) >= 0) return;
    if (%(prevent)s && event.ctrlKey && ["f", "p", "r"].indexOf(key) >= 0) event.preventDefault();
    report({ step: "key", key: (event.ctrlKey ? "ctrl+" : "") + key });
  });
  report({ step: "loaded" });
});
"""


class KeysThePageOwns(ShellTestCase):
    def print_dialog(self):
        return self.desktop.xdotool("search", "--onlyvisible", "--name", "^(Print|Печать)$")

    def start(self, prevent):
        shell = self.start_shell(KEYS % {"prevent": "true" if prevent else "false"})
        loaded = self.portal.next_report(where=lambda r: r["step"] == "loaded")
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        return shell, loaded

    def press(self, key):
        self.desktop.xdotool("key", key)
        return self.portal.next_report(where=lambda r: r["step"] == "key")["key"]

    def test_keys_the_page_prevents_stay_with_the_page(self):
        shell, loaded = self.start(prevent=True)
        self.assertEqual(self.press("ctrl+f"), "ctrl+f")
        self.assertEqual(self.press("x"), "x", "no find bar took the focus")
        self.assertEqual(self.press("ctrl+p"), "ctrl+p")
        time.sleep(1.5)
        self.assertEqual(self.print_dialog(), "", "no print dialog")
        self.assertEqual(self.press("ctrl+r"), "ctrl+r")
        time.sleep(1.5)
        self.assertEqual([r for r in self.portal.drain_list() if r["step"] == "loaded"], [], "no reload")
        # Zoom stays with the shell: the page never sees it.
        self.desktop.xdotool("key", "ctrl+plus")
        self.assertEqual(self.press("y"), "y")

    def test_keys_the_page_leaves_alone_act_in_the_shell_after_the_page(self):
        shell, loaded = self.start(prevent=False)
        # What the keys and the print dialog's Escape log from here on (GTK 3 may log a critical
        # about a crossing event while the window maps under the pointer, before any key).
        logged_before = len(shell.stderr_text())
        self.assertEqual(self.press("ctrl+f"), "ctrl+f")
        time.sleep(0.5)
        self.desktop.xdotool("type", "x")  # into the find bar, not the page
        time.sleep(0.8)
        self.assertEqual([r["key"] for r in self.portal.drain_list() if r["step"] == "key"], [])
        self.desktop.xdotool("key", "Escape")
        time.sleep(0.3)
        self.assertEqual(self.press("ctrl+p"), "ctrl+p")
        dialog = wait_for(self.print_dialog, what="the print dialog").split()[0]
        self.desktop.xdotool("windowactivate", "--sync", dialog)
        time.sleep(1)
        self.desktop.xdotool("key", "Escape")
        wait_for(lambda: self.print_dialog() == "", what="the print dialog to close")
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.assertEqual(self.press("ctrl+r"), "ctrl+r")
        reloaded = self.portal.next_report(where=lambda r: r["step"] == "loaded")
        self.assertNotEqual(reloaded["loadId"], loaded["loadId"])
        self.assertNotIn("CRITICAL", shell.stderr_text()[logged_before:])


PROMPTS = """
window.addEventListener("load", function () {
  setTimeout(function () {
    var first = prompt("Название документа?", "Отчёт");
    report({ step: "first", value: first }).then(function () {
      var second = prompt("Удалить его?");
      report({ step: "second", value: second });
    });
  }, 300);
});
"""


# A frame of no site of the portal's (a data: document) asks for a text.
FRAME_PROMPT = """
window.addEventListener("message", function (event) {
  report({ step: "frame answered", value: event.data, origin: event.origin });
});
window.addEventListener("load", function () {
  var frame = document.createElement("iframe");
  frame.src = "data:text/html," + encodeURIComponent(
    "<script>parent.postMessage(prompt('Ваш пароль от портала?'), '*');<" + "/script>");
  document.body.appendChild(frame);
});
"""


# The labels of the menu items (or with "buttons", of the push buttons) that the
# accessibility bus shows, as a screen reader reads them.
LABELS_SCRIPT = r"""
import json
import sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
ITEMS = ((Atspi.Role.PUSH_BUTTON,) if sys.argv[1:] == ["buttons"] else
         (Atspi.Role.MENU_ITEM, Atspi.Role.CHECK_MENU_ITEM, Atspi.Role.RADIO_MENU_ITEM))
def walk(node, depth, labels):
    if node is None or depth > 60:
        return
    try:
        if node.get_role() in ITEMS:
            labels.append(node.get_name())
        count = node.get_child_count()
    except Exception:
        return
    for index in range(count):
        try:
            walk(node.get_child_at_index(index), depth + 1, labels)
        except Exception:
            pass
labels = []
walk(Atspi.get_desktop(0), 0, labels)
print(json.dumps(labels))
"""

EDITABLE_PAGE = """
window.addEventListener("load", function () {
  var field = document.createElement("textarea");
  field.style.cssText = "position:fixed;left:0;top:0;width:100%;height:100%";
  field.value = "Текст письма";
  document.body.appendChild(field);
  field.focus();
  field.select();
  report({ step: "ready" });
});
"""


class RussianTexts(AccessibleShellTestCase):

    def labels(self, *kind):
        result = subprocess.run(["/usr/bin/python3", "-c", LABELS_SCRIPT, *kind], env=self.desktop.env,
                                capture_output=True, text=True, timeout=30)
        return json.loads(result.stdout or "[]")

    def test_the_context_menu_is_labelled_in_russian(self):
        self.start_shell(EDITABLE_PAGE)
        self.portal.next_report(where=lambda r: r["step"] == "ready")
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("mousemove", "--window", window, "300", "200", "click", "3")
        labels = wait_for(lambda: [label for label in self.labels() if label], timeout=15, what="the menu")
        for russian in ("Вырезать", "Копировать", "Вставить", "Удалить", "Выделить всё"):
            self.assertIn(russian, labels)
        for english in ("Cut", "Copy", "Paste", "Delete", "Select All", "Select _All", "_Paste"):
            self.assertNotIn(english, labels)
        self.desktop.xdotool("key", "Escape")

    def test_prompt_asks_in_the_shells_russian_dialog(self):
        self.start_shell(PROMPTS)
        title = "Вопрос страницы"
        dialog = self.desktop.find_window(title)
        self.assertEqual(self.desktop.xdotool("search", "--name", "^JavaScript"), "")
        buttons = wait_for(lambda: set(self.labels("buttons")) & {"Отмена", "ОК", "Cancel", "OK"}, what="buttons")
        self.assertEqual(buttons, {"Отмена", "ОК"})
        self.desktop.xdotool("windowactivate", "--sync", dialog)
        self.desktop.xdotool("type", "--delay", "30", "Report-7")
        self.desktop.xdotool("key", "Return")
        self.assertEqual(self.portal.next_report(where=lambda r: r["step"] == "first")["value"], "Report-7")
        dialog = self.desktop.find_window(title)
        self.desktop.xdotool("windowactivate", "--sync", dialog)
        self.desktop.xdotool("key", "Escape")
        self.assertIsNone(self.portal.next_report(where=lambda r: r["step"] == "second")["value"])

    def test_a_prompt_from_another_sites_frame_is_not_titled_with_the_portals_host(self):
        self.start_shell(FRAME_PROMPT)
        dialog = self.desktop.find_window("Вопрос страницы")
        self.assertEqual(self.desktop.xdotool("search", "--name", "Вопрос страницы .+"), "")
        self.desktop.xdotool("windowactivate", "--sync", dialog)
        self.desktop.xdotool("type", "--delay", "30", "secret")
        self.desktop.xdotool("key", "Return")
        answered = self.portal.next_report(where=lambda r: r["step"] == "frame answered")
        self.assertEqual((answered["value"], answered["origin"]), ("secret", "null"))


if __name__ == "__main__":
    unittest.main()
