"""When the network, the portal or its certificate fails: the shell's own page in
Russian, recovery without a key pressed, certificates told apart, the desktop's
proxy followed (a closed network whose only way out is a proxy, a proxy that asks
for a password once), and a portal whose response headers forbid other origins
to read it still opens."""

import base64
import datetime
import http.client
import http.server
import ipaddress
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from base import ShellTestCase
from harness import PORTAL_ORIGIN, WINDOW_TITLE, TestPortal, portal_page, stop_process, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
PORTAL_PORT = urllib.parse.urlsplit(PORTAL_ORIGIN).port
# Ports of this suite's own servers, next to the portal's (the other origin takes +1).
TLS_PORT = PORTAL_PORT + 2
PROXY_PORT = PORTAL_PORT + 3
TRUST_STORE = "/etc/ssl/certs/ca-certificates.crt"  # the engine's TLS database (GnuTLS's system trust)
GO_DEEPER = "if (location.pathname === '/') location.replace('/deep/page?q=1'); else report({ arrived: true });"


def shown_text(desktop, window, wanted, timeout=20.0):
    """The page's text once it contains `wanted`."""
    def check():
        text = desktop.copied_text(window)
        return text if wanted in text else None
    return wait_for(check, timeout=timeout, interval=0.5, what=f"the page to show {wanted!r}")


class PortalGoesAwayAndComesBack(ShellTestCase):
    def test_failure_page_in_russian_then_the_page_returns_by_itself(self):
        shell = self.start_shell(GO_DEEPER)
        first = self.portal.next_report()
        self.assertEqual(first["href"], PORTAL_ORIGIN + "/deep/page?q=1")
        window = self.desktop.find_window(WINDOW_TITLE)
        self.portal.stop()
        try:
            self.desktop.xdotool("windowactivate", "--sync", window)
            self.desktop.xdotool("key", "F5")
            shown = shown_text(self.desktop, window, "Нет связи с порталом")
        finally:
            self.portal.start()
        back_at = time.monotonic()
        for expected in ("Сервер портала не принимает соединения", "Портал откроется сам",
                         "Адрес: " + PORTAL_ORIGIN + "/deep/page?q=1", "Повторить"):
            self.assertIn(expected, shown)
        self.assertNotIn("Could not connect", shown)
        # No key pressed: the page the user was on comes back once the portal answers.
        report = self.portal.next_report(timeout=20)
        self.assertLess(time.monotonic() - back_at, 10)
        self.assertEqual(report["href"], PORTAL_ORIGIN + "/deep/page?q=1")
        self.assertNotEqual(report["loadId"], first["loadId"])
        log = shell.stderr_text()
        self.assertIn(f"load failed: {PORTAL_ORIGIN}/deep/page?q=1: connection refused", log)
        self.assertIn("the portal answers again", log)

    def test_a_portal_down_at_start_opens_by_itself_when_it_comes_back(self):
        self.portal.stop()
        try:
            self.start_shell("report({ arrived: true });")
            window = self.desktop.find_window(WINDOW_TITLE)
            shown = shown_text(self.desktop, window, "Не удалось подключиться к порталу")
        finally:
            self.portal.start()
        self.assertIn("Сервер портала не принимает соединения", shown)
        self.assertIn("Проверьте, что сервер доступен: " + PORTAL_ORIGIN, shown)
        self.assertTrue(self.portal.next_report(timeout=20)["arrived"])


class PortalHeaders(ShellTestCase):
    def test_a_portal_that_forbids_cross_origin_reads_still_opens(self):
        # Headers that make the engine hide a response from any other origin's fetch,
        # on an error status: the shell's own probe still counts it as an answer.
        isolating = [("Cross-Origin-Resource-Policy", "same-origin"),
                     ("Cross-Origin-Embedder-Policy", "require-corp"),
                     ("Cross-Origin-Opener-Policy", "same-origin")]
        self.portal.routes["/"] = lambda request: portal_page(request, 503, isolating)
        self.addCleanup(self.portal.routes.clear)
        self.start_shell("report({ arrived: true });")
        self.assertTrue(self.portal.next_report(timeout=20)["arrived"])
        self.assertIn("/", self.portal.requests)


# --- Certificates ---------------------------------------------------------------

def make_certificates(folder):
    """A test CA and, from it, a good, an expired and a wrong-name certificate for
    127.0.0.1; and a self-signed one. Returns the paths of each (cert, key) and the CA."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    now = datetime.datetime.now(datetime.timezone.utc)

    def name(common_name):
        return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name),
                          x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Larkspire Tests")])

    def write(stem, certificate, key):
        cert_path, key_path = os.path.join(folder, stem + ".pem"), os.path.join(folder, stem + ".key")
        with open(cert_path, "wb") as out:
            out.write(certificate.public_bytes(serialization.Encoding.PEM))
        with open(key_path, "wb") as out:
            out.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                        serialization.NoEncryption()))
        return cert_path, key_path

    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = (x509.CertificateBuilder().subject_name(name("Larkspire Test CA")).issuer_name(name("Larkspire Test CA"))
          .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
          .not_valid_before(now - datetime.timedelta(days=400)).not_valid_after(now + datetime.timedelta(days=400))
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                                       data_encipherment=False, key_agreement=False, key_cert_sign=True,
                                       crl_sign=True, encipher_only=False, decipher_only=False), critical=True)
          .sign(ca_key, hashes.SHA256()))

    def leaf(common_name, alt_name, start, end, self_signed=False):
        key = ec.generate_private_key(ec.SECP256R1())
        builder = (x509.CertificateBuilder().subject_name(name(common_name))
                   .issuer_name(name(common_name) if self_signed else ca.subject)
                   .public_key(key.public_key()).serial_number(x509.random_serial_number())
                   .not_valid_before(start).not_valid_after(end)
                   .add_extension(x509.SubjectAlternativeName([alt_name]), critical=False)
                   .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False))
        return builder.sign(key if self_signed else ca_key, hashes.SHA256()), key

    loopback = x509.IPAddress(ipaddress.ip_address("127.0.0.1"))
    day = datetime.timedelta(days=1)
    paths = {"ca": write("ca", ca, ca_key)[0]}
    paths["good"] = write("good", *leaf("127.0.0.1", loopback, now - day, now + 30 * day))
    paths["expired"] = write("expired", *leaf("127.0.0.1", loopback, now - 60 * day, now - 30 * day))
    paths["other-name"] = write("other-name", *leaf("portal.other.test", x509.DNSName("portal.other.test"),
                                                     now - day, now + 30 * day))
    paths["self-signed"] = write("self-signed", *leaf("127.0.0.1", loopback, now - day, now + 30 * day,
                                                       self_signed=True))
    return paths


def tls_context(cert_and_key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(*cert_and_key)
    return context


def can_use_private_mounts():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "--mount", "true"], capture_output=True, timeout=10).returncode == 0


@unittest.skipUnless(can_use_private_mounts(), "needs root for a private mount namespace (the test's trust store)")
class Certificates(ShellTestCase):
    """HTTPS portals with certificates from a test CA. The engine's trust store is the
    test CA alone, bound over the system's file in a mount namespace of the shell's own:
    the machine's trust store is not touched."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.folder = tempfile.mkdtemp(prefix="larkspire-certificates-")
        cls.certificates = make_certificates(cls.folder)
        cls.tls = TestPortal("127.0.0.1", TLS_PORT, tls_context(cls.certificates["good"]))
        cls.tls.start()

    @classmethod
    def tearDownClass(cls):
        cls.tls.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)
        super().tearDownClass()

    def start_tls_shell(self, scenario=""):
        self.tls.scenario = scenario
        self.tls.drain()
        prefix = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                  'mount --bind "$0" ' + TRUST_STORE + ' && exec "$@"', self.certificates["ca"]]
        return self.start_shell(scenario, portal_url=self.tls.origin, prefix=prefix)

    def use_certificate(self, which):
        self.tls.tls_context = tls_context(self.certificates[which])

    def test_a_certificate_from_the_trusted_test_ca_works(self):
        self.use_certificate("good")
        self.start_tls_shell("report({ arrived: true });")
        self.assertEqual(self.tls.next_report(timeout=20)["href"], self.tls.origin + "/")

    def test_the_connection_page_says_what_is_wrong_with_the_certificate_and_logs_it(self):
        cases = [
            ("self-signed", "Сертификат выдан неизвестным удостоверяющим центром", "not trusted",
             "CN=127.0.0.1,O=Larkspire Tests"),
            ("expired", "Срок действия сертификата истёк.", "expired", "CN=Larkspire Test CA,O=Larkspire Tests"),
            ("other-name", "Сертификат выдан для другого адреса.", "issued for another name",
             "CN=Larkspire Test CA,O=Larkspire Tests"),
        ]
        for which, explanation, problem, issuer in cases:
            with self.subTest(which):
                self.use_certificate(which)
                shell = self.start_tls_shell()
                window = self.desktop.find_window(WINDOW_TITLE)
                shown = shown_text(self.desktop, window, "Сертификат портала недействителен")
                self.assertIn(explanation, shown)
                self.assertIn("Адрес портала: " + self.tls.origin, shown)
                line = wait_for(lambda: next((entry for entry in shell.stderr_text().splitlines()
                                              if "tls: certificate of" in entry), None), what="the log line")
                self.assertRegex(line, re.escape(f"tls: certificate of {self.tls.origin}/ rejected ({problem}): "
                                                 "subject ") + r"[^;]*CN=[^;]+; issuer " + re.escape(issuer) +
                                 r"[^;]*; valid \d{4}-\d\d-\d\dT[^ ]+ to \d{4}-\d\d-\d\dT\S+$")
                self.assertEqual(self.tls.reports.qsize(), 0)
                shell.stop()

    def test_a_certificate_that_expires_while_the_portal_is_open_shows_the_failure_page(self):
        self.use_certificate("good")
        shell = self.start_tls_shell("report({ arrived: true });")
        self.tls.next_report(timeout=20)
        window = self.desktop.find_window(WINDOW_TITLE)
        self.use_certificate("expired")
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("key", "F5")
        shown = shown_text(self.desktop, window, "Сертификат портала недействителен")
        self.assertIn("Срок действия сертификата истёк.", shown)
        self.assertIn("Повторить", shown)
        self.assertIn(f"tls: certificate of {self.tls.origin}/ rejected (expired)", shell.stderr_text())
        # A renewed certificate: the page comes back by itself.
        self.use_certificate("good")
        self.assertTrue(self.tls.next_report(timeout=20)["arrived"])


# --- Proxies ---------------------------------------------------------------------

def gnome_proxy_settings(config_home, port):
    """The desktop's proxy settings as GNOME's Settings writes them, in a GSettings key
    file of the test's own (loopback goes through the proxy too)."""
    folder = os.path.join(config_home, "glib-2.0", "settings")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "keyfile"), "w") as keyfile:
        keyfile.write("[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
                      f"[system/proxy/http]\nhost='127.0.0.1'\nport={port}\n\n"
                      f"[system/proxy/https]\nhost='127.0.0.1'\nport={port}\n")


DESKTOP_PROXY_ENVIRONMENT = {"GSETTINGS_BACKEND": "keyfile", "XDG_CURRENT_DESKTOP": "GNOME"}


class ForwardingProxy:
    """An HTTP proxy on loopback that asks for a password when given one, and passes
    requests on to the origin they name."""

    def __init__(self, port, credentials=None):
        self.port, self.credentials = port, credentials
        self.challenges = 0
        self.forwarded = []
        self.server = None

    def start(self):
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def relay(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if proxy.credentials:
                    expected = "Basic " + base64.b64encode(proxy.credentials.encode()).decode()
                    if self.headers.get("Proxy-Authorization") != expected:
                        proxy.challenges += 1
                        refusal = b"proxy sign-in needed"
                        self.send_response(407)
                        self.send_header("Proxy-Authenticate", 'Basic realm="Office"')
                        self.send_header("Content-Length", str(len(refusal)))
                        self.end_headers()
                        self.wfile.write(refusal)
                        return
                target = urllib.parse.urlsplit(self.path)
                proxy.forwarded.append(self.path)
                connection = http.client.HTTPConnection(target.hostname, target.port or 80, timeout=20)
                headers = {k: v for k, v in self.headers.items() if k.lower() not in ("proxy-authorization",
                                                                                        "proxy-connection")}
                connection.request(self.command, target.path + (("?" + target.query) if target.query else ""),
                                   body=body or None, headers=headers)
                response = connection.getresponse()
                data = response.read()
                self.send_response(response.status)
                for name, value in response.getheaders():
                    if name.lower() not in ("transfer-encoding", "connection", "content-length"):
                        self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                connection.close()

            do_GET = do_POST = do_HEAD = relay

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class ProxyAsksForAPassword(ShellTestCase):
    environment = DESKTOP_PROXY_ENVIRONMENT
    TITLE = "Прокси-сервер 127.0.0.1 запрашивает вход"

    def test_one_dialog_titled_for_the_proxy_however_long_the_user_takes(self):
        gnome_proxy_settings(self.desktop.env["XDG_CONFIG_HOME"], PROXY_PORT)
        proxy = ForwardingProxy(PROXY_PORT, credentials="office:secret 2").start()
        self.addCleanup(proxy.stop)
        shell = self.start_shell("report({ arrived: true });")
        dialog = self.desktop.find_window(self.TITLE, timeout=20)
        # Longer than the connection page's limit: nothing times out behind the dialog.
        time.sleep(13)
        dialogs = self.desktop.xdotool("search", "--onlyvisible", "--name", "^" + re.escape(self.TITLE) + "$").split()
        self.assertEqual(dialogs, [dialog])
        self.desktop.xdotool("windowactivate", "--sync", dialog)
        self.desktop.xdotool("type", "--delay", "20", "office")
        self.desktop.xdotool("key", "Tab")
        self.desktop.xdotool("type", "--delay", "20", "secret 2")
        self.desktop.xdotool("key", "Return")
        self.assertTrue(self.portal.next_report(timeout=20)["arrived"])
        # The next page asks nobody again.
        window = self.desktop.find_window(WINDOW_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("key", "F5")
        self.assertTrue(self.portal.next_report(timeout=20)["arrived"])
        self.assertEqual(self.desktop.xdotool("search", "--onlyvisible", "--name",
                                              "^" + re.escape(self.TITLE) + "$"), "")
        self.assertTrue(any(path.startswith(PORTAL_ORIGIN) for path in proxy.forwarded))
        self.assertNotIn("secret 2", shell.stderr_text())


class ProxyCannotReachThePortal(ShellTestCase):
    environment = DESKTOP_PROXY_ENVIRONMENT

    def test_the_connection_page_names_the_proxy_as_the_problem(self):
        # The proxy answers the https tunnel with an error (it does not do CONNECT): an
        # answer, but the proxy's, not the portal's.
        gnome_proxy_settings(self.desktop.env["XDG_CONFIG_HOME"], PROXY_PORT)
        proxy = ForwardingProxy(PROXY_PORT).start()
        self.addCleanup(proxy.stop)
        address = f"https://127.0.0.1:{TLS_PORT}"
        shell = self.start_shell(portal_url=address)
        window = self.desktop.find_window(WINDOW_TITLE)
        shown = shown_text(self.desktop, window, "Ошибка прокси-сервера")
        self.assertIn("Прокси-сервер не смог соединиться с порталом.", shown)
        self.assertIn("Адрес портала: " + address, shown)
        self.assertIn(f"connection page: the portal at {address}/ does not answer: proxy error", shell.stderr_text())


class UpdateCheckThroughTheDesktopsProxy(ShellTestCase):
    """The shell's own update check, from an AppDir, with proxy settings made only in the
    desktop's Settings (GSettings), and an environment proxy that leads nowhere."""
    environment = DESKTOP_PROXY_ENVIRONMENT
    FEED = PORTAL_ORIGIN + "/downloads/apps/updates/linux-x86_64.json"

    def test_the_feed_is_asked_through_the_proxy_the_web_view_uses(self):
        gnome_proxy_settings(self.desktop.env["XDG_CONFIG_HOME"], PROXY_PORT)
        proxy = ForwardingProxy(PROXY_PORT).start()
        self.addCleanup(proxy.stop)

        def no_update(request):
            request.send_response(204)
            request.end_headers()
        self.portal.routes[urllib.parse.urlsplit(self.FEED).path] = no_update
        self.addCleanup(self.portal.routes.clear)
        appdir = tempfile.mkdtemp(prefix="larkspire-proxy-update-")
        self.addCleanup(shutil.rmtree, appdir, True)
        binary = os.path.join(appdir, "Larkspire.AppDir", "usr", "bin", "larkspire-portal")
        os.makedirs(os.path.dirname(binary))
        shutil.copy2(os.environ["LARKSPIRE_SHELL_BINARY"], binary)
        dead = "http://127.0.0.1:9"
        shell = self.start_shell("report({ arrived: true });", prefix=["sh", "-c", 'exec "$0"', binary],
                                 env={"http_proxy": dead, "https_proxy": dead, "HTTP_PROXY": dead})
        self.assertTrue(self.portal.next_report(timeout=20)["arrived"])
        wait_for(lambda: self.FEED in proxy.forwarded, timeout=20, what="the feed asked through the proxy")
        self.assertNotIn("check failed", shell.stderr_text())


RELAY = r"""
import os, socket, sys, threading
listen_host, listen_port, target = sys.argv[1], int(sys.argv[2]), sys.argv[3]

def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

def connect():
    if target.startswith("/"):
        out = socket.socket(socket.AF_UNIX)
        out.connect(target)
    else:
        host, port = target.rsplit(":", 1)
        out = socket.create_connection((host, int(port)))
    return out

if listen_host.startswith("/"):
    server = socket.socket(socket.AF_UNIX)
    server.bind(listen_host)
else:
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((listen_host, listen_port))
server.listen(64)
print("ready", flush=True)
while True:
    client, _ = server.accept()
    try:
        upstream = connect()
    except OSError:
        client.close()
        continue
    threading.Thread(target=pump, args=(client, upstream), daemon=True).start()
    threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
"""

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <servicedir>{folder}/no-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def can_use_network_namespaces():
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
        return False
    return subprocess.run(["unshare", "--net", "true"], capture_output=True, timeout=10).returncode == 0


@unittest.skipUnless(can_use_network_namespaces(), "needs root for a network namespace")
class ClosedNetworkBehindAProxy(ShellTestCase):
    """The shell in a network namespace with loopback only: no default route, so the
    engine believes it is offline; the portal answers only through a proxy on that
    loopback, which the desktop's settings name."""
    environment = DESKTOP_PROXY_ENVIRONMENT

    def start_in_closed_network(self, scenario):
        folder = tempfile.mkdtemp(prefix="larkspire-closed-network-")
        self.addCleanup(shutil.rmtree, folder, True)
        os.makedirs(os.path.join(folder, "no-services"))
        gnome_proxy_settings(self.desktop.env["XDG_CONFIG_HOME"], PROXY_PORT)
        # Outside: a socket file that leads to the portal (the portal serves proxy requests too).
        self.way_out = os.path.join(folder, "way-out")
        self.open_the_way_out()
        # A bus of the shell's own on a socket file, which a network namespace does not hide.
        config = os.path.join(folder, "bus.conf")
        with open(config, "w") as out:
            out.write(BUS_CONFIG.format(folder=folder))
        bus = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(stop_process, bus)
        address = bus.stdout.readline().decode().strip()
        self.assertTrue(address)
        # Inside: loopback up, the proxy's port leading out through the socket file, then the shell.
        inside = ('ip link set lo up && { /usr/bin/python3 -c "$0" 127.0.0.1 ' + str(PROXY_PORT) + ' "$1" & } && '
                  'sleep 0.5 && shift && exec "$@"')
        return self.start_shell(scenario, prefix=["unshare", "--net", "sh", "-c", inside, RELAY, self.way_out],
                                env={"DBUS_SESSION_BUS_ADDRESS": address})

    def open_the_way_out(self):
        if os.path.exists(self.way_out):
            os.unlink(self.way_out)
        self.outside = subprocess.Popen(["/usr/bin/python3", "-c", RELAY, self.way_out, "0",
                                         f"127.0.0.1:{PORTAL_PORT}"], stdout=subprocess.PIPE, start_new_session=True)
        self.addCleanup(stop_process, self.outside)
        self.assertEqual(self.outside.stdout.readline().strip(), b"ready")

    def test_the_portal_opens_through_the_proxy(self):
        shell = self.start_in_closed_network("report({ arrived: true, online: navigator.onLine });")
        report = self.portal.next_report(timeout=30)
        self.assertTrue(report["arrived"])
        # The engine's own view of the network, which used to stop the connection page.
        self.assertFalse(report["online"])
        self.assertNotIn("connection page: the portal", shell.stderr_text())

    def test_a_network_change_brings_the_page_back_before_the_next_delay(self):
        shell = self.start_in_closed_network("report({ arrived: true });")
        first = self.portal.next_report(timeout=30)
        window = self.desktop.find_window(WINDOW_TITLE)
        stop_process(self.outside)
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("key", "F5")
        wait_for(lambda: "load failed: " in shell.stderr_text(), timeout=20, what="the failed load")
        # Attempts after 2 and 4 s fail; the next would come 8 s later.
        time.sleep(7)
        self.open_the_way_out()
        subprocess.run(["nsenter", "--net=/proc/%d/ns/net" % shell.process.pid, "ip", "route", "add",
                        "10.9.9.0/24", "dev", "lo"], check=True, timeout=10)
        changed_at = time.monotonic()
        report = self.portal.next_report(timeout=20)
        self.assertNotEqual(report["loadId"], first["loadId"])
        self.assertLess(time.monotonic() - changed_at, 5)


if __name__ == "__main__":
    unittest.main()
