"""The connection page as a screen reader reads it over the accessibility bus:
the shell's window, its document in Russian titled by the state, the message as
a live region, and "Повторить" as a button that has the focus and keeps it when
a retry from the keyboard fails again."""

import json
import subprocess
import unittest

from base import AccessibleShellTestCase
from harness import WINDOW_TITLE, wait_for

# The connection page's states that a portal that does not answer can give, as
# the page words them: the status line (also the title) and the hint in its detail
# (after the reason, in the error state).
FAILED_STATES = {
    "Не удалось подключиться к порталу": "Проверьте, что сервер доступен: ",
    "Нет соединения с интернетом": "Проверьте сеть и нажмите «Повторить».",
}

# The document of the application with the given process id, read as Orca reads it.
READ_DOCUMENT_SCRIPT = r"""
import json
import sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

def states(node):
    found = node.get_state_set()
    return sorted(name for name, state in (("focused", Atspi.StateType.FOCUSED), ("enabled", Atspi.StateType.ENABLED),
                                           ("showing", Atspi.StateType.SHOWING)) if found.contains(state))

# The text of an element: its own, or its children's one after another.
def text_of(node, depth=0):
    if depth > 20:
        return ""
    if node.get_child_count() > 0:
        parts = [text_of(node.get_child_at_index(index), depth + 1) for index in range(node.get_child_count())]
    elif "Text" in node.get_interfaces():
        parts = [Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))]
    else:
        parts = []
    return " ".join(" ".join(parts).replace("\ufffc", " ").split())

# An object that goes away while it is read (the page changing) is left out.
def walk(node, depth, visit):
    if node is None or depth > 60:
        return
    try:
        visit(node)
        count = node.get_child_count()
    except Exception:
        return
    for index in range(count):
        try:
            walk(node.get_child_at_index(index), depth + 1, visit)
        except Exception:
            pass

def process_id(app):
    try:
        return app.get_process_id() if app is not None else None
    except Exception:
        return None

desktop = Atspi.get_desktop(0)
apps = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
app = next((a for a in apps if process_id(a) == int(sys.argv[1])), None)
if app is None:
    print("null")
    sys.exit(0)
documents = []
walk(app, 0, lambda node: documents.append(node) if node.get_role() == Atspi.Role.DOCUMENT_WEB else None)
found = {"application": app.get_name(), "documents": [], "buttons": [], "live": [], "focused": []}

# Inside the documents: the buttons, the live regions and what has the focus, each
# with the language a screen reader picks its voice by.
def visit(node):
    role = node.get_role()
    if role == Atspi.Role.PUSH_BUTTON:
        found["buttons"].append({"name": node.get_name(), "description": node.get_description(),
                                 "states": states(node), "locale": node.get_object_locale()})
    attributes = node.get_attributes() or {}
    if attributes.get("live") in ("polite", "assertive"):
        found["live"].append({"role": node.get_role_name(), "live": attributes["live"],
                              "atomic": attributes.get("atomic"), "text": text_of(node),
                              "locale": node.get_object_locale()})
    if node.get_state_set().contains(Atspi.StateType.FOCUSED) and role != Atspi.Role.DOCUMENT_WEB:
        found["focused"].append({"role": node.get_role_name(), "name": node.get_name()})

for document in documents:
    found["documents"].append({"name": document.get_name()})
    walk(document, 0, visit)
print(json.dumps(found, ensure_ascii=False))
"""


class ConnectionPageForAScreenReader(AccessibleShellTestCase):

    def read(self, shell):
        result = subprocess.run(["/usr/bin/python3", "-c", READ_DOCUMENT_SCRIPT, str(shell.process.pid)],
                                env=self.desktop.env, capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            raise AssertionError("reading the accessibility tree failed: " + result.stderr)
        return json.loads(result.stdout or "null")

    def failed_state(self, shell):
        """The tree once the page shows a failed attempt with "Повторить" focused and available."""
        def ready():
            tree = self.read(shell)
            if not tree:
                return None
            retry = [b for b in tree["buttons"] if b["name"] == "Повторить"]
            documents = [d for d in tree["documents"] if d["name"] in FAILED_STATES]
            if retry and documents and {"focused", "enabled"} <= set(retry[0]["states"]):
                return tree
            return None
        return wait_for(ready, timeout=30, interval=0.3, what="the failed state with the focus on «Повторить»")

    def attempts(self, shell):
        return shell.stderr_text().count("connection page: the portal at")

    def test_the_failed_connection_is_read_and_the_focus_stays_on_retry(self):
        self.portal.stop()
        self.addCleanup(self.portal.start)
        shell = self.start_shell()
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        tree = self.failed_state(shell)

        # The window's own document, titled by the state.
        self.assertEqual(len(tree["documents"]), 1, tree)
        status = tree["documents"][0]["name"]
        # The message is one live region, atomic, that a failure makes assertive, in Russian.
        self.assertEqual(len(tree["live"]), 1, tree["live"])
        live = tree["live"][0]
        self.assertEqual((live["live"], live["atomic"], live["locale"]), ("assertive", "true", "ru"), live)
        self.assertTrue(live["text"].startswith(status + " "), live)
        self.assertIn(FAILED_STATES[status], live["text"])
        # One button, focused, in Russian, described by the message.
        self.assertEqual([(b["name"], b["locale"]) for b in tree["buttons"]], [("Повторить", "ru")])
        self.assertEqual(tree["focused"], [{"role": "push button", "name": "Повторить"}])
        self.assertEqual(tree["buttons"][0]["description"], live["text"])

        # A keyboard user retries: the attempt fails again, and the focus is still there.
        attempts = self.attempts(shell)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("key", "Return")
        wait_for(lambda: self.attempts(shell) > attempts, timeout=20, what="another attempt")
        tree = self.failed_state(shell)
        self.assertEqual(tree["focused"], [{"role": "push button", "name": "Повторить"}])
        self.assertEqual([b["name"] for b in tree["buttons"]], ["Повторить"])


if __name__ == "__main__":
    unittest.main()
