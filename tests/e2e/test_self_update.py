"""Self-update end to end: two releases made with the release tooling and a
throwaway signing key, the older one installed as a user installs it, a loopback
portal that serves the update feed, and the shell started from the installed
AppDir. The user's answer to the prompt is given with the keyboard."""

import http.server
import json
import os
import shutil
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, stop_shell_process, wait_for  # noqa: E402
import release_tree  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
HOST, PORT = "127.0.0.1", 47813
ORIGIN = f"http://{HOST}:{PORT}"
FEED_PATH = "/downloads/apps/updates/linux-x86_64.json"
OLD, NEW = "0.1.10", "0.1.11"
PROMPT_TITLE = "Обновление Ларкспайр"

PORTAL_PAGE = b"""<!doctype html><meta charset="utf-8"><title>portal</title>
<p id="greeting">portal</p>
<script>
  fetch("/seen?cookie=" + encodeURIComponent(document.cookie), {method: "POST"});
</script>"""


class UpdatePortal:
    """The portal at the release builds' origin: a page that signs the user in
    with a cookie on the first visit, the update feed, and the packages."""

    def __init__(self, files):
        self.files = files
        self.feed = {"status": 404, "body": b""}
        self.feed_requests = 0
        self.requests = []
        self.cookies_seen = []
        self.server = None

    def start(self):
        portal = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def send(self, status, body=b"", content_type="text/html; charset=utf-8", headers=()):
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                if status != 204:
                    self.send_header("Content-Type", content_type)
                    self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                if status != 204:
                    self.wfile.write(body)

            def do_GET(self):
                portal.requests.append(self.path)
                path = urllib.parse.urlsplit(self.path).path
                if path == FEED_PATH:
                    portal.feed_requests += 1
                    if portal.feed.get("drop"):
                        self.close_connection = True
                        self.connection.shutdown(2)
                        return
                    self.send(portal.feed["status"], portal.feed["body"], "application/json")
                elif path.startswith("/packages/"):
                    name = os.path.basename(path)
                    with open(portal.files[name], "rb") as package:
                        self.send(200, package.read(), "application/gzip")
                else:
                    headers = []
                    if "session=" not in (self.headers.get("Cookie") or ""):
                        headers.append(("Set-Cookie", "session=signed-in; Max-Age=86400; Path=/"))
                    self.send(200, PORTAL_PAGE, headers=headers)

            def do_POST(self):
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                portal.cookies_seen.append(query.get("cookie", [""])[0])
                self.send(204)

        self.server = http.server.ThreadingHTTPServer((HOST, PORT), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def announce(self, manifest):
        self.feed = {"status": 200, "body": json.dumps(manifest).encode()}


def run(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{argv[0]} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result.stdout


class SelfUpdate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop().start()
        cls.work = os.path.join(cls.desktop.root, "releases")
        os.makedirs(cls.work)
        cls.home = os.path.join(cls.desktop.root, "home")
        os.makedirs(cls.home)
        cls.desktop.env["HOME"] = cls.home
        cls.desktop.env["XDG_DATA_HOME"] = os.path.join(cls.home, ".local", "share")

        # Loopback test releases from a copy of the sources, in its default build folder.
        tree, key, pub = release_tree.prepare()
        cls.releases = {}
        for version in (OLD, NEW):
            out = os.path.join(cls.work, version)
            run([os.path.join(tree, "tools", "release.sh"), "--version", version, "--key", key,
                 "--base-url", ORIGIN + "/packages", "--out", out, "--notes", f"release {version}",
                 "--portal-origin", ORIGIN, "--insecure-transport", "--public-key", pub], timeout=1800)
            package = next(name for name in os.listdir(out) if name.endswith(".tar.gz"))
            with open(os.path.join(out, "linux-x86_64.json")) as manifest:
                cls.releases[version] = {"package": os.path.join(out, package), "name": package,
                                         "manifest": json.load(manifest)}
        new = cls.releases[NEW]
        # The new package signed again without the version in the trusted comment.
        unversioned = os.path.join(cls.work, "unversioned.minisig")
        run(["minisign", "-S", "-s", key, "-m", new["package"], "-x", unversioned, "-t", "timestamp:1"],
            stdin=subprocess.DEVNULL)
        with open(unversioned, "rb") as signature:
            import base64
            cls.unversioned_signature = base64.b64encode(signature.read()).decode()

        cls.portal = UpdatePortal({r["name"]: r["package"] for r in cls.releases.values()})
        cls.portal.start()

        install_env = dict(cls.desktop.env)
        run([os.path.join(REPO, "tools", "install-app.sh"), cls.releases[OLD]["package"]], env=install_env)
        cls.appdir = os.path.join(cls.home, ".local", "opt", "Larkspire.AppDir")
        cls.entry = os.path.join(cls.home, ".local", "share", "applications", "ru.larkspire.larkspire.portal.desktop")

    @classmethod
    def tearDownClass(cls):
        cls.portal.stop()
        cls.desktop.stop()

    # --- helpers ---------------------------------------------------------------
    def start_installed(self):
        """Starts the shell the way the desktop entry does."""
        with open(self.entry) as entry:
            exec_line = next(line for line in entry if line.startswith("Exec="))
        apprun = exec_line[len("Exec="):].strip().strip('"')
        self.assertEqual(apprun, os.path.join(self.appdir, "AppRun"))
        log_path = os.path.join(self.desktop.root, f"shell-{time.monotonic_ns()}.log")
        log = open(log_path, "w")
        process = subprocess.Popen([apprun], env=self.desktop.env, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        process.log_path, process.log_file = log_path, log
        self.addCleanup(self.stop_shell, process)
        return process

    def stop_shell(self, process):
        stop_shell_process(process)
        process.log_file.close()

    @staticmethod
    def output(process):
        with open(process.log_path) as log:
            return log.read()

    def updater_lines(self, process):
        return [line for line in self.output(process).splitlines() if "updater:" in line]

    def find(self, title, timeout=60.0):
        return self.desktop.find_window(title, timeout=timeout)

    def no_window(self, title):
        return not self.desktop.xdotool("search", "--onlyvisible", "--name", "^" + title + "$")

    def announce(self, version=NEW, signature=None):
        manifest = json.loads(json.dumps(self.releases[version]["manifest"]))
        if signature is not None:
            manifest["platforms"]["linux-x86_64-app"]["signature"] = signature
        self.portal.announce(manifest)

    def answer_prompt(self, key):
        dialog = self.find(PROMPT_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", dialog)
        self.desktop.xdotool("key", "--clearmodifiers", key)
        return dialog

    def quiet_check(self, process):
        """The feed was asked, and neither a dialog nor a log line followed."""
        asked = self.portal.feed_requests
        self.find(f"Ларкспайр ({OLD})")
        wait_for(lambda: self.portal.feed_requests > asked, timeout=60, what="the feed request")
        time.sleep(1.5)
        self.assertTrue(self.no_window(PROMPT_TITLE))
        self.assertEqual(self.updater_lines(process), [])
        self.assertIsNone(process.poll())

    # --- the cases (run in name order; the real update comes last) ---------------
    def test_1_nothing_new_is_silent(self):
        # The installer registered the D-Bus service that the DBusActivatable entry needs.
        service = os.path.join(self.home, ".local", "share", "dbus-1", "services", "ru.larkspire.larkspire.portal.service")
        with open(service) as text:
            self.assertIn(f"\nExec='{self.appdir}/AppRun' --gapplication-service\n", text.read())
        for name, feed in (("the running version", "same"), ("204", "204")):
            with self.subTest(name):
                if feed == "same":
                    self.announce(OLD)
                else:
                    self.portal.feed = {"status": 204, "body": b""}
                process = self.start_installed()
                self.quiet_check(process)
                self.stop_shell(process)

    def test_2_unreachable_feed_logs_check_failed(self):
        self.portal.feed = {"drop": True}
        process = self.start_installed()
        wait_for(lambda: self.updater_lines(process), timeout=60, what="the updater's log line")
        time.sleep(0.5)
        lines = self.updater_lines(process)
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("larkspire-native: updater: check failed: "), lines[0])
        self.assertTrue(self.no_window(PROMPT_TITLE))
        self.assertIsNone(process.poll())

    def transient_for(self, window):
        """The window that `window` is transient for (its WM_TRANSIENT_FOR), as an int, or None."""
        result = subprocess.run(["xprop", "-id", window, "WM_TRANSIENT_FOR"], env=self.desktop.env,
                                capture_output=True, text=True, timeout=10)
        words = result.stdout.split()
        return int(words[-1], 16) if result.returncode == 0 and words and words[-1].startswith("0x") else None

    def test_3_later_changes_nothing_and_the_next_start_asks_again(self):
        self.announce()
        process = self.start_installed()
        started = time.monotonic()
        dialog = self.find(PROMPT_TITLE)
        self.assertGreaterEqual(time.monotonic() - started, 2.5)
        # The prompt belongs to the shown main window, so the window manager centres it there.
        main_window = self.find(f"Ларкспайр ({OLD})")
        self.assertEqual(self.transient_for(dialog), int(main_window))
        self.answer_prompt("Escape")
        wait_for(lambda: self.no_window(PROMPT_TITLE), what="the dialog to close")
        time.sleep(1.0)
        self.assertIsNone(process.poll())
        self.assertEqual(self.updater_lines(process), [])
        self.find(f"Ларкспайр ({OLD})")
        self.stop_shell(process)
        again = self.start_installed()
        self.find(PROMPT_TITLE)
        self.assertIsNone(again.poll())

    def test_5_closing_the_app_with_the_prompt_up_ends_it_in_order(self):
        """The session ends (SIGTERM) while the prompt waits over the window (which the window
        manager keeps the user from closing past the modal prompt): the process ends with
        status 0, the answer never comes, nothing is installed and nothing starts again."""
        self.announce()
        process = self.start_installed()
        self.find(PROMPT_TITLE)
        self.find(f"Ларкспайр ({OLD})")
        before = self.portal.requests.count("/packages/" + self.releases[NEW]["name"])
        process.terminate()
        try:
            status = process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.fail("the shell did not end after its window was closed:\n" + self.output(process))
        self.assertEqual(status, 0, self.output(process))
        time.sleep(1.0)
        self.assertTrue(self.no_window(f"Ларкспайр ({NEW})"))
        self.assertTrue(self.no_window(f"Ларкспайр ({OLD})"))
        self.assertEqual(self.portal.requests.count("/packages/" + self.releases[NEW]["name"]), before)
        self.assertNotIn("CRITICAL", self.output(process))
        for line in self.updater_lines(process):
            self.assertTrue(line.startswith("larkspire-native: updater: dialog join failed: "), line)

    def test_4_a_package_that_fails_its_check_is_not_installed(self):
        cases = (("a signature of another package", self.releases[OLD]["manifest"]["platforms"]["linux-x86_64-app"]
                  ["signature"], "install failed: The signature verification failed"),
                 ("a signature without the version", self.unversioned_signature, "install failed: "))
        for name, signature, expected in cases:
            with self.subTest(name):
                self.announce(signature=signature)
                process = self.start_installed()
                self.answer_prompt("Return")
                wait_for(lambda: self.updater_lines(process), timeout=60, what="the updater's log line")
                lines = self.updater_lines(process)
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith("larkspire-native: updater: " + expected), lines[0])
                self.assertIsNone(process.poll())
                self.find(f"Ларкспайр ({OLD})")
                self.assertTrue(os.path.exists(os.path.join(self.appdir, "usr", "bin", "larkspire-portal")))
                self.stop_shell(process)

    def test_9_update_installs_and_relaunches_signed_in(self):
        self.portal.feed = {"status": 404, "body": b""}
        first = self.start_installed()
        self.find(f"Ларкспайр ({OLD})")
        try:
            wait_for(lambda: "session=signed-in" in self.portal.cookies_seen, timeout=60, what="the session cookie")
        except AssertionError:
            self.desktop.screenshot("/tmp/larkspire-e2e-self-update.png")
            self.fail(f"no signed-in portal page: requests {self.portal.requests}, reports {self.portal.cookies_seen}, "
                      f"shell:\n{self.output(first)}")

        self.announce()
        self.stop_shell(first)
        process = self.start_installed()
        self.find(PROMPT_TITLE)
        # The launcher files as an older release left them (the running one has brought
        # them up to date at its start): another name, an icon missing.
        with open(self.entry) as entry:
            registered = entry.read()
        self.assertIn("Name=Ларкспайр\n", registered)
        with open(self.entry, "w") as entry:
            entry.write(registered.replace("Name=Ларкспайр\n", "Name=Ларкспайр (старое имя)\n"))
        icon = os.path.join(self.home, ".local", "share", "icons", "hicolor", "128x128", "apps",
                            "ru.larkspire.larkspire.portal.png")
        os.remove(icon)
        self.cookies_seen_before = len(self.portal.cookies_seen)
        self.answer_prompt("Return")
        pressed = time.monotonic()
        try:
            status = process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.fail("the old version did not exit after the update:\n" + self.output(process))
        self.assertEqual(status, 0, self.output(process))
        window = self.find(f"Ларкспайр ({NEW})", timeout=90)
        elapsed = time.monotonic() - pressed
        sys.stderr.write(f"\nfrom the answer to the new window: {elapsed:.2f} s\n")

        pid = int(self.desktop.xdotool("getwindowpid", window))
        self.addCleanup(lambda: subprocess.run(["kill", str(pid)], capture_output=True))
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), os.path.join(self.appdir, "usr", "bin", "larkspire-portal"))
        wait_for(lambda: "session=signed-in" in self.portal.cookies_seen[self.cookies_seen_before:], timeout=60,
                 what="the portal page of the new version, signed in")
        self.assertEqual(self.updater_lines(process), [])
        leftovers = [name for name in os.listdir(os.path.dirname(self.appdir)) if name != "Larkspire.AppDir"]
        self.assertEqual(leftovers, [])
        # The desktop entry still starts the installed (now new) version, and the launcher
        # files are the new AppDir's again.
        with open(self.entry) as entry:
            self.assertEqual(entry.read(), registered)
        self.assertIn(f'Exec="{self.appdir}/AppRun"', registered)
        with open(icon, "rb") as copied, open(os.path.join(self.appdir, "usr", "share", "icons", "hicolor",
                                                           "128x128", "apps", "ru.larkspire.larkspire.portal.png"),
                                              "rb") as shipped:
            self.assertEqual(copied.read(), shipped.read())


if __name__ == "__main__":
    unittest.main()
