"""Daily use of the portal: find in page, Ctrl+P, a long page's scrollbar, a page whose web process
crashes, and going back to a page left earlier, in the real engine on a
throwaway desktop, driven by real keys."""

import glob
import os
import re
import signal
import subprocess
import time
import unittest

from base import OTHER_PORT, ShellTestCase
from harness import PORTAL_ORIGIN, WINDOW_TITLE, wait_for

OTHER_ORIGIN = f"http://127.0.0.1:{OTHER_PORT}"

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


# Each showing of a page reports whether it came back from the back-forward cache;
# the first page goes on to a second, which goes back.
BACK_AND_FORTH = """
window.addEventListener("pageshow", function (event) {
  if (location.pathname === "/second") {
    report({ page: "second" }).then(function () { history.back(); });
    return;
  }
  var showings = Number(sessionStorage.getItem("showings") || 0) + 1;
  sessionStorage.setItem("showings", showings);
  report({ page: "first", showings: showings, persisted: event.persisted, loadId: window.loadId }).then(function () {
    if (showings === 1) location.assign("/second");
  });
});
"""


class LeftPages(ShellTestCase):
    def test_a_page_left_for_another_is_not_kept_alive_and_loads_anew_on_going_back(self):
        self.start_shell(BACK_AND_FORTH)
        first = self.portal.next_report(timeout=30, where=lambda r: r.get("page") == "first")
        self.portal.next_report(where=lambda r: r.get("page") == "second")
        back = self.portal.next_report(where=lambda r: r.get("page") == "first")
        # A page kept in the back-forward cache would come back as it was: persisted, the same document.
        self.assertEqual((first["showings"], back["showings"]), (1, 2))
        self.assertFalse(back["persisted"])
        self.assertNotEqual(back["loadId"], first["loadId"])


TWO_LOADS = """
window.addEventListener("load", function () {
  var again = location.pathname === "/again";
  report({ again: again }).then(function () {
    if (!again) setTimeout(function () { location.assign("/again"); }, 2500);
  });
});
"""


class AllDayMemory(ShellTestCase):
    """What the window's process keeps for the rest of the day once the portal is up."""

    @unittest.skipIf(glob.glob("/dev/dri/renderD*") or os.path.exists("/dev/nvidiactl"),
                     "a GPU device here: the engine rightly looks for it")
    def test_no_software_rasteriser_and_the_start_up_heap_returned_once(self):
        shell = self.start_shell(TWO_LOADS)
        self.portal.next_report(timeout=30, where=lambda r: not r.get("again"))
        wait_for(lambda: "memory: start-up heap returned" in shell.stderr_text(), timeout=15,
                 what="the start-up heap returned")
        with open(f"/proc/{shell.process.pid}/maps") as maps:
            mapped = {line.split()[-1] for line in maps if "/" in line}
        self.assertEqual([path for path in mapped if "swrast_dri" in path or "libLLVM" in path], [])
        # Later loads leave the heap to malloc.
        self.portal.next_report(timeout=30, where=lambda r: r.get("again"))
        time.sleep(2)
        self.assertEqual(shell.stderr_text().count("memory: start-up heap returned"), 1)


TALL_PAGE = """
window.addEventListener("load", function () {
  document.body.insertAdjacentHTML("beforeend", "<div style='height:5000px'>Top of a long page</div>");
  var timer = 0;
  document.addEventListener("mousemove", function (event) {
    report({ clientX: event.clientX, clientY: event.clientY, innerWidth: window.innerWidth,
             clientWidth: document.documentElement.clientWidth });
  });
  window.addEventListener("scroll", function () {
    clearTimeout(timer);
    timer = setTimeout(function () { report({ scrollY: window.scrollY }); }, 300);
  });
});
"""


class LongPages(ShellTestCase):
    """A page taller than the window, as every portal page is, in the rendering the
    shell chooses on this desktop (no GPU: CPU rendering)."""

    @unittest.skipIf(glob.glob("/dev/dri/renderD*") or os.path.exists("/dev/nvidiactl"),
                     "a GPU device here: the shell renders with GL and keeps overlay scrollbars")
    def test_the_scrollbar_stays_on_screen_and_dragging_its_thumb_scrolls(self):
        self.start_shell(TALL_PAGE)
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        time.sleep(1)
        # Where the page sits in the window: the pointer's last position as the page saw it.
        self.desktop.xdotool("mousemove", "--window", window, "290", "290")
        self.desktop.xdotool("mousemove", "--window", window, "300", "300")
        seen = []

        def pointer_reports():
            seen.extend(r for r in self.portal.drain_list() if "clientX" in r)
            return seen
        wait_for(pointer_reports, what="the pointer over the page")
        while True:  # until the reports stop: the last one is the pointer at 300, 300
            count = len(seen)
            time.sleep(1)
            if len(pointer_reports()) == count:
                break
        pointer = seen[-1]
        # A scrollbar that stays takes its width from the page; an overlay one takes none.
        scrollbar = pointer["innerWidth"] - pointer["clientWidth"]
        self.assertGreaterEqual(scrollbar, 6)
        # The thumb sits at the top of the trough: grab it and pull it down.
        left, top = 300 - pointer["clientX"], 300 - pointer["clientY"]
        thumb_x, thumb_y = left + pointer["clientWidth"] + scrollbar // 2, top + 30
        self.desktop.xdotool("mousemove", "--window", window, str(thumb_x), str(thumb_y))
        self.desktop.xdotool("mousedown", "1")
        for step in range(1, 11):
            self.desktop.xdotool("mousemove", "--window", window, str(thumb_x), str(thumb_y + 30 * step))
        self.desktop.xdotool("mouseup", "1")
        positions = []

        def reported_positions():
            positions.extend(r["scrollY"] for r in self.portal.drain_list() if "scrollY" in r)
            return positions
        wait_for(reported_positions, what="the page scrolled")
        time.sleep(1)  # the page reports where it rests 300 ms after the last scroll
        scrolled = reported_positions()[-1]
        # 300 px of thumb over a window less than 1000 px tall is more than a page of a 5000 px document.
        self.assertGreater(scrolled, 1000)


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

    def test_a_page_that_stops_responding_can_be_reloaded(self):
        shell = self.start_shell("""
          if (document.cookie.indexOf("hung=1") < 0) {
            document.cookie = "hung=1; path=/";
            report({ hanging: true });
            setTimeout(function () { for (;;) {} }, 500);
          } else {
            report({ back: true });
          }
        """)
        self.portal.next_report(where=lambda r: "hanging" in r)
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        time.sleep(1)
        # Input the page cannot take is what tells the engine that it stopped responding.
        self.desktop.xdotool("mousemove", "--window", window, "300", "300", "click", "1")
        self.desktop.xdotool("key", "a")
        question = self.desktop.find_window("Страница не отвечает", timeout=30)
        self.desktop.xdotool("windowactivate", "--sync", question)
        self.desktop.xdotool("key", "Tab", "Return")
        self.assertTrue(self.portal.next_report(where=lambda r: "back" in r, timeout=15)["back"])
        self.assertIn("web process stopped responding", shell.stderr_text())

    def test_a_network_process_that_ends_reloads_the_page(self):
        shell = self.start_shell("report({ path: location.pathname });")
        first = self.portal.next_report()
        network = wait_for(lambda: shell.web_processes("WebKitNetworkPr"), what="the network process")
        time.sleep(0.5)
        os.kill(network[0], signal.SIGKILL)
        again = self.portal.next_report(timeout=10)
        self.assertNotEqual(again["loadId"], first["loadId"])
        self.assertIn("network process ended; reloading the page", shell.stderr_text())


UNSAVED_WORK_PAGE = """
window.addEventListener("load", function () {
  // The engine asks only on pages the user has used: a click arms the question.
  document.addEventListener("click", function () {
    window.addEventListener("beforeunload", function (event) { event.preventDefault(); event.returnValue = ""; });
    report({ armed: true });
  });
  report({ loaded: true });
});
"""
LEAVE_TITLE = "Покинуть страницу?"


class UnsavedWork(ShellTestCase):
    def arm(self):
        self.assertTrue(self.portal.next_report(where=lambda r: "loaded" in r)["loaded"])
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("mousemove", "--window", window, "300", "300", "click", "1")
        self.assertTrue(self.portal.next_report(where=lambda r: "armed" in r)["armed"])
        return window

    def answer_leave_question(self, keys):
        question = self.desktop.find_window(LEAVE_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", question)
        self.desktop.xdotool("key", *keys)

    def test_closing_and_reloading_ask_the_page_and_stay_on_ostatsya(self):
        shell = self.start_shell(UNSAVED_WORK_PAGE)
        window = self.arm()
        for close in (["key", "ctrl+q"], ["key", "F5"]):
            self.desktop.xdotool("windowactivate", "--sync", window)
            self.desktop.xdotool(*close)
            self.answer_leave_question(["Return"])  # "Остаться" is the default
            time.sleep(4)
            self.assertIsNone(shell.process.poll(), close)
            self.assertEqual([r for r in self.portal.drain_list() if "loaded" in r], [], close)
        # Through the window manager, and this time "Покинуть".
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("key", "ctrl+w")
        self.answer_leave_question(["Tab", "Return"])
        self.assertEqual(shell.wait_exit(timeout=15), 0)

    def test_a_session_end_asks_too_but_not_forever(self):
        shell = self.start_shell(UNSAVED_WORK_PAGE)
        self.arm()
        shell.process.send_signal(signal.SIGTERM)
        self.desktop.find_window(LEAVE_TITLE)
        # Nobody answers: the shell ends within its bound all the same.
        self.assertEqual(shell.wait_exit(timeout=30), 0)


MEDIA_PAGE = """
window.addEventListener("load", function () {
  var wanted = location.hash === "#camera" ? { video: true } : { audio: true };
  navigator.mediaDevices.getUserMedia(wanted).then(
    function (stream) { stream.getTracks().forEach(function (t) { t.stop(); }); report({ media: "granted" }); },
    function (error) { report({ media: error.name }); });
  navigator.geolocation.getCurrentPosition(
    function () { report({ location: "granted" }); },
    function (error) { report({ location: error.code }); });
});
"""
PORTAL_SITE = PORTAL_ORIGIN.split("//")[1]
# The question's title names the device and the site.
QUESTION_TITLES = {"": "Микрофон: " + PORTAL_SITE, "#camera": "Камера: " + PORTAL_SITE}


class CameraAndMicrophone(ShellTestCase):
    environment = {"LARKSPIRE_MOCK_CAPTURE_DEVICES": "1"}

    def media_answer(self):
        return self.portal.next_report(where=lambda r: "media" in r)["media"]

    def question_shown(self):
        return any(self.desktop.xdotool("search", "--onlyvisible", "--name", "^" + re.escape(title) + "$")
                   for title in QUESTION_TITLES.values())

    def test_the_portal_is_asked_once_per_device_and_the_answer_is_kept_across_a_restart(self):
        for fragment, keys, expected in (("", ["Tab", "Return"], "granted"), ("#camera", ["Return"], "NotAllowedError")):
            shell = self.start_shell(MEDIA_PAGE, portal_url=PORTAL_ORIGIN + "/" + fragment)
            dialog = self.desktop.find_window(QUESTION_TITLES[fragment])
            self.desktop.xdotool("windowactivate", "--sync", dialog)
            self.desktop.xdotool("key", *keys)
            self.assertEqual(self.media_answer(), expected, fragment)
            shell.stop()
            # Remembered: the same answer at once, with no question.
            shell = self.start_shell(MEDIA_PAGE, portal_url=PORTAL_ORIGIN + "/" + fragment)
            self.assertEqual(self.media_answer(), expected, fragment)
            self.assertFalse(self.question_shown())
            shell.stop()

    def test_other_origins_and_other_permissions_are_refused_without_a_question(self):
        shell = self.start_shell(MEDIA_PAGE, portal_url=OTHER_ORIGIN + "/")
        report = self.other.next_report(where=lambda r: "media" in r)
        self.assertEqual(report["media"], "NotAllowedError")
        self.assertFalse(self.question_shown())
        shell.stop()
        # Geolocation on the portal itself: refused (code 1), never asked.
        self.start_shell(MEDIA_PAGE)
        self.assertEqual(self.portal.next_report(where=lambda r: "location" in r)["location"], 1)


if __name__ == "__main__":
    unittest.main()
