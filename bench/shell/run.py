#!/usr/bin/env python3
"""Start-up, memory and IPC figures of the shell against a minimal GTK 4 +
WebKitGTK program, measured in one run on a throwaway desktop (Xvfb, openbox,
private session bus) with the same local page.

Usage: bench/shell/run.py BUILD_DIR [--runs N]
BUILD_DIR must be a build whose portal origin is http://127.0.0.1:47811
(tools/test.sh makes one in build/test). Prints medians and ratios."""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from harness import Desktop, TestPortal, stop_process  # noqa: E402

ORIGIN_HOST, ORIGIN_PORT = "127.0.0.1", 47811
PAGE = f"http://{ORIGIN_HOST}:{ORIGIN_PORT}/"

LOAD_SCENARIO = 'window.addEventListener("load", function () { report({ event: "load" }); });'
IPC_SCENARIO = """
window.addEventListener("load", async function () {
  var native = window.__LARKSPIRE_NATIVE__, times = [];
  // Let the CPU burst of the first paint after load pass, as for the memory figure.
  await new Promise(function (resolve) { setTimeout(resolve, 3000); });
  for (var i = 0; i < 500; i++) await native.notificationPermission();  // warm-up: JIT and caches
  for (var i = 0; i < 1000; i++) {
    var start = performance.now();
    await native.notificationPermission();
    times.push(performance.now() - start);
  }
  times.sort(function (a, b) { return a - b; });
  report({ isolated: self.crossOriginIsolated, median_ms: times[500], p99_ms: times[990] });
});
"""


def process_tree(root_pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    tree, pending = [], [root_pid]
    while pending:
        pid = pending.pop()
        tree.append(pid)
        pending.extend(children.get(pid, []))
    return tree


def pss_mib(root_pid):
    total_kib = 0
    for pid in process_tree(root_pid):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        total_kib += int(line.split()[1])
        except OSError:
            continue
    return total_kib / 1024


def one_run(desktop, portal, argv, env_overrides):
    env = dict(desktop.env)
    env.update(env_overrides)
    portal.drain()
    started = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        portal.next_report(timeout=60)
        load_ms = (time.monotonic() - started) * 1000
        time.sleep(3)
        memory = pss_mib(process.pid)
    finally:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        stop_process(process)
    return load_ms, memory


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    shell = os.path.join(args.build_dir, "src/platform/linux/larkspire-portal")
    minimal = os.path.join(args.build_dir, "bench/minimal-webview")

    desktop = Desktop().start()
    portal = TestPortal(ORIGIN_HOST, ORIGIN_PORT)
    portal.start()
    work = tempfile.mkdtemp(prefix="larkspire-bench-")
    try:
        portal.scenario = LOAD_SCENARIO
        reused = {"minimal": os.path.join(work, "minimal-reused"), "shell": os.path.join(work, "shell-reused")}
        variants = {
            "minimal": lambda home, profile: ([minimal, PAGE, profile],
                                              {"XDG_CACHE_HOME": os.path.join(home, "cache")}),
            "shell": lambda home, profile: ([shell], {"XDG_DATA_HOME": os.path.join(home, "data"),
                                                      "XDG_CACHE_HOME": os.path.join(home, "cache")}),
        }
        # One run each first, so that the reused profiles exist and are warm.
        for name, make in variants.items():
            one_run(desktop, portal, *make(reused[name], os.path.join(reused[name], "profile")))

        results = {(name, kind): [] for name in variants for kind in ("reused", "new")}
        for run in range(args.runs):
            for kind in ("reused", "new"):
                for name, make in variants.items():
                    home = reused[name] if kind == "reused" else tempfile.mkdtemp(dir=work)
                    results[(name, kind)].append(one_run(desktop, portal, *make(home, os.path.join(home, "profile"))))
            print(f"run {run + 1}/{args.runs} done", file=sys.stderr)

        def median(name, kind, index):
            return statistics.median(sample[index] for sample in results[(name, kind)])

        print(f"start-up to the page's load event, median of {args.runs} interleaved runs:")
        for kind in ("reused", "new"):
            m, s = median("minimal", kind, 0), median("shell", kind, 0)
            print(f"  {kind:6} profile: minimal {m:7.0f} ms   shell {s:7.0f} ms   ratio {s / m:.2f}")
        m, s = median("minimal", "reused", 1), median("shell", "reused", 1)
        print(f"memory 3 s after load (PSS over all processes, reused profile): "
              f"minimal {m:.0f} MiB   shell {s:.0f} MiB   ratio {s / m:.2f}")

        # IPC round trip from a cross-origin-isolated portal page.
        portal.scenario = IPC_SCENARIO
        portal.extra_headers = {"Cross-Origin-Opener-Policy": "same-origin",
                                "Cross-Origin-Embedder-Policy": "require-corp"}
        env = {"XDG_DATA_HOME": os.path.join(reused["shell"], "data"),
               "XDG_CACHE_HOME": os.path.join(reused["shell"], "cache")}
        process = subprocess.Popen([shell], env={**desktop.env, **env}, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            report = portal.next_report(timeout=120)
        finally:
            process.terminate()
            stop_process(process)
        print(f"IPC round trip, 1000 sequential calls (cross-origin isolated: {report['isolated']}): "
              f"median {report['median_ms'] * 1000:.0f} us   p99 {report['p99_ms'] * 1000:.0f} us")
    finally:
        portal.stop()
        desktop.stop()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
