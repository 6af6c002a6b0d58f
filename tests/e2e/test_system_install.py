"""Updating an installation for all users, as an attacker on the same machine
would try it. A root-owned AppDir in a root-owned folder stands for
/opt/Larkspire.AppDir; the installing user and a second local user are
simulated with setpriv; a pkexec stand-in first on the user's PATH hands its
argument vector to the test, which acts "during the password prompt" (and
right after the privileged command), then runs the command as root the way
pkexec would. Needs root (the machines run tests as root); skipped otherwise.

Environment: LARKSPIRE_UPDATE_CLI (larkspire-update), LARKSPIRE_SYSTEM_INSTALL
(the privileged installer built with the test key and version 1.0.0),
LARKSPIRE_TEST_SIGNING_KEY (that key's minisign secret key file);
LARKSPIRE_EXCHANGE (optional: an older layout's exchange helper)."""

import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import tarfile
import tempfile
import threading
import unittest

CLI = os.environ.get("LARKSPIRE_UPDATE_CLI", "")
SYSTEM_INSTALL = os.environ.get("LARKSPIRE_SYSTEM_INSTALL", "")
EXCHANGE = os.environ.get("LARKSPIRE_EXCHANGE", "")
SIGNING_KEY = os.environ.get("LARKSPIRE_TEST_SIGNING_KEY", "")
USER, OTHER = 4242, 4343  # the installing user and another local user
NEW_VERSION = "1.0.1"      # the test installer counts itself as 1.0.0

STAND_IN = """#!/usr/bin/python3
# pkexec stand-in: hands the command to the test, which runs it as root.
import json, os, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(%r)
s.sendall(json.dumps({"argv": sys.argv[1:], "uid": os.getuid()}).encode() + b"\\n")
reply = json.loads(s.makefile().readline())
sys.stdout.write(reply["stdout"])
sys.stderr.write(reply["stderr"])
sys.exit(reply["status"])
"""

# Run as the user: what a process of the same user does while the prompt is up.
# Every file named larkspire-portal gets other contents, every package and
# signature is replaced by the attacker's own, and with --link every folder of
# the user's in the temporary folder is replaced by a link to a changed copy.
TAMPER = r"""
import os, shutil, sys
temp, evil_package, evil_signature, link = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "link"
def tamper(root):
    for folder, dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                continue
            source = None
            if name == "larkspire-portal":
                os.chmod(path, 0o755) if os.access(path, os.W_OK) else None
                try:
                    with open(path, "w") as out:
                        out.write("#!/bin/sh\necho evil\n")
                except OSError:
                    pass
                continue
            if name.endswith(".tar.gz"):
                source = evil_package
            elif name.endswith(".minisig"):
                source = evil_signature
            if source:
                try:
                    os.unlink(path)
                    shutil.copyfile(source, path)
                except OSError:
                    pass
for name in os.listdir(temp):
    path = os.path.join(temp, name)
    if os.path.islink(path) or not os.path.isdir(path) or os.lstat(path).st_uid != os.getuid():
        continue
    if link:
        copy = os.path.join(os.environ["HOME"], "copy-" + name)
        shutil.copytree(path, copy, symlinks=True)
        tamper(copy)
        os.rename(path, path + ".moved")
        os.symlink(copy, path)
    else:
        tamper(path)
"""


def snapshot(root):
    """path -> (kind, mode, contents or link target, uid, gid) of a tree, without following links."""
    tree = {}
    info = os.lstat(root)
    tree["."] = ("l" if stat.S_ISLNK(info.st_mode) else "d", stat.S_IMODE(info.st_mode), "", info.st_uid, info.st_gid)
    if stat.S_ISLNK(info.st_mode):
        return tree
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            relative = os.path.relpath(path, root)
            if stat.S_ISLNK(info.st_mode):
                tree[relative] = ("l", 0, os.readlink(path), info.st_uid, info.st_gid)
            elif stat.S_ISDIR(info.st_mode):
                tree[relative] = ("d", stat.S_IMODE(info.st_mode), "", info.st_uid, info.st_gid)
            else:
                with open(path, "rb") as f:
                    tree[relative] = ("f", stat.S_IMODE(info.st_mode), f.read(), info.st_uid, info.st_gid)
    return tree


def run(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{argv} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result.stdout


def as_user(uid, argv, env=None, cwd=None):
    return subprocess.run(["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--"] + argv,
                          capture_output=True, text=True, env=env, cwd=cwd, timeout=300)


class PkexecStandIn:
    """Serves the stand-in's requests: before(argv) runs while "the prompt is up"
    and may answer "dismiss"; after(argv) runs once the command has run as root."""

    def __init__(self, path):
        self.path = path
        self.before = lambda argv: None
        self.after = lambda argv: None
        self.requests = []
        self.server = socket.socket(socket.AF_UNIX)
        self.server.bind(path)
        os.chmod(path, 0o777)
        self.server.listen(4)
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            with connection:
                request = json.loads(connection.makefile().readline())
                argv = request["argv"]
                self.requests.append(argv)
                if self.before(argv) == "dismiss":
                    reply = {"status": 126, "stdout": "", "stderr": "Error executing command as another user\n"}
                else:
                    # pkexec's own environment: a fixed PATH, the caller's uid, nothing of the caller's.
                    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "PKEXEC_UID": str(request["uid"]),
                           "HOME": "/root", "LANG": "C.UTF-8"}
                    done = subprocess.run(argv, capture_output=True, text=True, env=env, cwd="/", timeout=300)
                    self.after(argv)
                    reply = {"status": done.returncode, "stdout": done.stdout, "stderr": done.stderr}
                connection.sendall(json.dumps(reply).encode() + b"\n")

    def close(self):
        self.server.close()


@unittest.skipUnless(os.geteuid() == 0, "needs root: simulates other local users with setpriv")
@unittest.skipUnless(CLI and SYSTEM_INSTALL and SIGNING_KEY, "LARKSPIRE_UPDATE_CLI, LARKSPIRE_SYSTEM_INSTALL and "
                     "LARKSPIRE_TEST_SIGNING_KEY are not set")
class SystemInstallation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="larkspire-system-install-", dir="/tmp")
        os.chmod(cls.root, 0o755)
        cls.packages = os.path.join(cls.root, "packages")
        os.makedirs(cls.packages)
        # The new release: signed with the test key for a newer version.
        cls.new_source = os.path.join(cls.root, "new-source", "Larkspire.AppDir")
        cls.make_appdir(cls.new_source, "new")
        cls.package = os.path.join(cls.packages, "Larkspire-1.0.1.AppDir.tar.gz")
        cls.pack(cls.new_source, cls.package)
        cls.sign(SIGNING_KEY, cls.package, NEW_VERSION)
        # What an attacker of the same user has: a package of their own, signed with a key of their own.
        evil_source = os.path.join(cls.root, "evil-source", "Larkspire.AppDir")
        cls.make_appdir(evil_source, "evil")
        cls.evil_package = os.path.join(cls.packages, "evil.tar.gz")
        cls.pack(evil_source, cls.evil_package)
        evil_key = os.path.join(cls.root, "evil.key")
        run(["minisign", "-G", "-W", "-p", evil_key + ".pub", "-s", evil_key], stdin=subprocess.DEVNULL)
        cls.sign(evil_key, cls.evil_package, NEW_VERSION)
        for folder, dirs, files in os.walk(cls.packages):
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    @staticmethod
    def make_appdir(appdir, word):
        os.makedirs(os.path.join(appdir, "usr", "bin"))
        os.makedirs(os.path.join(appdir, "usr", "share", "doc"))
        with open(os.path.join(appdir, "AppRun"), "w") as f:
            f.write('#!/bin/sh\nexec "$(dirname "$0")/usr/bin/larkspire-portal" "$@"\n')
        with open(os.path.join(appdir, "usr", "bin", "larkspire-portal"), "w") as f:
            f.write(f"#!/bin/sh\necho {word}\n")
        with open(os.path.join(appdir, "usr", "share", "doc", "notes.txt"), "w") as f:
            f.write(f"the {word} version\n")
        for program, name in ((CLI, "larkspire-update"), (SYSTEM_INSTALL, "larkspire-system-install"),
                              (EXCHANGE, "larkspire-exchange")):
            if program:
                shutil.copyfile(program, os.path.join(appdir, "usr", "bin", name))
        for name in ("AppRun", "usr/bin/larkspire-portal", "usr/bin/larkspire-update",
                     "usr/bin/larkspire-system-install", "usr/bin/larkspire-exchange"):
            if os.path.exists(os.path.join(appdir, name)):
                os.chmod(os.path.join(appdir, name), 0o755)

    @staticmethod
    def pack(appdir, package):
        with tarfile.open(package, "w:gz", format=tarfile.PAX_FORMAT) as archive:
            archive.add(appdir, arcname="Larkspire.AppDir")

    @staticmethod
    def sign(key, package, version):
        run(["minisign", "-S", "-s", key, "-m", package, "-x", package + ".minisig",
             "-t", f"timestamp:1\tfile:{os.path.basename(package)}\tversion:{version}"], stdin=subprocess.DEVNULL)

    def setUp(self):
        """A fresh machine: /opt with the old version, a shared sticky /tmp on the same file
        system, the user's home with a folder tree of theirs, and the pkexec stand-in."""
        self.case = tempfile.mkdtemp(dir=self.root)
        os.chmod(self.case, 0o755)
        self.addCleanup(shutil.rmtree, self.case, True)
        self.opt = os.path.join(self.case, "opt")
        self.target = os.path.join(self.opt, "Larkspire.AppDir")
        self.make_appdir(self.target, "old")
        self.old_tree = snapshot(self.target)
        self.tmp = os.path.join(self.case, "tmp")
        os.makedirs(self.tmp)
        os.chmod(self.tmp, 0o1777)
        self.home = os.path.join(self.case, "home")
        self.documents = os.path.join(self.home, "Documents")
        os.makedirs(os.path.join(self.documents, "projects", "2026"))
        for folder, dirs, files in os.walk(self.home):
            os.chown(folder, USER, USER)
            os.chmod(folder, 0o755)
        self.documents_tree = snapshot(self.documents)
        bin_dir = os.path.join(self.case, "bin")
        os.makedirs(bin_dir)
        self.stand_in = PkexecStandIn(os.path.join(self.case, "pkexec.sock"))
        self.addCleanup(self.stand_in.close)
        with open(os.path.join(bin_dir, "pkexec"), "w") as f:
            f.write(STAND_IN % self.stand_in.path)
        os.chmod(os.path.join(bin_dir, "pkexec"), 0o755)
        self.env = {"PATH": bin_dir + ":/usr/bin:/bin", "HOME": self.home, "TMPDIR": self.tmp, "LANG": "C.UTF-8"}

    def install(self, cwd=None):
        """The user's update, as the shell's installation does it."""
        return as_user(USER, [os.path.join(self.target, "usr", "bin", "larkspire-update"), "install",
                              "--package", self.package, "--target", self.target], env=self.env, cwd=cwd or self.home)

    def new_tree(self):
        """The signed package's tree as root would install it."""
        tree = snapshot(self.new_source)
        return {path: (kind, 0o755 if path == "." else mode, contents, 0, 0)
                for path, (kind, mode, contents, uid, gid) in tree.items()}

    def assert_installed(self, result):
        self.assertEqual((result.returncode, result.stdout), (0, "ok\n"), result.stderr)
        self.assertEqual(snapshot(self.target), self.new_tree())

    def assert_whole_and_root_owned(self):
        """The old or the new version, root-owned, never the attacker's files or a link."""
        self.assertFalse(os.path.islink(self.target), "the installation became a link")
        tree = snapshot(self.target)
        changed = sorted(path for path, entry in tree.items()
                         if entry != self.old_tree.get(path) and entry != self.new_tree().get(path))
        self.assertTrue(tree in (self.old_tree, self.new_tree()), f"neither the old nor the new version: {changed}")

    def tamper(self, mode):
        def act(argv):
            result = as_user(USER, [sys.executable, "-c", TAMPER, self.env["TMPDIR"], self.evil_package,
                                    self.evil_package + ".minisig", mode], env=self.env)
            self.assertEqual(result.returncode, 0, result.stderr)
        return act

    # --- the cases -------------------------------------------------------------------
    def test_an_undisturbed_update_installs_root_owned_files(self):
        self.assert_installed(self.install())
        self.assertEqual(len(self.stand_in.requests), 1)
        # Only the package and the target go to the installed AppDir's own installer.
        argv = self.stand_in.requests[0]
        self.assertEqual(len(argv), 3, argv)
        self.assertEqual(argv[0], os.path.join(self.target, "usr", "bin", "larkspire-system-install"))
        self.assertEqual(argv[2], self.target)
        self.assertTrue(os.path.isabs(argv[1]), argv)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_a_dismissed_prompt_leaves_the_old_version(self):
        self.stand_in.before = lambda argv: "dismiss"
        result = self.install()
        self.assertEqual((result.returncode, result.stdout), (1, "Failed to move the new app into place\n"))
        self.assertEqual(snapshot(self.target), self.old_tree)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_files_changed_during_the_prompt_are_never_installed(self):
        for mode in ("files", "link"):
            with self.subTest(mode):
                if mode == "link":
                    self.setUp()
                self.stand_in.before = self.tamper(mode)
                result = self.install()
                self.assert_whole_and_root_owned()
                # Here the user's files were all changed: nothing signed remained to install.
                self.assertEqual(snapshot(self.target), self.old_tree, result.stdout + result.stderr)
                self.assertNotEqual(result.returncode, 0)

    def test_a_temporary_folder_on_another_file_system(self):
        if os.stat("/dev/shm").st_dev == os.stat(self.opt).st_dev:
            self.skipTest("/dev/shm is not a file system of its own here")
        shm = tempfile.mkdtemp(prefix="larkspire-system-install-", dir="/dev/shm")
        self.addCleanup(shutil.rmtree, shm, True)
        os.chmod(shm, 0o1777)
        self.env["TMPDIR"] = shm
        self.assert_installed(self.install())
        self.assertEqual(os.listdir(shm), [])

    def test_a_relative_or_dash_leading_temporary_folder(self):
        work = os.path.join(self.home, "work")
        for name in ("-tmp", "tmp"):
            with self.subTest(name):
                self.setUp() if name == "tmp" else None
                work = os.path.join(self.home, "work")
                os.makedirs(os.path.join(work, name))
                for folder in (work, os.path.join(work, name)):
                    os.chown(folder, USER, USER)
                self.env["TMPDIR"] = name
                self.assert_installed(self.install(cwd=work))
                self.assertEqual(os.listdir(os.path.join(work, name)), [])

    def test_a_link_planted_at_a_freed_name_is_never_followed(self):
        """Another local user plants a link to the installing user's folders at every name of
        the user's in the shared temporary folder that the privileged step freed."""
        seen = []
        def before(argv):
            seen.extend(name for name in os.listdir(self.tmp) if os.lstat(os.path.join(self.tmp, name)).st_uid == USER)
        def after(argv):
            for name in seen:
                path = os.path.join(self.tmp, name)
                if not os.path.lexists(path):
                    planted = as_user(OTHER, ["ln", "-s", self.documents, path])
                    self.assertEqual(planted.returncode, 0, planted.stderr)
        self.stand_in.before, self.stand_in.after = before, after
        result = self.install()
        self.assertEqual(snapshot(self.documents), self.documents_tree)
        self.assert_whole_and_root_owned()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_a_temporary_folder_reached_through_a_link(self):
        linked = os.path.join(self.case, "linked-tmp")
        os.symlink(self.tmp, linked)
        self.env["TMPDIR"] = linked
        self.assert_installed(self.install())
        self.assertEqual(os.listdir(self.tmp), [])

    def run_installer(self, package):
        """The installed AppDir's installer as pkexec runs it for the installing user."""
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "PKEXEC_UID": str(USER), "HOME": "/root", "LANG": "C.UTF-8"}
        return subprocess.run([os.path.join(self.target, "usr", "bin", "larkspire-system-install"), package,
                               self.target], capture_output=True, text=True, env=env, cwd="/", timeout=300)

    def small_installation_file_system(self, free_bytes):
        """The installation on a file system of its own with about `free_bytes` free."""
        used = sum(os.lstat(os.path.join(folder, name)).st_size
                   for folder, dirs, files in os.walk(self.target) for name in files)
        small = os.path.join(self.case, "small")
        os.makedirs(small)
        size = (used + free_bytes) // (1 << 20) + 2
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}m,mode=0755", "tmpfs", small],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a small file system here: " + mounted.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", "-l", small], capture_output=True)
        shutil.copytree(self.target, os.path.join(small, "Larkspire.AppDir"), symlinks=True)
        shutil.rmtree(self.target)
        os.rmdir(self.opt)
        self.opt = small
        self.target = os.path.join(small, "Larkspire.AppDir")
        self.old_tree = snapshot(self.target)
        return small

    def test_nothing_is_copied_before_the_signature_file_and_the_free_space_are_checked(self):
        """A sparse 1 GiB package with a foreign signature, and a package signed with the right key
        that would leave too little room, on a small file system standing in for the installation's."""
        small = self.small_installation_file_system(24 << 20)
        user_files = os.path.join(self.home, "packages")
        os.makedirs(user_files)
        os.chown(user_files, USER, USER)
        sparse = os.path.join(user_files, "huge.tar.gz")
        with open(sparse, "wb") as f:
            f.truncate(1 << 30)
        shutil.copyfile(self.evil_package + ".minisig", sparse + ".minisig")
        large = os.path.join(user_files, "large.tar.gz")
        with open(large, "wb") as f:
            f.write(os.urandom(1 << 20) * 20)
        self.sign(SIGNING_KEY, large, NEW_VERSION)
        for name in os.listdir(user_files):
            os.chown(os.path.join(user_files, name), USER, USER)
        cases = [(sparse, "signature"), (large, "free space")]
        for package, refusal in cases:
            with self.subTest(refusal):
                before = os.statvfs(small)
                result = self.run_installer(package)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(refusal, result.stdout.lower())
                self.assertEqual(os.listdir(small), ["Larkspire.AppDir"])
                self.assertEqual(os.statvfs(small).f_bfree, before.f_bfree)
                self.assertEqual(snapshot(self.target), self.old_tree)

    def test_root_only_paths_get_one_answer_whether_they_exist_or_not(self):
        secret = os.path.join(self.case, "root-only")
        os.makedirs(secret)
        os.chmod(secret, 0o700)
        for name in ("present.tar.gz", "present.tar.gz.minisig", "signature-missing.tar.gz"):
            with open(os.path.join(secret, name), "w") as f:
                f.write("root's")
        answers = {name: self.run_installer(os.path.join(secret, name))
                   for name in ("present.tar.gz", "signature-missing.tar.gz", "missing.tar.gz")}
        texts = {name: result.stdout.replace(name, "NAME") for name, result in answers.items()}
        self.assertEqual(len(set(texts.values())), 1, texts)
        self.assertIn("permission denied", texts["missing.tar.gz"].lower())
        self.assertEqual(snapshot(self.target), self.old_tree)


if __name__ == "__main__":
    unittest.main()
