"""Publishing: a loopback test release and then a real release in the same default
build folder (the real one must have the default portal origin and the repository's
key), a release whose shell would not start is refused before signing, the metadata
passes the validators as built and as installed, and the Debian package installs
into a throwaway root and starts there against a loopback portal."""

import base64
import gzip
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, stop_shell_process, wait_for  # noqa: E402
import release_tree  # noqa: E402
from test_self_update import UpdatePortal  # noqa: E402

REPO = release_tree.REPO
VERSION = "0.1.11"
HOST, PORT = "127.0.0.1", 47813
ORIGIN = f"http://{HOST}:{PORT}"
DEFAULT_ORIGIN = "https://portal.larkspire.ru"
APP_ID = "ru.larkspire.larkspire.portal"


def run(argv, expect=0, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, stdin=subprocess.DEVNULL, **kwargs)
    if expect is not None and result.returncode != expect:
        raise AssertionError(f"{argv} exited {result.returncode}, not {expect}:\n{result.stdout}\n{result.stderr}")
    return result


def key_id(pubkey_file_text):
    """The key id as the self-check prints it (16 digits; minisign's own comment drops
    leading zeros), from the text of a public key file."""
    key = base64.b64decode(pubkey_file_text.splitlines()[1])
    return "%016X" % struct.unpack("<Q", key[2:10])[0]


def self_check(shell):
    result = run([shell, "--self-check"], expect=None, env={k: v for k, v in os.environ.items()
                                                            if k != "LARKSPIRE_PORTAL_URL"})
    fields = dict(line.split(": ", 1) for line in result.stdout.splitlines() if ": " in line)
    return result.returncode, fields, result.stdout


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree, cls.key, cls.pub = release_tree.prepare()
        cls.work = tempfile.mkdtemp(prefix="larkspire-release-test-")
        with open(cls.pub) as pub:
            cls.test_key_id = key_id(pub.read())
        with open(os.path.join(REPO, "config", "updater-pubkey.b64")) as b64:
            cls.repo_key_id = key_id(base64.b64decode(b64.read().strip()).decode())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def release(self, name, *options, expect=0):
        out = os.path.join(self.work, name)
        result = run([os.path.join(self.tree, "tools", "release.sh"), "--version", VERSION, "--key", self.key,
                      "--out", out, *options], expect=expect, timeout=3000)
        return out, result

    def unpack(self, package, name):
        root = os.path.join(self.work, name + "-unpacked")
        os.makedirs(root)
        run(["tar", "-xzf", package, "-C", root])
        return os.path.join(root, "Larkspire.AppDir")

    def validate(self, desktop_entry, metainfo):
        entry = run(["desktop-file-validate", desktop_entry], expect=None)
        self.assertEqual(entry.returncode, 0, entry.stdout + entry.stderr)
        self.assertNotIn("error:", entry.stdout + entry.stderr)
        info = run(["appstreamcli", "validate", "--no-net", metainfo], expect=None)
        self.assertEqual(info.returncode, 0, info.stdout + info.stderr)
        with open(desktop_entry) as desktop:
            self.assertNotIn("more than one main category", entry.stdout + entry.stderr, desktop.read())

    # --- the cases (name order: the refused and the Debian builds reuse the folder) ----
    def test_1_a_test_release_then_a_real_release_in_the_default_build_folder(self):
        test_out, _ = self.release("test", "--base-url", ORIGIN + "/packages", "--portal-origin", ORIGIN,
                                   "--insecure-transport", "--public-key", self.pub)
        real_out, result = self.release("real", "--base-url", DEFAULT_ORIGIN + "/downloads/apps/packages")
        self.assertIn("Self-check passed", result.stdout)

        expectations = (
            ("test", test_out, ORIGIN, self.test_key_id, "allowed"),
            ("real", real_out, DEFAULT_ORIGIN, self.repo_key_id, "refused"),
        )
        for name, out, origin, key, transport in expectations:
            with self.subTest(name):
                package = os.path.join(out, f"Larkspire-{VERSION}-linux-x86_64.AppDir.tar.gz")
                self.assertTrue(os.path.exists(package + ".minisig"))
                with open(os.path.join(out, "linux-x86_64.json")) as manifest:
                    self.assertEqual(json.load(manifest)["version"], VERSION)
                appdir = self.unpack(package, name)
                status, fields, text = self_check(os.path.join(appdir, "AppRun"))
                self.assertEqual(status, 0, text)
                self.assertEqual(fields["version"], VERSION)
                self.assertEqual(fields["portal origin"], origin)
                self.assertEqual(fields["update endpoint"], origin + "/downloads/apps/updates/{{target}}-{{arch}}.json")
                self.assertEqual(fields["public key id"], key)
                self.assertEqual(fields["insecure transport"], transport)
                self.assertTrue(fields["installation"].startswith("appdir "), text)

                # The metadata as built: valid, with this version and its date.
                metainfo = os.path.join(appdir, "usr", "share", "metainfo", APP_ID + ".metainfo.xml")
                self.validate(os.path.join(appdir, APP_ID + ".desktop"), metainfo)
                with open(metainfo) as info:
                    self.assertRegex(info.read(), rf'<release version="{re.escape(VERSION)}" date="\d{{4}}-\d\d-\d\d"/>')

        # The build folder names no file that is gone once the release tool has ended.
        with open(os.path.join(self.tree, "build", "release-package", "CMakeCache.txt")) as cache:
            pubkey_file = re.search(r"^LARKSPIRE_UPDATER_PUBKEY_FILE:FILEPATH=(.*)$", cache.read(), re.M).group(1)
        self.assertTrue(os.path.isfile(pubkey_file), pubkey_file)

        # As installed for a user: valid, and --uninstall removes every launcher file.
        home = os.path.join(self.work, "home")
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"))
        run([os.path.join(REPO, "tools", "install-app.sh"),
             os.path.join(real_out, f"Larkspire-{VERSION}-linux-x86_64.AppDir.tar.gz")], env=env)
        installed_entry = os.path.join(home, "share", "applications", APP_ID + ".desktop")
        self.validate(installed_entry, os.path.join(home, ".local", "opt", "Larkspire.AppDir", "usr", "share",
                                                    "metainfo", APP_ID + ".metainfo.xml"))
        # An icon size that only a later release has, copied by the shell: removed too.
        extra = os.path.join(home, "share", "icons", "hicolor", "512x512", "apps", APP_ID + ".png")
        os.makedirs(os.path.dirname(extra))
        shutil.copy(os.path.join(REPO, "packaging", "icons", APP_ID + "-256.png"), extra)
        run([os.path.join(REPO, "tools", "install-app.sh"), "--uninstall"], env=env)
        left = [os.path.join(folder, name) for folder, _, names in os.walk(os.path.join(home, "share"))
                for name in names if name.startswith(APP_ID)]
        self.assertEqual(left, [])
        self.assertFalse(os.path.exists(os.path.join(home, ".local", "opt", "Larkspire.AppDir")))

    def test_2_a_release_that_would_not_start_is_not_signed(self):
        # A plain-http origin without --insecure-transport: the shell would stop at start.
        out, result = self.release("refused", "--base-url", ORIGIN + "/packages", "--portal-origin", ORIGIN,
                                   "--public-key", self.pub, expect=1)
        self.assertIn("self-check", result.stderr)
        self.assertIn("secure protocol", result.stderr)
        self.assertEqual([name for name in os.listdir(out) if not name.startswith(".")], [])

    def test_3_the_debian_package_installs_and_starts_without_updating_itself(self):
        out = os.path.join(self.work, "deb")
        result = run([os.path.join(self.tree, "tools", "package-deb.sh"), "--version", VERSION, "--out", out,
                      "--portal-origin", ORIGIN, "--insecure-transport", "--public-key", self.pub], timeout=3000)
        self.assertIn("lintian: no errors", result.stdout)
        deb = os.path.join(out, f"larkspire_{VERSION}_amd64.deb")

        fields = {name: run(["dpkg-deb", "-f", deb, name]).stdout.strip()
                  for name in ("Package", "Version", "Architecture", "Depends", "Recommends")}
        self.assertEqual((fields["Package"], fields["Version"], fields["Architecture"]),
                         ("larkspire", VERSION, "amd64"))
        depends = {item.split("(")[0].strip() for group in fields["Depends"].split(",") for item in group.split("|")}
        for library in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libc6", "libsodium23",
                        "libcurl4", "libarchive13", "libicu72"):
            self.assertIn(library, depends, fields["Depends"])
        self.assertEqual(fields["Recommends"], "hunspell-ru, hunspell-en-us")

        contents = run(["dpkg-deb", "--contents", deb]).stdout
        files = {line.split()[-1] for line in contents.splitlines() if not line.startswith("d")}
        for path in ("./usr/bin/larkspire-portal", f"./usr/share/applications/{APP_ID}.desktop",
                     f"./usr/share/metainfo/{APP_ID}.metainfo.xml", f"./usr/share/icons/hicolor/256x256/apps/{APP_ID}.png",
                     f"./usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg", "./usr/share/doc/larkspire/copyright",
                     "./usr/share/larkspire/package-managed", "./usr/share/man/man1/larkspire-portal.1.gz"):
            self.assertIn(path, files)
        self.assertNotIn("./usr/bin/larkspire-system-install", files)
        self.assertEqual([path for path in files if not path.startswith("./usr/")], [])
        self.assertTrue(all(" root/root " in line for line in contents.splitlines()), contents)

        root = os.path.join(self.work, "root")
        run(["dpkg", "-x", deb, root])
        self.validate(os.path.join(root, "usr", "share", "applications", APP_ID + ".desktop"),
                      os.path.join(root, "usr", "share", "metainfo", APP_ID + ".metainfo.xml"))
        # The entry is DBusActivatable: the bus starts the installed program.
        with open(os.path.join(root, "usr", "share", "dbus-1", "services", APP_ID + ".service")) as service:
            self.assertIn("\nExec=/usr/bin/larkspire-portal --gapplication-service\n", service.read())
        shell = os.path.join(root, "usr", "bin", "larkspire-portal")
        status, checked, text = self_check(shell)
        self.assertEqual(status, 0, text)
        self.assertEqual(checked["installation"], f"package {root}/usr (updated by the package manager)")

        # Started from the package against the loopback portal: the portal page, and one
        # line that the package manager updates this installation, no feed request.
        desktop = Desktop().start()
        self.addCleanup(desktop.stop)
        portal = UpdatePortal({})
        portal.start()
        self.addCleanup(portal.stop)
        log_path = os.path.join(desktop.root, "shell.log")
        with open(log_path, "w") as log:
            process = subprocess.Popen([shell], env=desktop.env, stdout=log, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(stop_shell_process, process)

        def output():
            with open(log_path) as log:
                return log.read()

        desktop.find_window(f"Ларкспайр ({VERSION})", timeout=60)
        try:
            wait_for(lambda: portal.cookies_seen, timeout=60, what="the portal page")
        except AssertionError:
            self.fail(f"no portal page: requests {portal.requests}, shell:\n{output()}")
        wait_for(lambda: "updater:" in output(), timeout=30, what="the updater's line")
        time.sleep(1.0)
        lines = [line for line in output().splitlines() if "updater:" in line]
        self.assertEqual(lines, [f"larkspire-native: updater: installed by the package manager in {root}/usr: "
                                 "this installation does not update itself; the package manager updates it"])
        self.assertEqual([path for path in portal.requests if "/downloads/" in path], [])
        self.assertIsNone(process.poll(), output())

    def test_4_every_date_in_the_debian_package_is_the_release_date(self):
        """The release of test 3 built again on a clock past New Year: the same package."""
        first = os.path.join(self.work, "deb", f"larkspire_{VERSION}_amd64.deb")
        if not os.path.exists(first):
            self.skipTest("test 3 made no package")
        if not shutil.which("faketime"):
            self.skipTest("faketime is missing (apt-get install faketime)")
        release_date = time.strftime("%Y-%m-%d", time.gmtime(os.stat(first).st_mtime))
        next_year = int(release_date[:4]) + 1
        out = os.path.join(self.work, "deb-next-year")
        run(["faketime", "-f", f"@{next_year}-01-01 00:00:05",
             os.path.join(self.tree, "tools", "package-deb.sh"), "--version", VERSION, "--out", out,
             "--portal-origin", ORIGIN, "--insecure-transport", "--public-key", self.pub,
             "--release-date", release_date], timeout=3000)
        second = os.path.join(out, f"larkspire_{VERSION}_amd64.deb")
        trees = []
        for deb in (first, second):
            root = tempfile.mkdtemp(dir=self.work)
            run(["dpkg", "-x", deb, root])
            with open(os.path.join(root, "usr", "share", "doc", "larkspire", "copyright")) as f:
                copyright_text = f.read()
            with gzip.open(os.path.join(root, "usr", "share", "doc", "larkspire", "changelog.gz"), "rt") as f:
                changelog = f.read()
            listing = run(["dpkg-deb", "--contents", deb]).stdout
            trees.append((copyright_text, changelog, listing))
        self.assertIn(f"Copyright: {release_date[:4]} Larkspire", trees[0][0])
        self.assertEqual(trees[0], trees[1])
        with open(first, "rb") as a, open(second, "rb") as b:
            self.assertTrue(a.read() == b.read(), "the two packages differ")


if __name__ == "__main__":
    unittest.main()
