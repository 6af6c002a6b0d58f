#!/usr/bin/env python3
"""Start-up, memory, CPU and IPC figures of the shell against a minimal GTK 3 +
WebKit2GTK program (the bare program of the shell's toolkit) (and a browser's app mode when one is installed), measured in
one run on a throwaway desktop (Xvfb, openbox, private session bus) with the
same local page.

The programs run interleaved, one run of each in turn (the order rotating from
round to round), so that the machine's drift hits them alike; the figures are
medians over the rounds and ratios against the minimal program with GL.

Usage: bench/shell/run.py BUILD_DIR [--runs N] [--ipc-runs N] [--ipc-thousands N]
                                    [--ipc-rendering gl|cpu] [--no-chromium] [--skip-startup]
                                    [--skip-ipc] [--soak CALLS] [--screenshots DIR]
                                    [--tall] [--shell-env NAME=VALUE ...]
BUILD_DIR must be a build whose portal origin is a loopback http address
(tools/test.sh makes one in build/test); the test portal listens there.

Programs:
  minimal gl / minimal cpu   bench/shell/minimal_webview.c with WebKit compositing, or
                             with GTK without GL, WebKit without compositing and CPU
                             painting and classic scrollbars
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
import select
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

GL_FREE_ENV = {"GDK_GL": "disable", "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
               "WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1", "GTK_OVERLAY_SCROLLING": "0"}

LOAD_SCENARIO = 'window.addEventListener("load", function () { report({ event: "load" }); });'

# A page taller than the window, as every real portal page is: a 3,000 px spacer
# below the content, so the view scrolls.
TALL_PAGE = """
document.addEventListener("DOMContentLoaded", function () {
  if (location.search.indexOf("one-screen") >= 0) return;
  var spacer = document.createElement("div");
  spacer.style.height = "3000px";
  document.body.appendChild(spacer);
});
"""

# Whole-page visits inside the portal after the first load, as a portal without
# in-page routing makes them; the last page's load event counts.
VISITS_SCENARIO = """
window.addEventListener("load", function () {
  var visit = Number(new URLSearchParams(location.search).get("visit") || 0);
  if (visit < %(visits)d) {
    setTimeout(function () { location.assign("/page?visit=" + (visit + 1)); }, 200);
  } else {
    report({ event: "load" });
  }
});
"""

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


class XDamageNotifyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong), ("damage", ctypes.c_ulong),
                ("level", ctypes.c_int), ("more", ctypes.c_int), ("timestamp", ctypes.c_ulong),
                ("ax", ctypes.c_short), ("ay", ctypes.c_short), ("aw", ctypes.c_ushort), ("ah", ctypes.c_ushort),
                ("gx", ctypes.c_short), ("gy", ctypes.c_short), ("gw", ctypes.c_ushort), ("gh", ctypes.c_ushort)]

class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("damage", XDamageNotifyEvent), ("pad", ctypes.c_long * 24)]

class ScreenDamage:
    """Counts the rectangles drawn on an X screen (the Damage extension, raw
    rectangles on the root window and everything in it) and their pixels."""
    def __init__(self, display_name):
        self.xlib = x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xd = d = ctypes.CDLL(ctypes.util.find_library("Xdamage"))
        x.XOpenDisplay.restype = ctypes.c_void_p; x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong; x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        d.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        d.XDamageCreate.restype = ctypes.c_ulong; d.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.display = x.XOpenDisplay(display_name.encode())
        base, error = ctypes.c_int(), ctypes.c_int()
        if not self.display or not d.XDamageQueryExtension(self.display, ctypes.byref(base), ctypes.byref(error)):
            raise RuntimeError("no X Damage extension")
        self.notify = base.value  # XDamageNotify = event base + 0
        d.XDamageCreate(self.display, x.XDefaultRootWindow(self.display), 0)  # XDamageReportRawRectangles
        self.lock = threading.Lock()
        self.rects = self.pixels = 0
        self.frames = 0  # bursts: rectangles that arrive within 4 ms of each other count once
        self.last = 0.0
        self.running = True
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        fd = self.xlib.XConnectionNumber(self.display)
        event = XEvent()
        while self.running:
            select.select([fd], [], [], 0.1)
            while self.xlib.XPending(self.display):
                self.xlib.XNextEvent(self.display, ctypes.byref(event))
                if event.type == self.notify:
                    now = time.monotonic()
                    with self.lock:
                        self.rects += 1
                        self.pixels += event.damage.aw * event.damage.ah
                        if now - self.last > 0.004:
                            self.frames += 1
                        self.last = now

    def counts(self):
        with self.lock:
            return self.frames, self.rects, self.pixels

    def close(self):
        self.running = False
        self.thread.join()
        self.xlib.XCloseDisplay(self.display)


def start(desktop, argv, env_overrides):
    env = dict(desktop.env)
    env.update(env_overrides)
    return subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL, start_new_session=True)


def stop(process):
    stop_shell_process(process)


def process_kind(pid, root_pid):
    """What a process of a program's tree does: the program itself, or the engine's
    web, network or GPU process, or a browser's renderer, GPU, utility or zygote."""
    if pid == root_pid:
        return "main"
    try:
        with open(f"/proc/{pid}/comm") as comm:
            name = comm.read().strip()
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            arguments = cmdline.read().split(b"\0")
    except OSError:
        return "gone"
    # A browser may rewrite its command line into one string: look for the flag anywhere.
    joined = b" ".join(arguments)
    if b"--type=" in joined:
        return joined.split(b"--type=", 1)[1].split(b" ", 1)[0].decode(errors="replace").replace("-process", "")
    return {"WebKitWebProces": "web", "WebKitNetworkPr": "network", "WebKitGPUProces": "gpu"}.get(name, name)


def stat_ticks(path):
    """utime + stime of one /proc stat file (a process's or a thread's), and its name."""
    with open(path) as stat:
        text = stat.read()
    fields = text.rsplit(")", 1)[1].split()
    return text[text.index("(") + 1:text.rindex(")")], int(fields[11]) + int(fields[12])


def tree_ticks(root_pid, with_threads=False):
    """{pid: (kind, ticks of its own, {thread name: ticks})} over the live process tree."""
    found = {}
    for pid in process_tree(root_pid):
        try:
            _, ticks = stat_ticks(f"/proc/{pid}/stat")
            threads = {}
            if with_threads:
                for tid in os.listdir(f"/proc/{pid}/task"):
                    try:
                        name, thread_ticks = stat_ticks(f"/proc/{pid}/task/{tid}/stat")
                    except OSError:
                        continue
                    # Pool threads share a name: their time adds up.
                    threads[name] = threads.get(name, 0) + thread_ticks
            found[pid] = (process_kind(pid, root_pid), ticks, threads)
        except OSError:
            continue
    return found


def ticks_between(before, after):
    """CPU seconds per process kind, and per kind/thread name, between two tree_ticks()."""
    kinds, threads = {}, {}
    for pid, (kind, ticks, thread_ticks) in after.items():
        old_kind, old_ticks, old_threads = before.get(pid, (kind, 0, {}))
        kinds[kind] = kinds.get(kind, 0) + (ticks - old_ticks) / CLOCK_TICKS
        for name, value in thread_ticks.items():
            key = f"{kind}/{name}"
            threads[key] = threads.get(key, 0) + (value - old_threads.get(name, 0)) / CLOCK_TICKS
    return kinds, threads


def pss_by_kind(root_pid):
    """PSS (MiB) per process kind over the process tree."""
    kinds = {}
    for pid in process_tree(root_pid):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                pss = sum(int(line.split()[1]) for line in rollup if line.startswith("Pss:")) / 1024
        except OSError:
            continue
        kind = process_kind(pid, root_pid)
        kinds[kind] = kinds.get(kind, 0) + pss
    return kinds


def own_ticks(pid):
    try:
        return stat_ticks(f"/proc/{pid}/stat")[1] / CLOCK_TICKS
    except OSError:
        return 0.0


class Run:
    """One start of a program: start-up to load (ms), PSS 3 s after load (MiB), CPU
    (s) from the start to load + settle, per process kind after load, of the X server
    after load, and over the idle period that follows."""

    def __init__(self, load_ms, pss, pss_kinds, cpu, after_load, threads, x_server, idle, x_total=0.0,
                 damage=(0, 0, 0), from_start=None):
        self.load_ms, self.pss, self.pss_kinds, self.cpu = load_ms, pss, pss_kinds, cpu
        self.after_load, self.threads, self.x_server, self.idle = after_load, threads, x_server, idle
        # The X server's CPU from the program's start to load + settle, and what was
        # drawn on the screen after the load event: (frames, rectangles, pixels).
        self.x_total, self.damage, self.from_start = x_total, damage, from_start or {}


def one_run(desktop, portal, argv, env_overrides, settle=3, idle=0, with_threads=False, screen=None):
    portal.drain()
    x_server = desktop.processes[0].pid  # Xvfb, started first
    x_at_start = own_ticks(x_server)
    started = time.monotonic()
    process = start(desktop, argv, env_overrides)
    try:
        portal.next_report(timeout=60)
        load_ms = (time.monotonic() - started) * 1000
        at_load, x_at_load = tree_ticks(process.pid, with_threads), own_ticks(x_server)
        damage_at_load = screen.counts() if screen else (0, 0, 0)
        time.sleep(min(3, settle))
        memory, _ = pss_and_cpu(process.pid)
        memory_kinds = pss_by_kind(process.pid)
        time.sleep(max(0, settle - 3))
        _, cpu = pss_and_cpu(process.pid)
        at_end = tree_ticks(process.pid, with_threads)
        after_load, threads = ticks_between(at_load, at_end)
        from_start, _ = ticks_between({}, at_end)
        x_now = own_ticks(x_server)
        x_after_load, x_total = x_now - x_at_load, x_now - x_at_start
        damage = tuple(b - a for a, b in zip(damage_at_load, screen.counts())) if screen else (0, 0, 0)
        idle_cpu = cpu_over(process.pid, idle) if idle else None
    finally:
        stop(process)
    return Run(load_ms, memory, memory_kinds, cpu, after_load, threads, x_after_load, idle_cpu, x_total, damage,
               from_start)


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
            browser = lambda extra: lambda home: (  # noqa: E731
                [chromium, "--app=" + PAGE, "--user-data-dir=" + os.path.join(home, "profile"),
                 "--no-first-run", "--no-default-browser-check", "--password-store=basic",
                 "--window-size=1280,800", *extra] + (["--no-sandbox"] if os.geteuid() == 0 else []), {})
            self.variants["chromium --app"] = browser([])
            # The browser at its leanest: no GPU process, no background services.
            self.variants["chromium lean"] = browser(["--disable-gpu", "--disable-background-networking",
                                                      "--disable-component-update", "--disable-sync"])

    def home(self, name):
        return os.path.join(self.work, name.replace(" ", "-").replace("--", ""))

    def minimal_run(self, env, extra=()):
        return lambda home: ([self.minimal, PAGE, os.path.join(home, "profile"), *extra],
                             {"XDG_CACHE_HOME": os.path.join(home, "cache"), **env})

    def add_one_screen_shell(self):
        """The shell in CPU rendering on the same page cut to one screen (the
        yardstick for what a page taller than the window costs)."""
        self.variants["shell cpu 1scr"] = self.shell_run({"LARKSPIRE_RENDERING": "cpu",
                                                          "LARKSPIRE_PORTAL_URL": PAGE + "?one-screen"})

    def add_shell_with_env(self, env):
        """The shell in CPU rendering with more environment, for trying a setting in one run."""
        self.variants["shell cpu+env"] = self.shell_run({"LARKSPIRE_RENDERING": "cpu", **env})

    def add_other_shell(self, binary):
        """Another build of the shell (an earlier commit, say) in CPU rendering, for a
        before/after figure from one interleaved run."""
        # The benchmark's page, whatever portal origin that build has.
        self.variants["other shell cpu"] = self.shell_run({"LARKSPIRE_RENDERING": "cpu",
                                                           "LARKSPIRE_PORTAL_URL": PAGE}, binary)

    def shell_run(self, env, binary=None):
        return lambda home: ([binary or self.shell], {"XDG_DATA_HOME": os.path.join(home, "data"),
                                            "XDG_CACHE_HOME": os.path.join(home, "cache"), **env})


def startup_figures(desktop, portal, programs, runs, settle, idle, with_threads, visits, tall=False):
    portal.scenario = (TALL_PAGE if tall else "") + (VISITS_SCENARIO % {"visits": visits} if visits else LOAD_SCENARIO)
    print("page: " + ("taller than the window (a 3,000 px spacer below the content)" if tall else "one screen"))
    names = list(programs.variants)
    # One run each first, so that the profiles exist and are warm.
    for name in names:
        one_run(desktop, portal, *programs.variants[name](programs.home(name)))
    results = {name: [] for name in names}
    try:
        screen = ScreenDamage(desktop.env["DISPLAY"])
    except (OSError, RuntimeError) as error:
        print(f"no frame counts: {error}", file=sys.stderr)
        screen = None
    try:
        for run in range(runs):
            shift = run % len(names)
            for name in names[shift:] + names[:shift]:
                results[name].append(one_run(desktop, portal, *programs.variants[name](programs.home(name)),
                                             settle=settle, idle=idle, with_threads=with_threads, screen=screen))
            print(f"start-up run {run + 1}/{runs} done", file=sys.stderr)
    finally:
        if screen:
            screen.close()

    median = lambda name, figure: statistics.median(figure(r) for r in results[name])  # noqa: E731
    figures = [("start-up", lambda r: r.load_ms, "{:6.0f} ms"), ("PSS", lambda r: r.pss, "{:5.0f} MiB"),
               (f"CPU to load+{settle}s", lambda r: r.cpu, "{:7.2f} s"),
               ("X server", lambda r: r.x_total, "{:7.2f} s")]
    if idle:
        figures.append((f"idle CPU {idle}s", lambda r: r.idle, "{:7.2f} s"))
    if visits:
        print(f"\n(the first portal page goes on to {visits} more pages of the portal, 200 ms after each load event; "
              "the last one's load event counts)")
    print(f"\nstart-up to the page's load event (warm profile), PSS 3 s after load, CPU time of all the program's "
          f"processes from its start to load + {settle} s" + (f", then over the {idle} s after that" if idle else "")
          + f";\nmedians of {runs} interleaved runs, ratios against the minimal program with GL:")
    print(f"  {'program':16}" + "".join(f" {title:>16} ratio" for title, _, _ in figures) + "   start-up per run (ms)")
    for name in names:
        cells = ""
        for _, figure, form in figures:
            value, base = median(name, figure), median("minimal gl", figure)
            cells += f" {form.format(value):>16} {value / base if base else 0:4.2f}x"
        print(f"  {name:16}{cells}   {' '.join(f'{r.load_ms:.0f}' for r in results[name])}")

    # Ratios taken within each round as well: the steadier figure on a busy machine.
    print("  per-round ratios (median, then each round):")
    pairs = [("shell gl", "minimal gl"), ("shell cpu", "minimal cpu"), ("shell cpu", "minimal gl"),
             ("shell cpu", "chromium --app"), ("shell cpu", "chromium lean"), ("shell cpu", "shell cpu 1scr"),
             ("shell cpu+env", "shell cpu"), ("shell cpu+env", "chromium lean"), ("shell cpu+env", "shell cpu 1scr"),
             ("other shell cpu", "chromium lean"), ("other shell cpu", "shell cpu 1scr"), ("shell cpu", "other shell cpu")]
    for title, figure in [(title, figure) for title, figure, _ in figures if title != "PSS"] + [("PSS", lambda r: r.pss)]:
        for shell, other in pairs:
            if shell not in results or other not in results:
                continue
            ratios = [figure(s) / figure(o) if figure(o) else 0 for s, o in zip(results[shell], results[other])]
            print(f"    {title:18} {shell} / {other}: {statistics.median(ratios):.2f}  "
                  f"(runs: {' '.join(f'{r:.2f}' for r in ratios)})")

    print(f"\nCPU time from the load event to load + {settle} s per process (median of {runs} runs), "
          "and the X server's over the same time:")
    for name in names:
        kinds = sorted({kind for r in results[name] for kind in r.after_load})
        cells = "  ".join(f"{kind} {statistics.median(r.after_load.get(kind, 0) for r in results[name]):.2f} s"
                          for kind in kinds)
        print(f"  {name:16} {cells}  |  X server {median(name, lambda r: r.x_server):.2f} s")
    if any(r.damage[1] for rs in results.values() for r in rs):
        print(f"\nDrawn on the screen from the load event to load + {settle} s (X Damage on the root window; "
              "a frame is a burst of rectangles less than 4 ms apart), medians of {runs} runs:".format(runs=runs))
        for name in names:
            frames = statistics.median(r.damage[0] for r in results[name])
            rects = statistics.median(r.damage[1] for r in results[name])
            pixels = statistics.median(r.damage[2] for r in results[name])
            print(f"  {name:16} {frames:6.0f} frames  {rects:6.0f} rectangles  {pixels / 1e6:8.1f} Mpixel"
                  f"  ({pixels / (frames or 1) / 1e3:6.0f} kpixel a frame)")
    print(f"CPU time from the start to load + {settle} s per process (median of {runs} runs; live processes):")
    for name in names:
        kinds = sorted({kind for r in results[name] for kind in r.from_start})
        print(f"  {name:16} " + "  ".join(
            f"{kind} {statistics.median(r.from_start.get(kind, 0) for r in results[name]):.2f} s" for kind in kinds))
    print(f"PSS 3 s after load per process (median of {runs} runs):")
    for name in names:
        kinds = sorted({kind for r in results[name] for kind in r.pss_kinds})
        print(f"  {name:16} " + "  ".join(
            f"{kind} {statistics.median(r.pss_kinds.get(kind, 0) for r in results[name]):.1f} MiB" for kind in kinds))
    if with_threads:
        print(f"\nbusiest threads from the load event to load + {settle} s (mean of {runs} runs; "
              "threads of one name added up):")
        for name in names:
            totals = {}
            for r in results[name]:
                for thread, seconds in r.threads.items():
                    totals[thread] = totals.get(thread, 0) + seconds / runs
            top = sorted(totals.items(), key=lambda item: -item[1])[:8]
            print(f"  {name:16} " + ", ".join(f"{thread} {seconds * 1000:.0f} ms" for thread, seconds in top))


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
                time.sleep(3)  # a cold start on software GL shows its frame seconds after the page painted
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


def program_window(desktop, pid):
    """The X window of a program's process (GTK sets _NET_WM_PID), or None."""
    found = desktop.xdotool("search", "--onlyvisible", "--pid", str(pid)).split()
    return found[0] if found else None


def background_figures(desktop, portal, programs, settle, idle, hidden_minutes):
    """Idle CPU of the minimal program and of the shell visible but unfocused, then
    minimised, then (the shell) closed to the tray (a watcher with a host on the
    bus), and its memory after some minutes hidden. Both in CPU rendering, the mode
    the shell takes here. Each figure comes `settle` seconds after the change, so
    that what the change sets off (the engine frees memory, collects garbage) is
    over."""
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
                # Unfocused before the settling time: what the focus change sets off is not idle time.
                other_window = desktop.xdotool("search", "--name", "^xmessage$").split()
                if other_window:
                    desktop.xdotool("windowactivate", "--sync", other_window[0])
                time.sleep(settle)
                figures[name + ", visible, unfocused"] = cpu_over(process.pid, idle)
                window = program_window(desktop, process.pid)
                desktop.xdotool("windowminimize", "--sync", window)
                time.sleep(settle)
                figures[name + ", minimised"] = cpu_over(process.pid, idle)
                if name == "shell cpu":
                    desktop.xdotool("windowmap", "--sync", window)
                    desktop.xdotool("windowactivate", "--sync", window)
                    subprocess.run(["wmctrl", "-i", "-c", window], env=desktop.env, timeout=10)
                    time.sleep(settle)
                    figures["shell cpu, closed to the tray"] = cpu_over(process.pid, idle)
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
    print(f"Idle CPU over {idle} s, {settle} s after the load event (or after minimising, or closing):")
    for name, seconds in figures.items():
        minimal = figures.get("minimal cpu, minimised" if "minimised" in name else "minimal cpu, visible, unfocused")
        print(f"  {name:34} {seconds * 1000:7.0f} ms  {seconds / (minimal or 1e-9):5.2f}x the minimal program "
              f"{'minimised' if 'minimised' in name else 'visible'}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=6, help="interleaved start-up rounds")
    parser.add_argument("--ipc-runs", type=int, default=3, help="processes per IPC channel")
    parser.add_argument("--ipc-thousands", type=int, default=5, help="1000-call runs per process")
    parser.add_argument("--ipc-rendering", choices=("gl", "cpu"), default="cpu")
    parser.add_argument("--no-chromium", action="store_true")
    parser.add_argument("--other-shell", metavar="BINARY",
                        help="also this build of the shell, in CPU rendering (\"other shell cpu\")")
    parser.add_argument("--programs", metavar="NAME,...", help="start-up table: only these programs")
    parser.add_argument("--skip-startup", action="store_true")
    parser.add_argument("--skip-ipc", action="store_true")
    parser.add_argument("--soak", type=int, default=0, metavar="CALLS",
                        help="also a soak of this many IPC calls (200000 tells a leak from a slow collector)")
    parser.add_argument("--screenshots", metavar="DIR")
    parser.add_argument("--background-idle", type=int, default=0, metavar="SECONDS",
                        help="idle CPU over this many seconds: visible unfocused, and closed to the tray")
    parser.add_argument("--settle", type=int, default=30, metavar="SECONDS",
                        help="wait after the load event before idle figures")
    parser.add_argument("--load-settle", type=int, default=3, metavar="SECONDS",
                        help="start-up table: CPU from the start to this many seconds after the load event")
    parser.add_argument("--idle", type=int, default=0, metavar="SECONDS",
                        help="start-up table: also CPU over this many seconds after the load settle time")
    parser.add_argument("--visits", type=int, default=0, metavar="N",
                        help="start-up table: the portal page goes on to N more pages before the load that counts")
    parser.add_argument("--threads", action="store_true",
                        help="start-up table: also the busiest threads after the load event")
    parser.add_argument("--tall", action="store_true",
                        help="start-up table: a page taller than the window (it scrolls)")
    parser.add_argument("--shell-env", action="append", default=[], metavar="NAME=VALUE",
                        help="start-up table: also 'shell cpu+env', the shell in CPU rendering with this environment")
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
        if args.other_shell:
            programs.add_other_shell(os.path.abspath(args.other_shell))
        if args.tall:
            programs.add_one_screen_shell()
        if args.shell_env:
            programs.add_shell_with_env(dict(item.split("=", 1) for item in args.shell_env))
        if args.programs:
            chosen = [name.strip() for name in args.programs.split(",")]
            unknown = [name for name in chosen if name not in programs.variants]
            if unknown or "minimal gl" not in chosen:
                sys.exit(f"--programs: {unknown or 'minimal gl'}: choose among {', '.join(programs.variants)} "
                         "(the minimal program with GL included, the yardstick)")
            programs.variants = {name: programs.variants[name] for name in chosen}
        if args.screenshots:
            screenshots(desktop, portal, programs, args.screenshots)
        if not args.skip_startup:
            startup_figures(desktop, portal, programs, args.runs, args.load_settle, args.idle, args.threads,
                            args.visits, args.tall)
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
