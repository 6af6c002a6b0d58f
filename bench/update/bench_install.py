#!/usr/bin/env python3
"""Bundle installation against tar: `larkspire-update install` of a generated package
of about 3,000 files and 150 MB (source-like text and binary files) side by side with
`tar -xzf` of the same package into the same file system, and the installation without
its flush to disk before the swap (`--no-flush`), which tar does not do either. Prints the
median times, their ratio, what the flush costs and each side's peak memory (maximum
resident set size).

    python3 bench/update/bench_install.py --cli BUILD/cli/larkspire-update [--rounds 5]
"""
import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

WORDS = ("int", "return", "const", "auto", "std::string", "if", "for", "while", "namespace", "class",
         "struct", "template", "value", "error", "result", "window", "portal", "update", "bundle", "path")


def source_text(rng, size):
    lines = []
    total = 0
    while total < size:
        line = "  " * rng.randrange(4) + " ".join(rng.choice(WORDS) for _ in range(rng.randrange(3, 12))) + ";\n"
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()


def make_tree(root, files, total_bytes, seed=7):
    rng = random.Random(seed)
    bundle = os.path.join(root, "Larkspire.AppDir")
    folders = [os.path.join(bundle, "usr", "lib", f"module{i // 40:03d}", f"part{i % 40:02d}") for i in range(120)]
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
    binary_files = files // 10
    binary_share = int(total_bytes * 0.8)  # libraries and assets: most of the bytes, few files
    text_share = total_bytes - binary_share
    for i in range(files):
        folder = folders[i % len(folders)]
        if i < binary_files:
            data = os.urandom(binary_share // binary_files)
            name = f"lib{i:04d}.so"
        else:
            data = source_text(rng, text_share // (files - binary_files))
            name = f"file{i:04d}.js"
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
        if i < binary_files:
            os.chmod(os.path.join(folder, name), 0o755)
    return bundle


def timed(argv):
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    return elapsed, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, before


def peak_kib(argv):
    """Maximum resident set size of one run, through GNU time when present."""
    if shutil.which("/usr/bin/time"):
        out = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, check=True, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True).stderr.strip().splitlines()[-1]
        return int(out)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", required=True, help="path of the larkspire-update command")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--files", type=int, default=3000)
    parser.add_argument("--megabytes", type=int, default=150)
    parser.add_argument("--dir", default=None, help="working folder (default: the system temporary folder)")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="larkspire-bench-install-", dir=args.dir)
    try:
        source = os.path.join(work, "source")
        os.makedirs(source)
        bundle = make_tree(source, args.files, args.megabytes * 1000 * 1000)
        package = os.path.join(work, "package.tar.gz")
        with tarfile.open(package, "w:gz", compresslevel=6, format=tarfile.PAX_FORMAT) as archive:
            archive.add(bundle, arcname="Larkspire.AppDir")
        entries = sum(len(d) + len(f) for _, d, f in os.walk(bundle))
        unpacked = sum(os.path.getsize(os.path.join(p, f)) for p, _, fs in os.walk(bundle) for f in fs)
        shutil.rmtree(source)
        print(f"package: {os.path.getsize(package) / 1e6:.1f} MB gzip, {entries} entries, "
              f"{unpacked / 1e6:.1f} MB unpacked")

        # Both sides write into the same file system: the installation into a fresh AppDir
        # next to the package (its temporary folders follow the target's device), tar into
        # a fresh folder beside it.
        target = os.path.join(work, "Larkspire.AppDir")
        install_times, unflushed_times, tar_times = [], [], []
        sides = ("install", "no-flush", "tar")
        for round_number in range(args.rounds):
            for side in sides[round_number % 3:] + sides[:round_number % 3]:
                if side in ("install", "no-flush"):
                    shutil.rmtree(target, ignore_errors=True)
                    os.makedirs(target)
                    subprocess.run(["sync"])
                    extra = ["--no-flush"] if side == "no-flush" else []
                    elapsed, _, _ = timed([args.cli, "install", "--package", package, "--target", target] + extra)
                    (install_times if side == "install" else unflushed_times).append(elapsed)
                else:
                    out = os.path.join(work, "tar-out")
                    shutil.rmtree(out, ignore_errors=True)
                    os.makedirs(out)
                    subprocess.run(["sync"])
                    elapsed, _, _ = timed(["tar", "-xzf", package, "-C", out])
                    tar_times.append(elapsed)

        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        install_peak = peak_kib([args.cli, "install", "--package", package, "--target", target])
        out = os.path.join(work, "tar-out")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        tar_peak = peak_kib(["tar", "-xzf", package, "-C", out])

        install_median = statistics.median(install_times)
        unflushed_median = statistics.median(unflushed_times)
        tar_median = statistics.median(tar_times)
        print(f"larkspire-update install: median {install_median * 1000:.0f} ms "
              f"(runs: {', '.join(f'{t * 1000:.0f}' for t in install_times)})")
        print(f"  without the flush:      median {unflushed_median * 1000:.0f} ms "
              f"(runs: {', '.join(f'{t * 1000:.0f}' for t in unflushed_times)})")
        print(f"  the flush costs:        {(install_median - unflushed_median) * 1000:.0f} ms "
              f"({(install_median / unflushed_median - 1) * 100:.0f} %)")
        print(f"tar -xzf:                 median {tar_median * 1000:.0f} ms "
              f"(runs: {', '.join(f'{t * 1000:.0f}' for t in tar_times)})")
        print(f"ratio install / tar: {install_median / tar_median:.2f}x")
        if install_peak is not None:
            print(f"peak memory: install {install_peak / 1024:.1f} MiB (package mapped: "
                  f"{os.path.getsize(package) / 2**20:.1f} MiB of it), tar {tar_peak / 1024:.1f} MiB "
                  f"(gzip runs as a separate process, not counted)")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
