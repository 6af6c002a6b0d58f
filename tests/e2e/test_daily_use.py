"""Daily use of the portal: find in page, Ctrl+P, and a page whose web process
crashes, in the real engine on a throwaway desktop, driven by real keys."""

import glob
import os
import signal
import subprocess
import time
import unittest

from base import ShellTestCase
from harness import WINDOW_TITLE, wait_for

FIND_PAGE = """
window.addEventListener("load", function () {
  var text = "";
  for (var i = 1; i <= 3; i++) {
    text += "<p>" + "Filler text. ".repeat(40) + "<span id='m" + i + "'>" + (i === 2 ? "Contract" : "contract") +
            "</span></p>";
  }
  document.body.insertAdjacentHTML("beforeend", text);
  var timer = 0;
  document.addEventListener("selectionchange", function () {
    clearTimeout(timer);
    timer = setTimeout(function () {
      var selection = window.getSelection();
      var node = selection.anchorNode;
      var span = node && (node.nodeType === 1 ? node : node.parentElement).closest("span");
      report({ match: span ? Number(span.id.slice(1)) : 0, selected: String(selection) });
    }, 200);
  });
  // The user has selected a word before pressing Ctrl+F.
  var range = document.createRange();
  range.selectNodeContents(document.getElementById("m2"));
  window.getSelection().addRange(range);
});
"""


class FindInPage(ShellTestCase):
    def test_ctrl_f_starts_from_the_selection_and_steps_through_every_match(self):
        self.start_shell(FIND_PAGE)
        self.assertEqual(self.portal.next_report()["match"], 2)
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("key", "ctrl+f")
        # The selection "Contract" is the text; the search ignores case, starts at the first match
        # and wraps round both ends.
        steps = [(None, 1), ("Return", 2), ("Return", 3), ("Return", 1), ("shift+Return", 3), ("F3", 1),
                 ("F3", 2), ("shift+F3", 1)]
        for key, expected in steps:
            if key:
                self.desktop.xdotool("key", key)
            report = self.portal.next_report(where=lambda r: r["match"] == expected)
            self.assertEqual(report["selected"].lower(), "contract", key)

    def test_a_text_with_no_match_and_escape_give_the_keys_back_to_the_page(self):
        self.start_shell(FIND_PAGE + """
          document.addEventListener("keydown", function (event) {
            if (event.key === "x") report({ pageKey: true });
          });
        """)
        self.portal.next_report()
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("key", "ctrl+f")
        self.desktop.xdotool("type", "--delay", "30", "qqq")
        time.sleep(0.5)
        self.desktop.xdotool("key", "Escape")
        time.sleep(0.3)
        self.desktop.xdotool("key", "x")
        self.assertTrue(self.portal.next_report(where=lambda r: "pageKey" in r)["pageKey"])


PRINT_PAGE = """
window.addEventListener("load", function () {
  document.body.insertAdjacentHTML("beforeend", "<p>Statement 4711 for the client</p>");
  report({ ready: true });
});
"""


class CtrlP(ShellTestCase):
    def test_ctrl_p_prints_the_page_to_a_pdf_file(self):
        self.start_shell(PRINT_PAGE)
        self.assertTrue(self.portal.next_report()["ready"])
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("key", "ctrl+p")
        dialog = wait_for(lambda: self.desktop.xdotool("search", "--onlyvisible", "--name", "^(Print|Печать)$"),
                          timeout=15, what="the print dialog").split()[0]
        self.desktop.xdotool("windowactivate", "--sync", dialog)
        time.sleep(1)
        # The only printer here, "Print to File", is the first row of the list.
        self.desktop.xdotool("mousemove", "--window", dialog, "90", "90", "click", "1")
        time.sleep(0.5)
        self.desktop.xdotool("key", "alt+p")
        printed = wait_for(lambda: glob.glob(os.path.join(self.desktop.documents, "*.pdf")), timeout=30,
                           what="the printed file")
        time.sleep(1)  # the file is written in pieces
        text = subprocess.run(["pdftotext", printed[0], "-"], capture_output=True, text=True, timeout=30).stdout
        self.assertIn("Statement 4711 for the client", text)


class WebProcessCrash(ShellTestCase):
    def kill_web_processes(self, shell):
        pids = wait_for(shell.web_processes, what="the web process")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)

    def test_a_first_crash_reloads_the_page_and_three_in_a_row_show_the_error_page(self):
        shell = self.start_shell("report({ path: location.pathname + location.search });")
        self.assertEqual(self.portal.next_report()["path"], "/")
        # On another portal page when the crash comes: that page comes back.
        self.portal.scenario = """
          if (location.pathname === "/") location.assign("/messages?id=5");
          else report({ path: location.pathname + location.search });
        """
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("key", "F5")
        self.assertEqual(self.portal.next_report()["path"], "/messages?id=5")
        self.kill_web_processes(shell)
        self.assertEqual(self.portal.next_report(timeout=10)["path"], "/messages?id=5")
        self.kill_web_processes(shell)
        self.assertEqual(self.portal.next_report(timeout=10)["path"], "/messages?id=5")
        self.kill_web_processes(shell)
        time.sleep(3)
        self.assertEqual(self.portal.drain_list(), [])  # no reload loop
        shown = self.desktop.copied_text(window)
        self.assertIn("Страница перестала отвечать", shown)
        self.assertIn("Перезагрузить", shown)
        self.desktop.xdotool("key", "Return")
        self.assertEqual(self.portal.next_report(timeout=10)["path"], "/messages?id=5")
        self.assertEqual(shell.stderr_text().count("web process crashed"), 3)


if __name__ == "__main__":
    unittest.main()
