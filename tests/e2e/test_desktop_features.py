"""Downloads, the remembered window and page zoom, and the page keys, in the
real engine on a throwaway desktop."""

import contextlib
import os
import shutil
import stat
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from base import OTHER_PORT, ShellTestCase
from harness import APP_ID, PORTAL_ORIGIN, WINDOW_TITLE, TestPortal, wait_for

OTHER_ORIGIN = f"http://127.0.0.1:{OTHER_PORT}"


def attachment(name, body, announced=None):
    """A route that sends `body` as an attachment; with `announced` larger than
    the body, the connection is cut before the announced length."""
    def handler(request):
        request.send_response(200)
        request.send_header("Content-Type", "application/octet-stream")
        request.send_header("Content-Disposition", f'attachment; filename="{name}"')
        request.send_header("Content-Length", str(announced or len(body)))
        request.end_headers()
        request.wfile.write(body)
        request.wfile.flush()
        if announced:
            request.close_connection = True
            request.connection.shutdown(2)
    return handler


def file_uri_path(uri):
    assert uri.startswith("file://"), uri
    return urllib.parse.unquote(uri[len("file://"):])


class Downloads(ShellTestCase):
    def work_parent(self):
        """Where running downloads are written: the shell's folder in the user's cache."""
        return os.path.join(self.desktop.env["XDG_CACHE_HOME"], APP_ID, "downloads")

    def unfinished_in_cache(self, name):
        return self.desktop.unfinished_downloads(name)

    def use_an_empty_download_folder(self):
        """The class shares one download folder: this test's files go when it ends."""
        os.makedirs(self.desktop.downloads, exist_ok=True)
        before = set(os.listdir(self.desktop.downloads))

        def remove_new_entries():
            for name in set(os.listdir(self.desktop.downloads)) - before:
                path = os.path.join(self.desktop.downloads, name)
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.unlink(path)
        self.addCleanup(remove_new_entries)

    def test_portal_downloads_land_in_the_download_folder_and_notify(self):
        first, second = os.urandom(70000), b"second report"
        self.portal.routes.update({
            "/files/report.pdf": attachment("report.pdf", first),
            "/api/files/7": attachment("../report.pdf", second),
            "/files/cut.bin": attachment("cut.bin", b"x" * 20000, announced=100000),
        })
        self.addCleanup(self.portal.routes.clear)
        seen = len(self.desktop.notify_calls())  # the mock daemon numbers notifications from 1
        shell = self.start_shell("""
          window.addEventListener("load", function () {
            if (location.pathname !== "/") return;
            document.cookie = "session=s3cr3t; path=/";
            function follow(href, name) {
              var link = document.createElement("a");
              link.href = href;
              if (name) link.download = name;
              document.body.appendChild(link);
              link.click();
            }
            follow("/files/report.pdf");
            // The bridge sends same-origin /api/ downloads through a hidden download link.
            setTimeout(function () { window.open("/api/files/7"); }, 800);
            setTimeout(function () { follow(URL.createObjectURL(new Blob(["blob"])), "blob.txt"); }, 1600);
            setTimeout(function () { follow("/files/cut.bin"); }, 2000);
          });
        """)
        folder = self.desktop.downloads
        calls = wait_for(lambda: len(self.desktop.notify_calls()) >= seen + 3 and self.desktop.notify_calls()[seen:],
                         timeout=20, what="three download notifications")
        self.assertEqual([(c["summary"], c["body"]) for c in calls],
                         [("Файл загружен", "report.pdf"), ("Файл загружен", "report (1).pdf"),
                          ("Не удалось загрузить файл", "cut.bin")])
        self.assertEqual(sorted(os.listdir(folder)), ["report (1).pdf", "report.pdf"])
        with open(os.path.join(folder, "report.pdf"), "rb") as saved:
            self.assertEqual(saved.read(), first)
        with open(os.path.join(folder, "report (1).pdf"), "rb") as saved:
            self.assertEqual(saved.read(), second)
        cookies = {path: headers.get("Cookie") for path, headers in self.portal.request_headers}
        self.assertEqual(cookies["/files/report.pdf"], "session=s3cr3t")
        self.assertEqual(cookies["/api/files/7"], "session=s3cr3t")
        self.assertIn("download refused: not an http or https URL", shell.stderr_text())
        self.assertIn("download failed: ", shell.stderr_text())
        # The portal's notification limit is not touched: all three went out at once.
        self.assertEqual(len(calls), 3)

        # A click shows the file in the file manager; without one, the opener gets the folder.
        self.desktop.click_notification(seen + 1)
        shown = wait_for(self.desktop.shown_items, what="a ShowItems call")
        self.assertEqual([[file_uri_path(uri) for uri in uris] for uris in shown],
                         [[os.path.join(folder, "report.pdf")]])
        self.desktop.stop_file_manager()
        self.addCleanup(self.desktop.start_file_manager)
        self.desktop.click_notification(seen + 2)
        opened = wait_for(self.newly_opened, what="the folder handed to xdg-open")
        self.assertEqual([(count, file_uri_path(uri)) for count, uri in opened], [("1", folder)])
        # A failed download's notification shows nothing.
        self.desktop.click_notification(seen + 3)
        time.sleep(0.5)
        self.assertEqual(len(self.newly_opened()), 1)


    def test_the_context_menu_downloads_a_link_as_the_users_choice(self):
        # A link to another origin that withholds the referrer: only the user's choice lets it through.
        self.other.routes["/cdn/file.zip"] = attachment("file.zip", b"zip bytes")
        self.addCleanup(self.other.routes.clear)
        self.start_shell("""
          window.addEventListener("load", function () {
            var link = document.createElement("a");
            link.href = "%s/cdn/file.zip";
            link.referrerPolicy = "no-referrer";
            link.textContent = "file";
            link.style = "position:fixed;left:0;top:0;width:400px;height:300px;display:block;background:#eee";
            document.body.appendChild(link);
            report({ ready: true });
          });
        """ % OTHER_ORIGIN)
        self.portal.next_report()
        seen = len(self.desktop.notify_calls())
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("mousemove", "--window", window, "100", "100")
        self.desktop.xdotool("click", "3")
        time.sleep(0.5)
        # The menu opens with nothing selected: open link, then (no "open in a new window") the
        # download item.
        self.desktop.xdotool("key", "Down", "Down", "Return")
        call = wait_for(lambda: self.desktop.notify_calls()[seen:], what="the download's notification")[0]
        self.assertEqual((call["summary"], call["body"]), ("Файл загружен", "file.zip"))
        with open(os.path.join(self.desktop.downloads, "file.zip"), "rb") as saved:
            self.assertEqual(saved.read(), b"zip bytes")
        self.assertEqual(self.newly_opened(), [])

    def test_closing_the_shell_mid_download_leaves_no_partial_files(self):
        def slow(request):
            request.send_response(200)
            request.send_header("Content-Type", "application/octet-stream")
            request.send_header("Content-Disposition", 'attachment; filename="slow.bin"')
            request.send_header("Content-Length", str(100 * 10000))
            request.end_headers()
            try:
                for _ in range(100):
                    request.wfile.write(b"s" * 10000)
                    request.wfile.flush()
                    time.sleep(0.1)
            except OSError:
                pass  # the shell went away
        self.portal.routes["/files/slow.bin"] = slow
        self.addCleanup(self.portal.routes.clear)
        shell = self.start_shell("""
          window.addEventListener("load", function () {
            var link = document.createElement("a");
            link.href = "/files/slow.bin";
            document.body.appendChild(link);
            link.click();
          });
        """)
        folder = self.desktop.downloads
        wait_for(lambda: self.unfinished_in_cache("slow.bin"), what="the unfinished file in the download's folder")
        shell.stop()
        self.assertEqual(shell.process.returncode, 0)
        self.assertEqual([name for name in os.listdir(folder) if "slow" in name], [])
        self.assertEqual(os.listdir(self.work_parent()), [], "the download's folder stays behind")

    def test_another_user_cannot_block_downloads_in_a_shared_folder(self):
        """A shared, sticky download folder where another local user took the names a shell
        could use for its private folder before the download started."""
        self.use_an_empty_download_folder()
        folder = self.desktop.downloads
        mode = os.stat(folder).st_mode
        os.chmod(folder, 0o1777)
        self.addCleanup(os.chmod, folder, mode & 0o7777)
        other = 4343
        for name in (".larkspire-downloads", ".larkspire-download-"):
            os.mkdir(os.path.join(folder, name), 0o700)
            os.chown(os.path.join(folder, name), other, other)
        body = os.urandom(30000)
        self.portal.routes["/files/shared.bin"] = attachment("shared.bin", body)
        self.addCleanup(self.portal.routes.clear)
        seen = len(self.desktop.notify_calls())
        self.start_shell("""
          window.addEventListener("load", function () {
            if (location.pathname !== "/") return;
            var link = document.createElement("a");
            link.href = "/files/shared.bin";
            document.body.appendChild(link);
            link.click();
          });
        """)
        call = wait_for(lambda: self.desktop.notify_calls()[seen:], timeout=20, what="the download's notification")[0]
        self.assertEqual((call["summary"], call["body"]), ("Файл загружен", "shared.bin"))
        with open(os.path.join(folder, "shared.bin"), "rb") as saved:
            self.assertEqual(saved.read(), body)
        self.assertEqual(sorted(n for n in os.listdir(folder) if n.startswith(".larkspire")),
                         [".larkspire-download-", ".larkspire-downloads"])

    def test_a_folder_others_may_change_never_holds_a_running_download(self):
        """A download folder writable by everyone without the sticky bit: another user may
        rename anything in it and put a link in its place. The test plays that user: links
        at the shell's old folder names before the start, and every new entry swapped for a
        link to their folder while the download runs. Also with the download folder on a
        file system of its own, where the finished file is copied out of the cache."""
        for other_file_system in (False, True):
            with self.subTest(other_file_system=other_file_system), contextlib.ExitStack() as case:
                self.download_past_another_user(case, other_file_system)

    def download_past_another_user(self, case, other_file_system):
        self.use_an_empty_download_folder()
        folder = self.desktop.downloads
        if other_file_system:
            if os.geteuid() != 0:
                self.skipTest("a file system of its own needs root (a tmpfs mount)")
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0777,size=16m", "tmpfs", folder], check=True)
            case.callback(subprocess.run, ["umount", "-l", folder], check=True)
            self.assertNotEqual(os.stat(folder).st_dev, os.stat(self.desktop.env["XDG_CACHE_HOME"]).st_dev)
        else:
            mode = os.stat(folder).st_mode
            os.chmod(folder, 0o777)
            case.callback(os.chmod, folder, mode & 0o7777)
        theirs = tempfile.mkdtemp(prefix="larkspire-theirs-")
        os.chmod(theirs, 0o777)
        case.callback(shutil.rmtree, theirs)
        for name in (".larkspire-downloads", ".larkspire-download-"):
            os.symlink(theirs, os.path.join(folder, name))
            case.callback(os.unlink, os.path.join(folder, name))
        planted = set(os.listdir(folder))

        stop = threading.Event()
        appeared = []

        def swap_new_entries():
            while not stop.is_set():
                for name in sorted(set(os.listdir(folder)) - planted - set(appeared)):
                    appeared.append(name)
                    if name == "swapped.bin":
                        continue  # the finished file
                    try:
                        os.rename(os.path.join(folder, name), os.path.join(theirs, "moved-" + name))
                        os.symlink(theirs, os.path.join(folder, name))
                    except OSError:
                        pass
                stop.wait(0.002)
        swapper = threading.Thread(target=swap_new_entries)
        swapper.start()
        case.callback(swapper.join)
        case.callback(stop.set)

        halfway = threading.Event()
        body = os.urandom(200000)

        def paused_in_the_middle(request):
            request.send_response(200)
            request.send_header("Content-Type", "application/octet-stream")
            request.send_header("Content-Disposition", 'attachment; filename="swapped.bin"')
            request.send_header("Content-Length", str(len(body)))
            request.end_headers()
            request.wfile.write(body[:100000])
            request.wfile.flush()
            halfway.wait(30)
            request.wfile.write(body[100000:])
            request.wfile.flush()
        self.portal.routes["/files/swapped.bin"] = paused_in_the_middle
        case.callback(self.portal.routes.clear)
        case.callback(halfway.set)
        notified = len(self.desktop.notify_calls())
        shell = self.start_shell("""
          window.addEventListener("load", function () {
            if (location.pathname !== "/") return;
            var link = document.createElement("a");
            link.href = "/files/swapped.bin";
            document.body.appendChild(link);
            link.click();
          });
        """)
        case.callback(shell.stop)
        wait_for(lambda: self.unfinished_in_cache("swapped.bin"), timeout=20,
                 what="the unfinished file in the user's cache")
        self.assertEqual(appeared, [], "the download folder got entries while the download ran")
        halfway.set()
        call = wait_for(lambda: self.desktop.notify_calls()[notified:], timeout=20,
                        what="the download's notification")[0]
        self.assertEqual((call["summary"], call["body"]), ("Файл загружен", "swapped.bin"))
        final = os.path.join(folder, "swapped.bin")
        self.assertTrue(stat.S_ISREG(os.lstat(final).st_mode))
        with open(final, "rb") as saved:
            self.assertEqual(saved.read(), body)
        self.assertEqual(os.listdir(theirs), [])
        self.assertEqual(os.listdir(self.work_parent()), [], "the download's folder stays behind")
        os.unlink(final)

    def test_simultaneous_downloads_of_one_name_all_arrive_numbered(self):
        self.use_an_empty_download_folder()
        bodies = [bytes([65 + i]) * 300000 for i in range(4)]

        def slow_same_name(body):
            def handler(request):
                request.send_response(200)
                request.send_header("Content-Type", "application/octet-stream")
                request.send_header("Content-Disposition", 'attachment; filename="same.bin"')
                request.send_header("Content-Length", str(len(body)))
                request.end_headers()
                # In pieces, so that all four run at once and finish close together.
                for offset in range(0, len(body), 30000):
                    request.wfile.write(body[offset:offset + 30000])
                    request.wfile.flush()
                    time.sleep(0.05)
            return handler
        for i, body in enumerate(bodies):
            self.portal.routes[f"/files/same{i}"] = slow_same_name(body)
        self.addCleanup(self.portal.routes.clear)
        seen = len(self.desktop.notify_calls())
        self.start_shell("""
          window.addEventListener("load", function () {
            if (location.pathname !== "/") return;
            // A frame each: links clicked one after another would cancel each other's navigation.
            for (var i = 0; i < 4; i++) {
              var frame = document.createElement("iframe");
              frame.src = "/files/same" + i;
              document.body.appendChild(frame);
            }
          });
        """)
        calls = wait_for(lambda: len(self.desktop.notify_calls()) >= seen + 4 and self.desktop.notify_calls()[seen:],
                         timeout=30, what="four download notifications")
        names = ["same.bin", "same (1).bin", "same (2).bin", "same (3).bin"]
        self.assertEqual(sorted((c["summary"], c["body"]) for c in calls),
                         sorted(("Файл загружен", name) for name in names))
        self.assertEqual(sorted(n for n in os.listdir(self.desktop.downloads) if n.startswith("same")), sorted(names))
        contents = []
        for name in names:
            with open(os.path.join(self.desktop.downloads, name), "rb") as saved:
                contents.append(saved.read())
        self.assertEqual(sorted(contents), bodies)

    def test_links_planted_at_the_old_intermediate_names_are_never_followed(self):
        self.use_an_empty_download_folder()
        body = os.urandom(50000)
        self.portal.routes["/files/target.txt"] = attachment("target.txt", body)
        self.addCleanup(self.portal.routes.clear)
        elsewhere = tempfile.mkdtemp(prefix="larkspire-victim-")
        self.addCleanup(shutil.rmtree, elsewhere)
        folder = self.desktop.downloads
        planted = {}
        # The engine's intermediate of the old partial name, and of the final name.
        for name in ("target.txt.part.wkdownload", "target.txt.wkdownload"):
            victim = os.path.join(elsewhere, name + ".victim")
            with open(victim, "wb") as f:
                f.write(b"the user's own file " + name.encode())
            os.symlink(victim, os.path.join(folder, name))
            planted[name] = victim
        seen = len(self.desktop.notify_calls())
        self.start_shell("""
          window.addEventListener("load", function () {
            if (location.pathname !== "/") return;
            var link = document.createElement("a");
            link.href = "/files/target.txt";
            document.body.appendChild(link);
            link.click();
          });
        """)
        call = wait_for(lambda: self.desktop.notify_calls()[seen:], timeout=20, what="the download's notification")[0]
        self.assertEqual((call["summary"], call["body"]), ("Файл загружен", "target.txt"))
        for name, victim in planted.items():
            with open(victim, "rb") as f:
                self.assertEqual(f.read(), b"the user's own file " + name.encode(), name)
            self.assertEqual(os.readlink(os.path.join(folder, name)), victim)
        self.assertEqual(sorted(os.listdir(elsewhere)), sorted(v.rsplit("/", 1)[1] for v in planted.values()))
        final = os.path.join(folder, "target.txt")
        self.assertTrue(stat.S_ISREG(os.lstat(final).st_mode))
        with open(final, "rb") as saved:
            self.assertEqual(saved.read(), body)

SIZE_REPORT = """
  window.addEventListener("load", function () {
    var last = 0;
    function check() {
      if (window.innerWidth !== last) {
        last = window.innerWidth;
        report({ width: window.innerWidth });
      }
    }
    check();
    setInterval(check, 100);
  });
"""


class WindowAndKeys(ShellTestCase):
    def geometry(self):
        return self.desktop.xdotool("getwindowgeometry", self.desktop.find_window(WINDOW_TITLE))

    def test_size_maximised_state_and_zoom_survive_a_restart_bad_state_gives_the_defaults(self):
        shell = self.start_shell(SIZE_REPORT)
        load = self.portal.next_report()
        self.assertEqual((load["href"], load["width"]), (PORTAL_ORIGIN + "/", 1280))
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowsize", "--sync", window, "1400", "900")
        self.assertEqual(self.portal.next_report()["width"], 1400)
        # Keys typed into the focused window (GTK ignores keys sent to a window by XSendEvent).
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("key", "ctrl+plus")
        self.assertEqual(self.portal.next_report()["width"], int(1400 / 1.1))
        self.desktop.xdotool("mousemove", "--window", window, "300", "300")
        self.desktop.xdotool("keydown", "ctrl", "click", "4", "keyup", "ctrl")
        self.assertEqual(self.portal.next_report()["width"], int(1400 / 1.25))
        # F5 reloads the page (a new document), keeping the zoom.
        self.desktop.xdotool("key", "F5")
        reloaded = self.portal.next_report()
        self.assertNotEqual(reloaded["loadId"], load["loadId"])
        self.assertEqual(reloaded["width"], int(1400 / 1.25))
        shell.stop()
        with open(self.desktop.window_state_file) as state:
            self.assertEqual(state.read(), "[Window]\nwidth=1400\nheight=900\nmaximized=false\nzoom=125\n")

        shell = self.start_shell(SIZE_REPORT)
        self.assertEqual(self.portal.next_report()["width"], int(1400 / 1.25))
        self.assertIn("Geometry: 1400x900", self.geometry())
        shell.stop()

        # A damaged file: the window's defaults, and start-up goes on.
        with open(self.desktop.window_state_file, "wb") as state:
            state.write(b"\x00\xff[Window]\nwidth=99999\n")
        shell = self.start_shell(SIZE_REPORT)
        self.assertEqual(self.portal.next_report()["width"], 1280)
        self.assertIn("Geometry: 1280x800", self.geometry())
        shell.stop()

        # A maximised window comes back maximised and keeps the size it returns to.
        with open(self.desktop.window_state_file, "w") as state:
            state.write("[Window]\nwidth=1100\nheight=700\nmaximized=true\nzoom=100\n")
        shell = self.start_shell(SIZE_REPORT)
        self.portal.next_report()
        window = self.desktop.find_window(WINDOW_TITLE)
        wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in self.desktop.window_state(window), what="a maximised window")
        shell.stop()
        with open(self.desktop.window_state_file) as state:
            self.assertEqual(state.read(), "[Window]\nwidth=1100\nheight=700\nmaximized=true\nzoom=100\n")

    def test_spelling_dictionaries_load_when_a_text_field_first_gets_the_focus(self):
        def hunspell_loaded(process):
            with open(f"/proc/{process.pid}/maps") as maps:
                return "libhunspell" in maps.read()

        shell = self.start_shell("""
          window.addEventListener("load", function () {
            var button = document.createElement("button"), field = document.createElement("textarea");
            document.body.append(button, field);
            report({ loaded: true });
            setTimeout(function () {
              button.focus();
              setTimeout(function () {
                report({ step: "button" });
                setTimeout(function () { field.focus(); report({ step: "field" }); }, 1000);
              }, 1000);
            }, 1000);
          });
        """)
        self.portal.next_report()
        self.assertFalse(hunspell_loaded(shell.process), "loaded before any text field had the focus")
        self.portal.next_report(where=lambda r: r.get("step") == "button")
        self.assertFalse(hunspell_loaded(shell.process), "loaded when a button got the focus")
        self.portal.next_report(where=lambda r: r.get("step") == "field")
        wait_for(lambda: hunspell_loaded(shell.process), what="the spelling dictionaries")
        time.sleep(0.3)
        # Both dictionaries were there.
        self.assertNotIn("spell checking", shell.stderr_text())

    def test_f5_on_the_connection_page_tries_the_portal_again(self):
        # The portal is not there yet: the connection page shows its error and waits.
        late = TestPortal("127.0.0.1", OTHER_PORT + 1)
        self.start_shell("", portal_url=late.origin)
        window = self.desktop.find_window(WINDOW_TITLE)
        time.sleep(1.5)
        late.start()
        self.addCleanup(late.stop)
        late.scenario = 'report({ arrived: true });'
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("key", "F5")
        self.assertEqual(late.next_report()["href"], late.origin + "/")


if __name__ == "__main__":
    unittest.main()
