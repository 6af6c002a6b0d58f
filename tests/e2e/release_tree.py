"""A copy of the repository's sources for the release tests, kept between runs in
the test build folder, so that its tools run exactly as a publisher runs them from
a checkout (their default build folder, build/release-package, inside the copy) and
an unchanged source keeps its objects. Also a throwaway signing key, kept beside it."""

import os
import shutil
import subprocess

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TREE = os.environ.get("LARKSPIRE_RELEASE_TREE", os.path.join(REPO, "build", "release-tree"))


def _source_files():
    listed = subprocess.run(["git", "-C", REPO, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, check=True).stdout
    return [name for name in listed.decode().split("\0") if name and os.path.lexists(os.path.join(REPO, name))]


def prepare():
    """Brings the copy up to date (a file is copied only when it differs, so that the
    build sees unchanged files as unchanged) and returns (tree, secret key, public key)."""
    source = os.path.join(TREE, "source")
    wanted = set(_source_files())
    for name in wanted:
        origin, copy = os.path.join(REPO, name), os.path.join(source, name)
        if os.path.islink(origin):
            if not os.path.islink(copy) or os.readlink(copy) != os.readlink(origin):
                os.makedirs(os.path.dirname(copy), exist_ok=True)
                if os.path.lexists(copy):
                    os.remove(copy)
                os.symlink(os.readlink(origin), copy)
            continue
        if os.path.isfile(copy) and not os.path.islink(copy):
            with open(origin, "rb") as a, open(copy, "rb") as b:
                if a.read() == b.read() and os.stat(origin).st_mode == os.stat(copy).st_mode:
                    continue
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        if os.path.lexists(copy):
            os.remove(copy)
        shutil.copy2(origin, copy)
    # Files gone from the repository go from the copy too (not the copy's build folder).
    for folder, dirs, files in os.walk(source):
        relative = os.path.relpath(folder, source)
        if relative == "build" or relative.startswith("build" + os.sep):
            dirs[:] = []
            continue
        for name in files:
            path = os.path.normpath(os.path.join(relative, name))
            if path not in wanted:
                os.remove(os.path.join(folder, name))

    keys = os.path.join(TREE, "keys")
    key, pub = os.path.join(keys, "release.key"), os.path.join(keys, "release.pub")
    if not (os.path.exists(key) and os.path.exists(pub)):
        os.makedirs(keys, exist_ok=True)
        for path in (key, pub):
            if os.path.exists(path):
                os.remove(path)
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", key], stdin=subprocess.DEVNULL,
                       capture_output=True, check=True)
    return source, key, pub
