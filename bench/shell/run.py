#!/usr/bin/env python3
"""Start-up, memory, CPU and IPC figures of the shell against a minimal GTK 4 +
WebKitGTK program (and a browser's app mode when one is installed), measured in
one run on a throwaway desktop (Xvfb, openbox, private session bus) with the
same local page.

The programs run interleaved, one run of each in turn (the order rotating from
round to round), so that the machine's drift hits them alike; the figures are
medians over the rounds and ratios against the minimal program with GL.

Usage: bench/shell/run.py BUILD_DIR [--runs N] [--ipc-runs N] [--ipc-thousands N]
                                    [--ipc-rendering gl|cpu] [--no-chromium] [--skip-startup]
                                    [--skip-ipc] [--soak CALLS] [--screenshots DIR]
BUILD_DIR must be a build whose portal origin is a loopback http address
(tools/test.sh makes one in build/test); the test portal listens there.

Programs:
  minimal gl / minimal cpu   bench/shell/minimal_webview.c with GTK's GL renderer and
                             WebKit compositing, or with GTK's cairo renderer,
                             WebKit without compositing and CPU painting
  shell gl / shell cpu       the shell forced either way (LARKSPIRE_RENDERING)
  chromium --app             when installed (Debian package chromium)

Figures per program (warm profile, second and later starts):
  start-up      from the process start to the portal page's load event
  PSS           over all the program's processes, 3 s after load
  CPU           user + system time of all its processes from start to load + 3 s

IPC: a page of the test portal times sequential round trips, the first calls
right after the load event apart, then several 1000-call runs, through the
shell's bridge (notificationPermission) and, in the minimal program, through a
WebKit script message handler with a reply; the two run interleaved too."""

import argparse
import ctypes
import ctypes.util
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from harness import Desktop, TestPortal, stop_process, stop_shell_process  # noqa: E402

ORIGIN_HOST, ORIGIN_PORT = "127.0.0.1", 47811
PAGE = f"http://{ORIGIN_HOST}:{ORIGIN_PORT}/"


def use_build_origin(build_dir):
    """Serves the test portal at the build's portal origin (read from its CMake cache)."""
    global ORIGIN_PORT, PAGE
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as cache:
            for line in cache:
                if line.startswith("LARKSPIRE_PORTAL_ORIGIN:"):
                    origin = urllib.parse.urlsplit(line.split("=", 1)[1].strip())
                    if origin.scheme != "http" or origin.hostname != ORIGIN_HOST or not origin.port:
                        sys.exit(f"the build's portal origin {origin.geturl()} is not http://{ORIGIN_HOST}:PORT")
                    ORIGIN_PORT = origin.port
    except OSError:
        pass
    PAGE = f"http://{ORIGIN_HOST}:{ORIGIN_PORT}/"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

GL_FREE_ENV = {"GSK_RENDERER": "cairo", "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
               "WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"}

LOAD_SCENARIO = 'window.addEventListener("load", function () { report({ event: "load" }); });'

FIRST_CALLS = 20
IPC_SCENARIO = """
window.addEventListener("load", async function () {
  var native = window.__LARKSPIRE_NATIVE__, call, channel;
  if (native) {
    channel = "shell bridge";
    call = function () { return native.notificationPermission(); };
  } else {
    var handler = window.webkit.messageHandlers.bench;
    channel = "script message handler";
    call = function () { return handler.postMessage("permission"); };
  }
  function summary(times) {
    times.sort(function (a, b) { return a - b; });
    return { median_ms: times[Math.floor(times.length / 2)], p99_ms: times[Math.floor(times.length * 0.99)],
             max_ms: times[times.length - 1] };
  }
  // The first calls right after the load event, while the first frames paint.
  var first = [], answers = 0;
  for (var i = 0; i < %(first)d; i++) {
    var start = performance.now();
    if (await call() === "granted") answers++;
    first.push(performance.now() - start);
  }
  var firstCall = first[0], runs = [];
  for (var r = 0; r < %(runs)d; r++) {
    var times = [];
    for (var i = 0; i < 1000; i++) {
      var start = performance.now();
      if (await call() === "granted") answers++;
      times.push(performance.now() - start);
    }
    runs.push(summary(times));
  }
  report({ channel: channel, isolated: self.crossOriginIsolated, answers: answers,
           first_call_ms: firstCall, first: summary(first), runs: runs });
});
"""

RENDER_SCENARIO = """
document.addEventListener("DOMContentLoaded", function () {
  var style = document.createElement("style");
  style.textContent = `
    body { font-family: sans-serif; background: #eef2f7; }
    .row { display: flex; gap: 40px; align-items: center; margin: 40px; }
    .skewed { width: 160px; height: 100px; background: linear-gradient(135deg, #2f6fed, #dc2626);
              transform: rotate(-12deg) skewX(10deg); border-radius: 12px; box-shadow: 0 8px 20px #0005; }
    .flip { width: 160px; height: 100px; background: #16a34a; color: white; display: grid; place-items: center;
            transform: perspective(400px) rotateY(35deg); }
    .spin { width: 80px; height: 80px; border: 10px solid #f59e0b; border-top-color: transparent;
            border-radius: 50%; animation: spin 1s linear infinite; }
    @keyframes spin { to { transform: rotate(360deg); } }
    video { width: 320px; height: 180px; border: 2px solid #081220; }`;
  document.head.appendChild(style);
  var row = document.createElement("div");
  row.className = "row";
  row.innerHTML = '<div class="skewed"></div><div class="flip">3D</div><div class="spin"></div>' +
                  '<video poster="/_bench/poster.svg" controls></video>';
  document.body.appendChild(row);
});
window.addEventListener("load", function () { setTimeout(function () { report({ event: "painted" }); }, 1500); });
"""

POSTER_SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180" viewBox="0 0 320 180">
<rect width="320" height="180" fill="#0f172a"/><circle cx="160" cy="90" r="50" fill="#f1c883"/>
<text x="160" y="170" font-size="18" text-anchor="middle" fill="white" font-family="sans-serif">poster</text></svg>"""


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


def pss_and_cpu(root_pid):
    """PSS (MiB) over the process tree, and its CPU seconds so far (live processes,
    plus the reaped children they waited for)."""
    return pss_and_cpu_of(process_tree(root_pid))


def pss_and_cpu_of(pids):
    pss_kib, ticks = 0, 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        pss_kib += int(line.split()[1])
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            ticks += sum(int(value) for value in fields[11:15])  # utime stime cutime cstime
        except OSError:
            continue
    return pss_kib / 1024, ticks / CLOCK_TICKS


def start(desktop, argv, env_overrides):
    env = dict(desktop.env)
    env.update(env_overrides)
    return subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL, start_new_session=True)


def stop(process):
    stop_shell_process(process)


def one_run(desktop, portal, argv, env_overrides):
    portal.drain()
    started = time.monotonic()
    process = start(desktop, argv, env_overrides)
    try:
        portal.next_report(timeout=60)
        load_ms = (time.monotonic() - started) * 1000
        time.sleep(3)
        memory, cpu = pss_and_cpu(process.pid)
    finally:
        stop(process)
    return load_ms, memory, cpu * 1000


class Programs:
    def __init__(self, build_dir, work, with_chromium):
        self.shell = os.path.join(build_dir, "src/platform/linux/larkspire-portal")
        self.minimal = os.path.join(build_dir, "bench/minimal-webview")
        self.work = work
        self.variants = {
            "minimal gl": self.minimal_run({}),
            "minimal cpu": self.minimal_run(GL_FREE_ENV),
            "shell gl": self.shell_run({"LARKSPIRE_RENDERING": "gl"}),
            "shell cpu": self.shell_run({"LARKSPIRE_RENDERING": "cpu"}),
        }
        chromium = shutil.which("chromium") if with_chromium else None
        if chromium:
            self.variants["chromium --app"] = lambda home: (
                [chromium, "--app=" + PAGE, "--user-data-dir=" + os.path.join(home, "profile"),
                 "--no-first-run", "--no-default-browser-check", "--password-store=basic",
                 "--window-size=1280,800"] + (["--no-sandbox"] if os.geteuid() == 0 else []), {})

    def home(self, name):
        return os.path.join(self.work, name.replace(" ", "-").replace("--", ""))

    def minimal_run(self, env, extra=()):
        return lambda home: ([self.minimal, PAGE, os.path.join(home, "profile"), *extra],
                             {"XDG_CACHE_HOME": os.path.join(home, "cache"), **env})

    def shell_run(self, env):
        return lambda home: ([self.shell], {"XDG_DATA_HOME": os.path.join(home, "data"),
                                            "XDG_CACHE_HOME": os.path.join(home, "cache"), **env})


def startup_figures(desktop, portal, programs, runs):
    portal.scenario = LOAD_SCENARIO
    names = list(programs.variants)
    # One run each first, so that the profiles exist and are warm.
    for name in names:
        one_run(desktop, portal, *programs.variants[name](programs.home(name)))
    results = {name: [] for name in names}
    for run in range(runs):
        shift = run % len(names)
        for name in names[shift:] + names[:shift]:
            results[name].append(one_run(desktop, portal, *programs.variants[name](programs.home(name))))
        print(f"start-up run {run + 1}/{runs} done", file=sys.stderr)

    base = [statistics.median(sample[i] for sample in results["minimal gl"]) for i in range(3)]
    print(f"\nstart-up to the page's load event (warm profile), PSS 3 s after load, CPU time to load + 3 s;")
    print(f"medians of {runs} interleaved runs, ratios against the minimal program with GL:")
    print(f"  {'program':16} {'start-up':>9} {'ratio':>6} {'PSS':>9} {'ratio':>6} {'CPU':>9} {'ratio':>6}"
          f"   start-up per run (ms)")
    for name in names:
        medians = [statistics.median(sample[i] for sample in results[name]) for i in range(3)]
        per_run = " ".join(f"{sample[0]:.0f}" for sample in results[name])
        print(f"  {name:16} {medians[0]:6.0f} ms {medians[0] / base[0]:5.2f}x {medians[1]:5.0f} MiB "
              f"{medians[1] / base[1]:5.2f}x {medians[2]:6.0f} ms {medians[2] / base[2]:5.2f}x   {per_run}")
    # Ratios taken within each round as well: the steadier figure on a busy machine.
    print("  per-round start-up ratio against the minimal program in the same rendering mode (median):")
    for shell, minimal in (("shell gl", "minimal gl"), ("shell cpu", "minimal cpu"), ("shell cpu", "minimal gl")):
        ratios = [s[0] / m[0] for s, m in zip(results[shell], results[minimal])]
        print(f"    {shell} / {minimal}: {statistics.median(ratios):.2f}  "
              f"(runs: {' '.join(f'{r:.2f}' for r in ratios)})")


def ipc_figures(desktop, portal, programs, runs, thousand_runs, rendering):
    portal.scenario = IPC_SCENARIO % {"first": FIRST_CALLS, "runs": thousand_runs}
    portal.extra_headers = {"Cross-Origin-Opener-Policy": "same-origin",
                            "Cross-Origin-Embedder-Policy": "require-corp"}
    gl_free = rendering == "cpu"
    channels = {
        "shell bridge": programs.shell_run({"LARKSPIRE_RENDERING": rendering}),
        "script message handler": programs.minimal_run(GL_FREE_ENV if gl_free else {}, ["--reply-handler"]),
    }
    reports = {name: [] for name in channels}
    timeouts = {name: 0 for name in channels}
    try:
        for run in range(runs):
            for name in (list(channels) if run % 2 == 0 else list(reversed(channels))):
                portal.drain()
                process = start(desktop, *channels[name](programs.home("ipc " + name)))
                try:
                    reports[name].append(portal.next_report(timeout=180, where=lambda r: "channel" in r))
                except AssertionError:
                    print(f"IPC run {run + 1}: no report from the {name} within 180 s "
                          f"(process {'alive' if process.poll() is None else 'ended'})", file=sys.stderr)
                    timeouts[name] += 1
                finally:
                    stop(process)
            print(f"IPC run {run + 1}/{runs} done", file=sys.stderr)
    finally:
        portal.extra_headers = {}

    if any(timeouts.values()):
        print(f"\nIPC runs without a report (not counted): {timeouts}")
    shell_reports, handler_reports = reports["shell bridge"], reports["script message handler"]
    if not shell_reports or not handler_reports:
        return
    print(f"\nIPC round trip, sequential calls, {rendering} rendering, {runs} interleaved processes each "
          f"(cross-origin isolated: {shell_reports[0]['isolated']}); every call answered: "
          f"{all(r['answers'] == FIRST_CALLS + 1000 * thousand_runs for r in shell_reports + handler_reports)}")
    us = lambda ms: f"{ms * 1000:6.0f} us"  # noqa: E731
    print(f"  first {FIRST_CALLS} calls after load (median of the processes' medians; first call):")
    for name, rows in reports.items():
        print(f"    {name:24} median {us(statistics.median(r['first']['median_ms'] for r in rows))}"
              f"   first call {us(statistics.median(r['first_call_ms'] for r in rows))}")
    print("  1000-call runs in order after load: median of each run (shell / handler = ratio):")
    worst = 0.0
    for index in range(thousand_runs):
        cells = []
        for shell_report, handler_report in zip(shell_reports, handler_reports):
            s, h = shell_report["runs"][index]["median_ms"], handler_report["runs"][index]["median_ms"]
            worst = max(worst, s / h)
            cells.append(f"{s * 1000:.0f}/{h * 1000:.0f}={s / h:.2f}")
        print(f"    run {index + 1}: " + "  ".join(cells))
    print(f"  worst 1000-call median ratio: {worst:.2f}")
    p99 = lambda rows: statistics.median(run["p99_ms"] for r in rows for run in r["runs"])  # noqa: E731
    print(f"  p99 (median over runs): shell bridge {us(p99(shell_reports))}, "
          f"script message handler {us(p99(handler_reports))}")


SOAK_SCENARIO = """
window.addEventListener("load", async function () {
  var native = window.__LARKSPIRE_NATIVE__, ipc = window.__LARKSPIRE_IPC__;
  var done = 0, answered = 0, refused = 0;
  await report({ soak: 0, answered: 0, refused: 0 });
  while (done < %(calls)d) {
    for (var i = 0; i < %(chunk)d && done < %(calls)d; i++, done++) {
      try {
        if (done %% 10 === 9) {
          // A raw request for a command that no page is granted: the shell refuses it.
          await ipc.invoke("opener_open_url", { url: "https://example.invalid/" });
        } else if (done %% 2 === 0) {
          await native.setBadge(done %% 100);
        } else {
          await native.notificationPermission();
        }
        answered++;
      } catch (error) {
        refused++;
      }
    }
    await report({ soak: done, answered: answered, refused: refused });
  }
});
"""


def rss_pss_uss(pid):
    """RSS, PSS and USS (private pages only) of one process, in MiB. PSS moves
    when other processes map or unmap the same libraries; USS does not."""
    values = {"Private_Clean": 0, "Private_Dirty": 0}
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            name, _, rest = line.partition(":")
            if name in ("Rss", "Pss", "Private_Clean", "Private_Dirty"):
                values[name] = int(rest.split()[0]) / 1024
    return values["Rss"], values["Pss"], values["Private_Clean"] + values["Private_Dirty"]


class MemorySampler:
    """Samples the shell process's RSS, PSS and USS every `interval` seconds in a thread of
    its own; `take()` gives the lowest values since the last take (the floor between
    two reports, below the collector's sawtooth) and the current ones."""

    def __init__(self, pid, interval=0.2):
        self.pid, self.interval = pid, interval
        self.lock = threading.Lock()
        self.low = None
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def sample(self):
        try:
            current = rss_pss_uss(self.pid)
        except (OSError, KeyError):
            return None
        with self.lock:
            self.low = current if self.low is None else tuple(map(min, self.low, current))
        return current

    def run(self):
        while not self.stopped.wait(self.interval):
            self.sample()

    def take(self):
        current = self.sample()
        with self.lock:
            low, self.low = self.low, None
        return current, low

    def stop(self):
        self.stopped.set()
        self.thread.join()


def soak_figures(desktop, portal, programs, calls, rendering):
    """From the portal page: setBadge and notificationPermission alternating, every
    tenth call a raw request that the shell refuses. The shell process's RSS, PSS
    and USS are sampled as the calls go; the floor (the lowest value between two
    reports) is what a leak raises and a collector's sawtooth does not."""
    chunk = max(1000, calls // 20)
    portal.scenario = SOAK_SCENARIO % {"calls": calls, "chunk": chunk}
    portal.drain()
    argv, env = programs.shell_run({"LARKSPIRE_RENDERING": rendering})(programs.home("soak"))
    process = start(desktop, argv, env)
    samples = []
    started = time.monotonic()
    try:
        portal.next_report(timeout=60, where=lambda r: r.get("soak") == 0)
        time.sleep(3)  # the first frames painted, the portal page settled
        sampler = MemorySampler(process.pid)
        try:
            now, _ = sampler.take()
            samples.append((0, 0, 0, now, now, 0.0))
            while True:
                report = portal.next_report(timeout=600, where=lambda r: r.get("soak", 0) > 0)
                now, low = sampler.take()
                samples.append((report["soak"], report["answered"], report["refused"], now, low,
                                time.monotonic() - started))
                if report["soak"] >= calls:
                    break
        finally:
            sampler.stop()
    finally:
        stop(process)
    print(f"\nIPC soak, {calls} sequential calls from the portal page ({rendering} rendering): setBadge and "
          f"notificationPermission alternating, every tenth a raw request the shell refuses; the shell process, "
          f"MiB (floor: the lowest value since the previous line):")
    print("   calls   answered  refused     RSS     PSS     USS   floor RSS  floor PSS  floor USS   elapsed")
    for done, answered, refused, now, low, elapsed in samples:
        print(f"  {done:6d}   {answered:8d} {refused:8d}  {now[0]:6.1f}  {now[1]:6.1f}  {now[2]:6.1f}"
              f"     {low[0]:6.1f}     {low[1]:6.1f}     {low[2]:6.1f}   {elapsed:6.0f} s")
    expected = (calls - calls // 10, calls // 10)
    last = samples[-1]
    print(f"  every call settled as expected (answered, refused = {expected}): {last[1:3] == expected}")
    halfway = min(samples[1:], key=lambda sample: abs(sample[0] - calls / 2))
    for index, name in enumerate(("RSS", "PSS", "USS")):
        rise = last[4][index] - halfway[4][index]
        print(f"  {name} floor from {halfway[0]} to {last[0]} calls: {halfway[4][index]:.1f} -> {last[4][index]:.1f} MiB "
              f"({rise:+.1f} MiB; flat means at most +5 MiB)")
    print(f"  from 0 to {last[0]} calls: RSS {samples[0][3][0]:.1f} -> {last[3][0]:.1f} MiB, "
          f"PSS {samples[0][3][1]:.1f} -> {last[3][1]:.1f} MiB, USS {samples[0][3][2]:.1f} -> {last[3][2]:.1f} MiB")


def x11_screenshot(display_name, path):
    """The whole screen of an X display as a PNG, through Xlib (no image tools needed)."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XGetImage.restype = ctypes.c_void_p
    xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                               ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    xlib.XGetPixel.restype = ctypes.c_ulong
    xlib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class XImage(ctypes.Structure):  # the leading fields of Xlib's XImage
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]

    display = xlib.XOpenDisplay(display_name.encode())
    root = xlib.XDefaultRootWindow(display)
    width, height = 1600, 1000
    image_pointer = xlib.XGetImage(display, root, 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
    image = XImage.from_address(image_pointer)
    raw = ctypes.string_at(image.data, image.bytes_per_line * height)
    rows = bytearray()
    for y in range(height):
        line = raw[y * image.bytes_per_line: y * image.bytes_per_line + width * 4]
        rows.append(0)
        pixels = bytearray(width * 3)
        pixels[0::3], pixels[1::3], pixels[2::3] = line[2::4], line[1::4], line[0::4]  # BGRX to RGB
        rows += pixels
    xlib.XCloseDisplay(display)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def screenshots(desktop, portal, programs, directory):
    """The connection page (waiting for a portal that does not answer, and its
    error state) and a portal page with transforms, an animation and a video
    poster, in both rendering modes."""
    os.makedirs(directory, exist_ok=True)
    portal.routes["/_bench/poster.svg"] = lambda h: (
        h.send_response(200), h.send_header("Content-Type", "image/svg+xml"),
        h.send_header("Content-Length", str(len(POSTER_SVG.encode()))), h.end_headers(),
        h.wfile.write(POSTER_SVG.encode()))
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)  # accepts connections, never answers: the page keeps probing
    try:
        for mode in ("gl", "cpu"):
            home = programs.home("screenshots " + mode)
            env = {"XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
                   "LARKSPIRE_RENDERING": mode}
            shots = {
                "connection-probing": {"LARKSPIRE_PORTAL_URL": f"http://127.0.0.1:{silent.getsockname()[1]}/"},
                "connection-error": {"LARKSPIRE_PORTAL_URL": f"http://127.0.0.1:{closed_port()}/"},
            }
            for shot, extra in shots.items():
                process = start(desktop, [programs.shell], {**env, **extra})
                try:
                    time.sleep(6)  # software GL paints its first frames slowly
                    x11_screenshot(desktop.env["DISPLAY"], os.path.join(directory, f"{shot}-{mode}.png"))
                finally:
                    stop(process)
            portal.scenario = RENDER_SCENARIO
            portal.drain()
            process = start(desktop, [programs.shell], env)
            try:
                portal.next_report(timeout=60)
                x11_screenshot(desktop.env["DISPLAY"], os.path.join(directory, f"portal-{mode}.png"))
            finally:
                stop(process)
    finally:
        silent.close()
    print(f"\nscreenshots in {directory}")


def tree_rss_pss(root_pid):
    """RSS and PSS (MiB) over the process tree."""
    rss_kib = pss_kib = 0
    for pid in process_tree(root_pid):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Rss:"):
                        rss_kib += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss_kib += int(line.split()[1])
        except OSError:
            continue
    return rss_kib / 1024, pss_kib / 1024


def cpu_over(root_pid, seconds):
    _, before = pss_and_cpu(root_pid)
    time.sleep(seconds)
    _, after = pss_and_cpu(root_pid)
    return after - before


def background_figures(desktop, portal, programs, settle, idle, hidden_minutes):
    """Idle CPU of the minimal program and of the shell visible but unfocused, then of
    the shell closed to the tray (a watcher with a host on the bus), and its memory
    after some minutes hidden. Both in CPU rendering, the mode the shell takes here."""
    portal.scenario = LOAD_SCENARIO
    desktop.start_tray_watcher(host=True)
    other = subprocess.Popen(["xmessage", "-geometry", "+0+0", "another window"], env=desktop.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    figures = {}
    try:
        for name in ("minimal cpu", "shell cpu"):
            argv, env = programs.variants[name](programs.home(name + "-idle"))
            portal.drain()
            process = start(desktop, argv, env)
            try:
                portal.next_report(timeout=60)
                time.sleep(settle)
                other_window = desktop.xdotool("search", "--name", "^xmessage$").split()
                if other_window:
                    desktop.xdotool("windowactivate", "--sync", other_window[0])
                figures[name + ", visible, unfocused"] = cpu_over(process.pid, idle)
                if name == "shell cpu":
                    window = desktop.find_window()
                    subprocess.run(["wmctrl", "-i", "-c", window], env=desktop.env, timeout=10)
                    # As for the visible figure: what hiding sets off (the engine frees memory, collects
                    # garbage) settles before the idle figure.
                    time.sleep(settle)
                    figures["shell cpu, hidden"] = cpu_over(process.pid, idle)
                    if hidden_minutes:
                        time.sleep(max(0, hidden_minutes * 60 - idle - settle))
                        rss, pss = tree_rss_pss(process.pid)
                        print(f"shell hidden for {hidden_minutes} min: RSS {rss:.0f} MiB, PSS {pss:.0f} MiB "
                              "(all its processes)")
            finally:
                stop(process)
    finally:
        stop_process(other)
        desktop.stop_tray_watcher()
    print(f"Idle CPU over {idle} s, {settle} s after the load event:")
    base = figures.get("minimal cpu, visible, unfocused") or 1e-9
    for name, seconds in figures.items():
        print(f"  {name:32} {seconds * 1000:7.0f} ms  {seconds / base:5.2f}x the minimal program")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=6, help="interleaved start-up rounds")
    parser.add_argument("--ipc-runs", type=int, default=3, help="processes per IPC channel")
    parser.add_argument("--ipc-thousands", type=int, default=5, help="1000-call runs per process")
    parser.add_argument("--ipc-rendering", choices=("gl", "cpu"), default="cpu")
    parser.add_argument("--no-chromium", action="store_true")
    parser.add_argument("--skip-startup", action="store_true")
    parser.add_argument("--skip-ipc", action="store_true")
    parser.add_argument("--soak", type=int, default=0, metavar="CALLS",
                        help="also a soak of this many IPC calls (200000 tells a leak from a slow collector)")
    parser.add_argument("--screenshots", metavar="DIR")
    parser.add_argument("--background-idle", type=int, default=0, metavar="SECONDS",
                        help="idle CPU over this many seconds: visible unfocused, and closed to the tray")
    parser.add_argument("--settle", type=int, default=30, metavar="SECONDS",
                        help="wait after the load event before idle figures")
    parser.add_argument("--hidden-minutes", type=int, default=0,
                        help="with --background-idle: memory after this many minutes hidden")
    args = parser.parse_args()
    use_build_origin(args.build_dir)

    desktop = Desktop().start()
    portal = TestPortal(ORIGIN_HOST, ORIGIN_PORT)
    portal.start()
    work = tempfile.mkdtemp(prefix="larkspire-bench-")
    try:
        programs = Programs(args.build_dir, work, not args.no_chromium)
        if args.screenshots:
            screenshots(desktop, portal, programs, args.screenshots)
        if not args.skip_startup:
            startup_figures(desktop, portal, programs, args.runs)
        if not args.skip_ipc:
            ipc_figures(desktop, portal, programs, args.ipc_runs, args.ipc_thousands, args.ipc_rendering)
        if args.soak:
            soak_figures(desktop, portal, programs, args.soak, args.ipc_rendering)
        if args.background_idle:
            background_figures(desktop, portal, programs, args.settle, args.background_idle, args.hidden_minutes)
    finally:
        portal.stop()
        desktop.stop()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
