"""A throwaway desktop for end-to-end tests of the shell: its own Xvfb display,
openbox, a private session bus with a mock notification daemon, a mock file
manager and a launcher signal recorder, a recording xdg-open, a local test
portal, and fresh XDG_DATA_HOME / XDG_CACHE_HOME / XDG_STATE_HOME and download
folder. Every process started here is stopped here."""

import http.server
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import urllib.parse

SHELL_BINARY = os.environ.get("LARKSPIRE_SHELL_BINARY", "")
PORTAL_ORIGIN = os.environ.get("LARKSPIRE_TEST_PORTAL_ORIGIN", "http://127.0.0.1:47811")
WINDOW_TITLE = "Ларкспайр (0.1.10)"
APP_ID = "ru.larkspire.larkspire.portal"
PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "portal")


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


def portal_page(request, status=200, headers=(), body=None):
    """Answers with the test portal's page (or `body`)."""
    if body is None:
        with open(os.path.join(PAGES, "index.html"), "rb") as page:
            body = page.read()
    request.send_response(status)
    for name, value in headers:
        request.send_header(name, value)
    request.send_header("Content-Type", "text/html; charset=utf-8")
    request.send_header("Content-Length", str(len(body)))
    request.end_headers()
    request.wfile.write(body)


class TestPortal:
    """A local portal: serves tests/e2e/portal/, a scenario script chosen by the
    test, and records what pages report and which paths were requested."""

    def __init__(self, host, port, tls_context=None):
        self.host, self.port = host, port
        # With an ssl.SSLContext the portal speaks https; replacing tls_context between
        # connections changes the certificate it shows.
        self.tls_context = tls_context
        self.origin = f"{'https' if tls_context else 'http'}://{host}:{port}"
        self.reports = queue.Queue()
        self.requests = []
        # Paths a test serves itself: path -> function(handler) that answers the request.
        self.routes = {}
        # The request headers of every GET, as (path, headers).
        self.request_headers = []
        self.scenario = ""
        self.extra_headers = {}
        # The document every page path serves (under tests/e2e/portal/).
        self.page = "/index.html"
        self.server = None

    def start(self):
        portal = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=PAGES, **kwargs)

            def end_headers(self):
                self.send_header("Cache-Control", "no-store")
                for name, value in portal.extra_headers.items():
                    self.send_header(name, value)
                super().end_headers()

            def do_GET(self):
                portal.requests.append(self.path)
                portal.request_headers.append((self.path, dict(self.headers)))
                path = urllib.parse.urlsplit(self.path).path
                route = portal.routes.get(path)
                if route is not None:
                    route(self)
                    return
                if path == "/scenario.js":
                    body = portal.scenario.encode()
                    self.send_response(200)
                    self.send_header("Content-Type", "text/javascript")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                if not os.path.splitext(path)[1]:
                    # Every page path serves the portal page.
                    self.path = portal.page
                super().do_GET()

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                # A request through the server as a proxy names the whole URL.
                if urllib.parse.urlsplit(self.path).path == "/report":
                    portal.reports.put(json.loads(body))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        server_class = http.server.ThreadingHTTPServer
        if self.tls_context is not None:
            class TlsServer(http.server.ThreadingHTTPServer):
                def get_request(self):
                    connection, address = self.socket.accept()
                    # The handshake runs in the request's own thread, with the current certificate.
                    return portal.tls_context.wrap_socket(connection, server_side=True,
                                                          do_handshake_on_connect=False), address
            server_class = TlsServer
        self.server = server_class((self.host, self.port), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None

    def next_report(self, timeout=15.0, where=None):
        """The next report, or the next one for which where(report) holds."""
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError("timed out waiting for a report from the page")
            try:
                report = self.reports.get(timeout=remaining)
            except queue.Empty:
                raise AssertionError("timed out waiting for a report from the page") from None
            if where is None or where(report):
                return report

    def drain(self):
        self.drain_list()

    def drain_list(self):
        """Takes every report received so far."""
        taken = []
        while not self.reports.empty():
            taken.append(self.reports.get_nowait())
        return taken


class Desktop:
    def __init__(self, notification_daemon=True, daemon_capabilities=None, screen="1600x1000"):
        self.with_notification_daemon = notification_daemon
        self.screen = screen
        self.daemon_capabilities = daemon_capabilities  # None: the mock's own (with body-markup)
        self.root = tempfile.mkdtemp(prefix="larkspire-e2e-")
        self.processes = []
        self.env = dict(os.environ)
        for name in ("DBUS_SESSION_BUS_ADDRESS", "GTK_USE_PORTAL", "WAYLAND_DISPLAY", "LARKSPIRE_PORTAL_URL"):
            self.env.pop(name, None)
        self.env.update({
            "GTK_A11Y": "none",
            "NO_AT_BRIDGE": "1",
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
            "XDG_STATE_HOME": os.path.join(self.root, "state"),
        })
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        # The XDG download folder, named as a Russian desktop names it.
        self.downloads = os.path.join(self.root, "Загрузки")
        self.documents = os.path.join(self.root, "Документы")  # where GTK prints to a file
        os.makedirs(self.documents)
        os.makedirs(self.env["XDG_CONFIG_HOME"])
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as dirs:
            dirs.write(f'XDG_DOWNLOAD_DIR="{self.downloads}"\nXDG_DOCUMENTS_DIR="{self.documents}"\n')
        self.window_state_file = os.path.join(self.env["XDG_STATE_HOME"], APP_ID, "window-state.ini")
        self.opened_log = os.path.join(self.root, "xdg-open.log")
        self.badge_log = os.path.join(self.root, "launcher.log")

    # --- the desktop ------------------------------------------------------
    def start(self):
        self._start_display()
        self._spawn(["openbox", "--sm-disable"])
        self._start_bus()
        self._install_xdg_open_recorder()
        if self.with_notification_daemon:
            parameters = [] if self.daemon_capabilities is None else [
                "-p", json.dumps({"capabilities": " ".join(self.daemon_capabilities)})]
            self._spawn(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", *parameters])
            wait_for(lambda: self._bus_has("org.freedesktop.Notifications"), what="the notification daemon")
        self.start_file_manager()
        self._spawn(["dbus-monitor", "--address", self.env["DBUS_SESSION_BUS_ADDRESS"],
                     "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'"],
                    stdout=open(self.badge_log, "w"))
        return self

    def start_file_manager(self):
        """A mock org.freedesktop.FileManager1 that records ShowItems."""
        self.file_manager = self._spawn(["/usr/bin/python3", "-m", "dbusmock", FILE_MANAGER, FILE_MANAGER_PATH,
                                         FILE_MANAGER])
        wait_for(lambda: self._bus_has(FILE_MANAGER), what="the file manager")
        self._gdbus(FILE_MANAGER, FILE_MANAGER_PATH, "org.freedesktop.DBus.Mock.AddMethod", "", "ShowItems", "ass",
                    "", "")

    def start_tray_watcher(self, host=True):
        """A StatusNotifierWatcher (python-dbusmock) that records registrations; with
        `host`, it says a tray host is registered, as a panel with a tray does."""
        self.tray_watcher = self._spawn(["/usr/bin/python3", "-m", "dbusmock", TRAY_WATCHER, TRAY_WATCHER_PATH,
                                         TRAY_WATCHER])
        wait_for(lambda: self._bus_has(TRAY_WATCHER), what="the tray watcher")
        self._gdbus(TRAY_WATCHER, TRAY_WATCHER_PATH, "org.freedesktop.DBus.Mock.AddMethod", "",
                    "RegisterStatusNotifierItem", "s", "", "")
        self._gdbus(TRAY_WATCHER, TRAY_WATCHER_PATH, "org.freedesktop.DBus.Mock.AddProperty", TRAY_WATCHER,
                    "IsStatusNotifierHostRegistered", "<true>" if host else "<false>")

    def stop_tray_watcher(self):
        stop_process(self.tray_watcher)
        wait_for(lambda: not self._bus_has(TRAY_WATCHER), what="the tray watcher to leave the bus")

    def tray(self, *command):
        """Talks to the registered tray item: "props", "layout", "activate", "click ID"."""
        result = subprocess.run(["/usr/bin/python3", "-c", TRAY_SCRIPT, *command], env=self.env,
                                capture_output=True, text=True, timeout=15)
        if result.returncode != 0:
            raise AssertionError("tray call failed: " + result.stderr)
        return json.loads(result.stdout or "null")

    def stop_file_manager(self):
        stop_process(self.file_manager)
        wait_for(lambda: not self._bus_has(FILE_MANAGER), what="the file manager to leave the bus")

    def shown_items(self):
        """The URI lists that ShowItems was given."""
        result = subprocess.run(
            ["/usr/bin/python3", "-c", SHOWN_ITEMS_SCRIPT], env=self.env, capture_output=True, text=True, timeout=10)
        return json.loads(result.stdout or "[]")

    def _gdbus(self, dest, path, method, *args):
        subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method,
                        *args], env=self.env, check=True, capture_output=True, timeout=10)

    def _start_display(self):
        read_fd, write_fd = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen + "x24", "-nolisten", "tcp"],
                    pass_fds=(write_fd,))
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number

    def _start_bus(self):
        # The bus activates only the services of the test's own folder, never the machine's
        # (an installed notification daemon would answer in place of the test's peers).
        self.bus_services = os.path.join(self.root, "dbus-services")
        os.makedirs(self.bus_services)
        config = os.path.join(self.root, "session-bus.conf")
        with open(config, "w") as text:
            text.write(SESSION_BUS_CONFIG.format(services=self.bus_services))
        process = self._spawn(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE)
        address = process.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _bus_has(self, name):
        result = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                 "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name],
                                env=self.env, capture_output=True, text=True, timeout=5)
        return "true" in result.stdout

    def _install_xdg_open_recorder(self):
        bin_dir = os.path.join(self.root, "bin")
        os.makedirs(bin_dir)
        recorder = os.path.join(bin_dir, "xdg-open")
        with open(recorder, "w") as script:
            script.write("#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> '" + self.opened_log + "'\n"
                         "case \"$1\" in *fail-to-open*) exit 3;; *keep-running*) exec sleep 30;; esac\nexit 0\n")
        os.chmod(recorder, 0o755)
        self.env["PATH"] = bin_dir + os.pathsep + self.env.get("PATH", "")

    def _spawn(self, argv, stdout=subprocess.DEVNULL, pass_fds=(), env=None):
        process = subprocess.Popen(argv, env=env or self.env, stdout=stdout, stderr=subprocess.DEVNULL,
                                   stdin=subprocess.DEVNULL, pass_fds=pass_fds, start_new_session=True)
        self.processes.append(process)
        return process

    def stop(self):
        for process in reversed(self.processes):
            stop_process(process)
        self.processes.clear()
        shutil.rmtree(self.root, ignore_errors=True)

    # --- what the desktop saw -----------------------------------------------
    def unfinished_downloads(self, name):
        """The files of running downloads named `name…`: they are written in the shell's folder
        in the user's cache, never in the download folder."""
        parent = os.path.join(self.env["XDG_CACHE_HOME"], APP_ID, "downloads")
        return [os.path.join(root, entry) for root, _, entries in os.walk(parent)
                for entry in entries if entry.startswith(name)]

    def opened_urls(self):
        """The URLs xdg-open was given, each as (argument count, first argument)."""
        if not os.path.exists(self.opened_log):
            return []
        with open(self.opened_log) as log:
            return [tuple(line.rstrip("\n").split(":", 1)) for line in log if line.strip()]

    def notify_calls(self):
        result = subprocess.run(
            ["/usr/bin/python3", "-c", NOTIFY_CALLS_SCRIPT], env=self.env, capture_output=True, text=True, timeout=10)
        return json.loads(result.stdout or "[]")

    def click_notification(self, notification_id, action="default"):
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
                        "/org/freedesktop/Notifications", "--method", "org.freedesktop.DBus.Mock.EmitSignal",
                        "org.freedesktop.Notifications", "ActionInvoked", "us",
                        f'[<uint32 {notification_id}>, <"{action}">]'],
                       env=self.env, check=True, capture_output=True, timeout=10)

    def badge_updates(self):
        """Each launcher Update as (count, count-visible)."""
        with open(self.badge_log) as log:
            text = log.read()
        updates = []
        for block in text.split("signal ")[1:]:
            if "com.canonical.Unity.LauncherEntry" not in block or APP_ID not in block:
                continue
            count = visible = None
            lines = block.splitlines()
            for index, line in enumerate(lines):
                if '"count"' in line and index + 1 < len(lines):
                    count = int(lines[index + 1].split()[-1])
                if '"count-visible"' in line and index + 1 < len(lines):
                    visible = lines[index + 1].split()[-1] == "true"
            updates.append((count, visible))
        return updates

    def xdotool(self, *args, timeout=15):
        result = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=timeout)
        return result.stdout.strip()

    def find_window(self, title=WINDOW_TITLE, timeout=15.0):
        def search():
            found = self.xdotool("search", "--onlyvisible", "--name", "^" + re.escape(title) + "$")
            return found.split()[0] if found else None
        return wait_for(search, timeout=timeout, what=f"a window titled {title!r}")

    def window_size(self, window_id):
        """The window's (width, height) in the screen's pixels."""
        text = self.xdotool("getwindowgeometry", "--shell", window_id)
        values = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def copied_text(self, window_id):
        """What the window's page shows as text: select all, copy, read the clipboard."""
        self.xdotool("windowactivate", "--sync", window_id)
        self.xdotool("key", "--clearmodifiers", "ctrl+a", "ctrl+c")
        # A busy machine may take longer than a moment to hand the copy over.
        for _ in range(8):
            time.sleep(0.3)
            result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.env, capture_output=True,
                                    timeout=10)
            if result.stdout:
                break
        return result.stdout.decode("utf-8", "replace")

    def window_state(self, window_id):
        result = subprocess.run(["xprop", "-id", window_id, "_NET_WM_STATE", "WM_STATE"], env=self.env,
                                capture_output=True, text=True, timeout=10)
        return result.stdout

    def screenshot(self, path):
        if shutil.which("import"):
            subprocess.run(["import", "-window", "root", path], env=self.env, timeout=20,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# A session bus like the machine's, without its service folders and configuration includes.
SESSION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


NOTIFY_CALLS_SCRIPT = r"""
import json, dbus
bus = dbus.SessionBus()
mock = dbus.Interface(bus.get_object('org.freedesktop.Notifications', '/org/freedesktop/Notifications'),
                      'org.freedesktop.DBus.Mock')
calls = []
for _, args in mock.GetMethodCalls('Notify'):
    hints = {str(k): str(v) for k, v in args[6].items()}
    calls.append({'app_name': str(args[0]), 'replaces_id': int(args[1]), 'summary': str(args[3]),
                  'body': str(args[4]), 'actions': [str(a) for a in args[5]], 'hints': hints})
print(json.dumps(calls))
"""


TRAY_WATCHER = "org.kde.StatusNotifierWatcher"
TRAY_WATCHER_PATH = "/StatusNotifierWatcher"
TRAY_SCRIPT = r"""
import json, sys, dbus
bus = dbus.SessionBus()
watcher = dbus.Interface(bus.get_object('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher'),
                         'org.freedesktop.DBus.Mock')
calls = watcher.GetMethodCalls('RegisterStatusNotifierItem')
if sys.argv[1] == 'registered':
    print(json.dumps([str(args[0]) for _, args in calls])); sys.exit(0)
service = str(calls[-1][1][0])
item = bus.get_object(service, '/StatusNotifierItem')
if sys.argv[1] == 'props':
    props = dbus.Interface(item, 'org.freedesktop.DBus.Properties').GetAll('org.kde.StatusNotifierItem')
    tooltip = props['ToolTip']
    print(json.dumps({'IconName': str(props['IconName']), 'Status': str(props['Status']),
                      'ToolTip': str(tooltip[2]), 'Menu': str(props['Menu']), 'Id': str(props['Id']),
                      'pixmaps': len(props['IconPixmap']), 'AttentionIconName': str(props['AttentionIconName']),
                      'attention_pixmaps': len(props['AttentionIconPixmap'])}))
elif sys.argv[1] == 'activate':
    # As GNOME's AppIndicator extension and KDE do: a token first, then the activation.
    sni = dbus.Interface(item, 'org.kde.StatusNotifierItem')
    sni.ProvideXdgActivationToken('token-of-the-click')
    sni.Activate(0, 0); print('null')
else:
    menu = dbus.Interface(bus.get_object(service, '/MenuBar'), 'com.canonical.dbusmenu')
    if sys.argv[1] == 'layout':
        revision, (root, props, children) = menu.GetLayout(0, -1, [])
        print(json.dumps([{str(k): (int(v) if isinstance(v, dbus.Int32) else str(v)) for k, v in child[1].items()}
                          | {'id': int(child[0])} for child in children]))
    else:
        menu.Event(int(sys.argv[2]), 'clicked', dbus.Int32(0, variant_level=1), 0); print('null')
"""


FILE_MANAGER = "org.freedesktop.FileManager1"
FILE_MANAGER_PATH = "/org/freedesktop/FileManager1"
SHOWN_ITEMS_SCRIPT = r"""
import json, dbus
bus = dbus.SessionBus()
mock = dbus.Interface(bus.get_object('org.freedesktop.FileManager1', '/org/freedesktop/FileManager1'),
                      'org.freedesktop.DBus.Mock')
print(json.dumps([[str(uri) for uri in args[0]] for _, args in mock.GetMethodCalls('ShowItems')]))
"""


def stop_process(process, timeout=5):
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait(timeout=timeout)


def stop_shell_process(process):
    """Like a session ending: SIGTERM to the shell alone, which closes its window and
    writes out web storage; its web processes follow it. Only a shell that hangs is
    killed with its group."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
    stop_process(process)
    # What the test started in the shell's group beside it (a relay in its namespace) goes too.
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Shell:
    """One run of the shell on the desktop."""

    def __init__(self, desktop, portal_url=None, args=(), prefix=(), env=None):
        """`prefix` runs the shell through another command (a namespace of its own);
        `env` adds to the desktop's environment."""
        env = dict(desktop.env, **(env or {}))
        if portal_url is not None:
            env["LARKSPIRE_PORTAL_URL"] = portal_url
        self.log_path = os.path.join(desktop.root, f"shell-{time.monotonic_ns()}.log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen([*prefix, SHELL_BINARY, *args], env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, start_new_session=True)

    def stderr_text(self):
        if not self.log.closed:
            self.log.flush()
        with open(self.log_path) as log:
            return log.read()

    def wait_exit(self, timeout=15):
        return self.process.wait(timeout=timeout)

    def stop(self):
        stop_shell_process(self.process)
        self.log.close()

    def web_processes(self, name="WebKitWebProces"):
        """The pids of the shell's web processes, or of its other engine processes
        by name (under the sandbox's helpers too)."""
        result = subprocess.run(["ps", "-eo", "pid=,ppid=,comm="], capture_output=True, text=True, timeout=10)
        children, names = {}, {}
        for line in result.stdout.splitlines():
            pid, ppid, command = line.split(None, 2)
            children.setdefault(int(ppid), []).append(int(pid))
            names[int(pid)] = command
        found, todo = [], [self.process.pid]
        while todo:
            pid = todo.pop()
            for child in children.get(pid, []):
                todo.append(child)
                if names[child].startswith(name):
                    found.append(child)
        return found
