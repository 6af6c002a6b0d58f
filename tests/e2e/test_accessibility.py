"""The shell as a screen reader meets it: the page's content inside the shell's
own window, and the shell's dialogs with their roles, names, focus and Escape,
read over the accessibility bus (AT-SPI) of the test's desktop."""

import json
import os
import subprocess
import unittest

from base import AccessibleShellTestCase, ShellTestCase
from harness import PORTAL_ORIGIN, WINDOW_TITLE, portal_page, wait_for

PORTAL_SITE = PORTAL_ORIGIN.split("//")[1]
PORTAL_HOST = PORTAL_SITE.split(":")[0]

# The tree of one process's application (windows and everything under them, the web
# process's part included), as JSON: one entry per object with its window, role, name,
# states, the names of the objects that label it, and its text.
TREE_SCRIPT = r"""
import json
import sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

pid = int(sys.argv[1])
nodes = []

def text_of(node):
    try:
        text = node.get_text_iface()
        return text.get_text(0, min(text.get_character_count(), 400)) if text is not None else ""
    except Exception:
        return ""

def walk(node, window, depth):
    if node is None or depth > 80:
        return
    try:
        role = node.get_role_name()
        name = node.get_name() or ""
        states = node.get_state_set()
        labelled_by = []
        for relation in node.get_relation_set() or []:
            if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
                labelled_by += [relation.get_target(i).get_name() for i in range(relation.get_n_targets())]
        nodes.append({
            "window": window, "role": role, "name": name, "text": text_of(node),
            "description": node.get_description() or "",
            "focused": states.contains(Atspi.StateType.FOCUSED),
            "active": states.contains(Atspi.StateType.ACTIVE),
            "labelled_by": labelled_by,
        })
        count = node.get_child_count()
    except Exception:
        return
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except Exception:
            continue
        walk(child, window if window is not None else (child.get_name() if child else None), depth + 1)

desktop = Atspi.get_desktop(0)
for index in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(index)
    try:
        if app is None or app.get_process_id() != pid:
            continue
    except Exception:
        continue
    for window_index in range(app.get_child_count()):
        window = app.get_child_at_index(window_index)
        walk(window, window.get_name() if window else None, 0)
print(json.dumps(nodes))
"""

PAGE_CONTENT = """
window.addEventListener("load", function () {
  document.body.innerHTML = "<main><h1>Счета за декабрь</h1><p>Оплатите счёт до 25 декабря.</p>" +
    "<button type='button'>Оплатить</button></main>";
  report({ step: "content" });
});
"""

PROMPT_PAGE = """
window.addEventListener("load", function () {
  document.body.innerHTML = "<button id='ask' type='button'>Спросить</button>";
  setTimeout(function () { report({ step: "answer", value: prompt("Номер счёта?", "") }); }, 200);
});
"""

MEDIA_PAGE = """
window.addEventListener("load", function () {
  navigator.mediaDevices.getUserMedia({ audio: true }).then(
    function (stream) { stream.getTracks().forEach(function (t) { t.stop(); }); report({ media: "granted" }); },
    function (error) { report({ media: error.name }); });
});
"""

FIND_PAGE = """
window.addEventListener("load", function () {
  document.body.innerHTML = "<p>счёт один</p><p>счёт два</p><p>счёт три</p>";
  report({ step: "content" });
});
"""


class ScreenReader(AccessibleShellTestCase):
    environment = dict(AccessibleShellTestCase.environment, LARKSPIRE_MOCK_CAPTURE_DEVICES="1")

    def tree(self, shell):
        result = subprocess.run(["/usr/bin/python3", "-c", TREE_SCRIPT, str(shell.process.pid)],
                                env=self.desktop.env, capture_output=True, text=True, timeout=60)
        return json.loads(result.stdout or "[]")

    def find(self, shell, timeout=20, **wanted):
        """The first object of the shell's tree with all the wanted fields, once it is there."""
        def search():
            return next((node for node in self.tree(shell)
                         if all(node.get(key) == value for key, value in wanted.items())), None)
        return wait_for(search, timeout=timeout, interval=0.3, what=f"an accessible object {wanted}")

    def test_the_portal_page_is_read_from_the_shells_window(self):
        shell = self.start_shell(PAGE_CONTENT)
        self.portal.next_report(where=lambda r: r.get("step") == "content")
        # Each under the shell's main window, not in a tree of its own.
        self.find(shell, window=WINDOW_TITLE, role="heading", name="Счета за декабрь")
        self.find(shell, window=WINDOW_TITLE, role="push button", name="Оплатить")
        paragraph = wait_for(lambda: [node for node in self.tree(shell) if node["window"] == WINDOW_TITLE
                                      and "Оплатите счёт до 25 декабря." in node["text"]],
                             timeout=20, interval=0.3, what="the paragraph's text")
        self.assertTrue(paragraph)

    def test_dialogs_say_what_they_ask(self):
        # (what opens it, its window's title, its role, what has the focus when it opens: role and name)
        def serve_sign_in():
            def page(request):
                portal_page(request, 401, [("WWW-Authenticate", 'Basic realm="Cabinet"')],
                            b"<!doctype html><title>401</title>")
            self.portal.routes["/"] = page

        cases = [
            (PROMPT_PAGE, None, "Вопрос страницы", "dialog", ("text", "Номер счёта?")),
            ("", serve_sign_in, "Вход на " + PORTAL_HOST, "dialog", ("text", "Имя пользователя")),
            (MEDIA_PAGE, None, "Микрофон: " + PORTAL_SITE, "alert", ("push button", "Запретить")),
        ]
        for scenario, prepare, title, role, focused in cases:
            with self.subTest(title=title):
                self.portal.routes.clear()
                if prepare is not None:
                    prepare()
                shell = self.start_shell(scenario)
                self.addCleanup(shell.stop)
                dialog = self.find(shell, role=role, name=title)
                self.assertEqual(dialog["window"], title)
                focus = self.find(shell, window=title, focused=True)
                self.assertEqual((focus["role"], focus["name"]), focused)
                if title.startswith("Вход"):
                    password = self.find(shell, window=title, role="password text")
                    self.assertEqual(password["name"], "Пароль")
                    self.assertEqual(password["labelled_by"], ["Пароль"])
                # Escape closes it, and the main window has the focus again.
                window = self.desktop.find_window(title)
                self.desktop.xdotool("windowactivate", "--sync", window)
                self.desktop.xdotool("key", "Escape")
                wait_for(lambda: not self.desktop.xdotool("search", "--onlyvisible", "--name", "^" + title + "$"),
                         what="the dialog to close")
                self.find(shell, role="frame", name=WINDOW_TITLE, active=True)
                shell.stop()
        self.portal.routes.clear()

    def test_the_find_bar_names_its_field_and_button_and_tells_the_count(self):
        shell = self.start_shell(FIND_PAGE)
        self.portal.next_report(where=lambda r: r.get("step") == "content")
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("key", "ctrl+f")
        field = self.find(shell, role="text", name="Найти на странице", focused=True)
        self.assertEqual(field["window"], WINDOW_TITLE)
        self.find(shell, role="push button", name="Закрыть поиск")
        self.desktop.xdotool("type", "--delay", "30", "счёт")
        self.find(shell, role="text", name="Найти на странице", description="1 из 3")
        self.desktop.xdotool("key", "Return")
        self.find(shell, role="text", name="Найти на странице", description="2 из 3")


TAB_PAGE = """
window.addEventListener("load", function () {
  document.body.innerHTML = "<button id='first' type='button'>Первая</button> <button id='last' type='button'>Последняя</button>";
  document.addEventListener("focusin", function (event) { report({ focus: event.target.id }); });
  report({ step: "content" });
});
"""


class Keyboard(ShellTestCase):
    def focus_after(self, key):
        self.desktop.xdotool("key", key)
        return self.portal.next_report(where=lambda r: "focus" in r)["focus"]

    def test_tab_and_shift_tab_go_round_the_page_and_never_get_stuck(self):
        self.start_shell(TAB_PAGE)
        self.portal.next_report(where=lambda r: r.get("step") == "content")
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.assertEqual(self.focus_after("Tab"), "first")
        self.assertEqual(self.focus_after("Tab"), "last")
        # Past the last control the focus comes round to the first (the hidden find bar takes none).
        self.assertEqual(self.focus_after("Tab"), "first")
        # And backwards past the first, to the last.
        self.assertEqual(self.focus_after("shift+Tab"), "last")
        self.assertEqual(self.focus_after("shift+Tab"), "first")


QUESTIONS_PAGE = """
window.addEventListener("load", function () {
  setTimeout(function () {
    var results = [];
    results.push(String(alert("Счёт отправлен")));
    results.push(confirm("Удалить черновик?"));
    results.push(confirm("Удалить ещё один?"));
    var before = Date.now();
    results.push(confirm("И этот?"));
    results.push(prompt("Имя?"));
    report({ step: "answers", answers: results, silentMs: Date.now() - before });
  }, 100);
});
"""


class PageQuestions(ShellTestCase):
    environment = {"LANG": "ru_RU.UTF-8", "LC_ALL": "ru_RU.UTF-8"}

    def answer(self, title, *keys):
        dialog = self.desktop.find_window(title)
        self.desktop.xdotool("windowactivate", "--sync", dialog)
        self.desktop.xdotool("key", *keys)
        wait_for(lambda: dialog not in self.desktop.xdotool("search", "--onlyvisible", "--name", "^" + title + "$").split(),
                 what=f"the question {title!r} answered")

    def test_alert_and_confirm_ask_in_the_shells_dialogs_and_can_be_stopped(self):
        self.start_shell(QUESTIONS_PAGE)
        self.answer("Сообщение страницы", "Return")  # alert(): one button, "ОК"
        self.answer("Вопрос страницы", "Return")  # "ОК", the default: true
        # The second question offers to stop the page's questions: back past "Отмена" to the check box,
        # tick it, Escape.
        self.answer("Вопрос страницы", "shift+Tab", "shift+Tab", "space", "Escape")
        answers = self.portal.next_report(where=lambda r: r.get("step") == "answers")
        # Stopped: the rest are answered at once, no and nothing, without a dialog.
        self.assertEqual(answers["answers"], ["undefined", True, False, False, None])
        self.assertLess(answers["silentMs"], 1000)
        # A new load of the page asks again.
        self.desktop.xdotool("key", "F5")
        self.desktop.find_window("Сообщение страницы")


# The colour of one screen pixel of the window, read from the X server through GDK.
PIXEL_SCRIPT = r"""
import sys
import gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
x, y = int(sys.argv[1]), int(sys.argv[2])
pixbuf = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, 1, 1)
print(",".join(str(value) for value in pixbuf.get_pixels()[:3]))
"""


class HighContrastTheme(ShellTestCase):
    def pixel_inside(self, window, dx, dy):
        text = self.desktop.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
        x, y = int(values["X"]) + dx, int(values["Y"]) + int(values["HEIGHT"]) - dy
        result = subprocess.run(["/usr/bin/python3", "-c", PIXEL_SCRIPT, str(x), str(y)], env=self.desktop.env,
                                capture_output=True, text=True, timeout=30)
        return tuple(int(value) for value in result.stdout.strip().split(","))

    def test_the_shells_pages_follow_the_desktops_high_contrast_theme(self):
        settings = os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "gtk-3.0", "settings.ini")
        os.makedirs(os.path.dirname(settings), exist_ok=True)
        self.addCleanup(os.remove, settings)
        self.portal.stop()
        self.addCleanup(self.portal.start)
        # (the desktop's theme, whether the connection page's background is black)
        for theme, black in (("Adwaita", False), ("HighContrastInverse", True)):
            with self.subTest(theme=theme):
                with open(settings, "w") as ini:
                    ini.write(f"[Settings]\ngtk-theme-name={theme}\n")
                shell = self.start_shell()
                window = self.desktop.find_window(WINDOW_TITLE)
                # The page's canvas, away from its text.
                wait_for(lambda: (self.pixel_inside(window, 200, 200) == (0, 0, 0)) == black, timeout=15,
                         what=f"the page's canvas under {theme}")
                shell.stop()


if __name__ == "__main__":
    unittest.main()
