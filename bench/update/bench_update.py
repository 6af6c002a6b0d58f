#!/usr/bin/env python3
"""Speed and memory of the update client's package path, side by side with minisign.

For one package (100 MiB by default) it prints, in one run:
  - verification time of `larkspire-update verify` and of `minisign -V` on the same
    file and signature, for the pre-hashed "ED" form and the legacy "Ed" form, and the
    start of each process alone: --repeat rounds, each running every command once in
    turn (who goes first alternates), medians and the ratio of the medians; both read
    the file from the page cache (one untimed run of each first);
  - download-and-verify through `larkspire-update check --download` from a loopback
    HTTPS server: time and peak RSS, against the goal of 1.3 times the package size.

Both wall time and CPU time (user + system, of the child) are printed: on a shared
machine the CPU time is the steadier figure.

Usage: bench_update.py [--cli build/update-dev/cli/larkspire-update] [--mib 100] [--repeat 11]
                       [--download-repeat 5] [--verify-only]
"""
import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVER = os.path.join(ROOT, "tests", "data", "update", "feed_server.py")


def run_measured(argv):
    """Runs argv; answers (wall seconds, peak RSS in bytes, exit code, output, CPU seconds)."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    return (elapsed, usage.ru_maxrss * 1024, process.returncode, output.decode(errors="replace"),
            usage.ru_utime + usage.ru_stime)


def best_of(argv, repeat, expected_code=0):
    runs = [run_measured(argv) for _ in range(repeat)]
    for run in runs:
        if run[2] != expected_code:
            sys.exit("failed: %s\n%s" % (" ".join(argv), run[3]))
    return min(r[0] for r in runs), max(r[1] for r in runs), min(r[4] for r in runs)


def check_exit(run, argv, expected_code):
    if run[2] != expected_code:
        sys.exit("failed: %s\n%s" % (" ".join(argv), run[3]))


def interleaved(pairs, rounds):
    """pairs: {name: (theirs argv, ours argv, ours expected exit code)}. Runs every command
    once per round, the two of a pair back to back with the first of them alternating, so
    that the machine's drift reaches both alike. Answers {name: {"theirs"|"ours": runs}}."""
    runs = {name: {"theirs": [], "ours": []} for name in pairs}
    for name, (theirs, ours, code) in pairs.items():  # warm the page cache and the loader
        check_exit(run_measured(theirs), theirs, 0)
        check_exit(run_measured(ours), ours, code)
    for round_index in range(rounds):
        for name, (theirs, ours, code) in pairs.items():
            order = [("theirs", theirs, 0), ("ours", ours, code)]
            if round_index % 2:
                order.reverse()
            for side, argv, expected in order:
                run = run_measured(argv)
                check_exit(run, argv, expected)
                runs[name][side].append(run)
    return runs


def median_ms(runs, index):
    return statistics.median(r[index] for r in runs) * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=os.path.join(ROOT, "build", "update-dev", "cli", "larkspire-update"))
    parser.add_argument("--mib", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=11, help="interleaved rounds of the verification")
    parser.add_argument("--download-repeat", type=int, default=5, help="download runs (the best is printed)")
    parser.add_argument("--verify-only", action="store_true", help="skip the download")
    args = parser.parse_args()
    mib = 1024 * 1024

    with tempfile.TemporaryDirectory(prefix="larkspire-update-bench-") as work:
        package = os.path.join(work, "package.tar.gz")
        with open(package, "wb") as out:
            for _ in range(args.mib):
                out.write(os.urandom(mib))
        size = os.path.getsize(package)
        pub, sec = os.path.join(work, "release.pub"), os.path.join(work, "release.sec")
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", pub, "-s", sec], check=True, capture_output=True)
        signatures = {}
        for form, extra in (("ED (pre-hashed)", []), ("Ed (legacy)", ["-l"])):
            path = os.path.join(work, "package.%s.minisig" % ("ed" if extra else "ED"))
            subprocess.run(["minisign", "-S", "-s", sec, "-m", package, "-x", path,
                            "-t", "timestamp:0\tfile:package.tar.gz\tversion:0.2.0"] + extra,
                           check=True, capture_output=True)
            signatures[form] = path

        print("package: %d MiB (%d bytes), medians of %d interleaved rounds" % (args.mib, size, args.repeat))
        print()
        # Starting the process alone (loading the shared libraries, static initialisers)
        # is measured with the usage message: no command, exit code 2.
        pairs = {"process start": (["minisign", "-v"], [args.cli], 2)}
        for form, signature in signatures.items():
            pairs[form] = (["minisign", "-V", "-q", "-p", pub, "-m", package, "-x", signature],
                           [args.cli, "verify", "--package", package, "--signature", "@" + signature,
                            "--pubkey", "@" + pub, "--version", "0.2.0"], 0)
        runs = interleaved(pairs, args.repeat)
        print("%-16s %-9s %12s %12s %7s %9s %9s %13s" % (
            "verification", "", "minisign -V", "larkspire", "ratio", "min ratio", "max ratio", "larkspire RSS"))
        for name in pairs:
            theirs, ours = runs[name]["theirs"], runs[name]["ours"]
            for label, index in (("wall", 0), ("CPU", 4)):
                theirs_ms, ours_ms = median_ms(theirs, index), median_ms(ours, index)
                # The spread of the per-round ratios: each round runs the two back to back.
                ratios = sorted(o[index] / t[index] for t, o in zip(theirs, ours) if t[index] > 0)
                line = "%-16s %-9s %9.1f ms %9.1f ms %6.3fx %8.3fx %8.3fx" % (
                    name if label == "wall" else "", label, theirs_ms, ours_ms, ours_ms / theirs_ms,
                    ratios[0] if ratios else 0, ratios[-1] if ratios else 0)
                if label == "wall":
                    # A child's peak RSS starts at this script's at the fork: a figure no
                    # larger than that only says the child stayed below it.
                    rss = max(r[1] for r in ours)
                    own = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
                    line += " %9s MiB" % (("%.1f" if rss > own * 1.01 else "<= %.1f") % (rss / mib))
                print(line)

        if args.verify_only:
            return
        # Download and verify from a loopback HTTPS server.
        cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        routes, log = os.path.join(work, "routes.json"), os.path.join(work, "requests.log")
        with open(routes, "w") as out:
            json.dump({}, out)
        server = subprocess.Popen([sys.executable, SERVER, "--routes", routes, "--log", log,
                                   "--cert", cert, "--key", key], stdout=subprocess.PIPE)
        try:
            line = server.stdout.readline().decode()
            if not line.startswith("PORT "):
                sys.exit("the loopback server did not start")
            origin = "https://127.0.0.1:%d" % int(line.split()[1])
            with open(signatures["ED (pre-hashed)"], "rb") as source:
                import base64
                signature_b64 = base64.b64encode(source.read()).decode()
            manifest = {"version": "0.2.0", "platforms": {"linux-x86_64": {
                "url": origin + "/package.tar.gz", "signature": signature_b64}}}
            with open(routes, "w") as out:
                json.dump({"/feed.json": {"body": json.dumps(manifest)},
                           "/package.tar.gz": {"body_file": package}}, out)
            download = [args.cli, "check", "--endpoint", origin + "/feed.json", "--ca-file", cert,
                        "--pubkey", "@" + pub, "--download"]
            seconds, rss, _ = best_of(download, args.download_repeat)
            print()
            print("download and verify over loopback HTTPS (ED form):")
            print("  time %.1f ms (%.0f MiB/s), peak RSS %.1f MiB = %.2fx the package (goal < 1.30x)" % (
                seconds * 1000, size / mib / seconds, rss / mib, rss / size))
        finally:
            server.terminate()
            server.wait(timeout=10)


if __name__ == "__main__":
    main()
