"""The Wayland tests' notification daemon: org.freedesktop.Notifications on the session
bus, with a Click(id) method for the test (and Token, a bare token as a tray host offers). A click asks the compositor for an activation
token (xdg-activation, spoken on the Wayland socket directly: a daemon has no window, so
its token names no seat, as a daemon's own click would not) and sends ActivationToken and
ActionInvoked, as daemons of notifications 1.2 do. With `--window` it shows a window of
another program instead (GTK), which takes the focus."""

import os
import socket
import struct
import sys

from gi.repository import Gio, GLib

from notification_interface import NOTIFICATIONS_INTERFACE

INTERFACE = "<node>" + NOTIFICATIONS_INTERFACE + """  <interface name="org.larkspire.Test.Notifier">
    <method name="Click"><arg type="u" direction="in"/><arg type="s" direction="out"/></method>
    <method name="Token"><arg type="s" direction="out"/></method>
  </interface>
</node>
"""


def wayland_string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def message(object_id, opcode, payload=b""):
    return struct.pack("<II", object_id, (8 + len(payload)) << 16 | opcode) + payload


def activation_token():
    """A token from the compositor's xdg_activation_v1 (display 1, registry 2, sync 3,
    activation 4, token 5)."""
    path = os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ["WAYLAND_DISPLAY"])
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.connect(path)
    connection.sendall(message(1, 1, struct.pack("<I", 2)) + message(1, 0, struct.pack("<I", 3)))
    buffered = b""

    def events():
        nonlocal buffered
        while True:
            while len(buffered) >= 8:
                object_id, size_opcode = struct.unpack("<II", buffered[:8])
                size = size_opcode >> 16
                if len(buffered) < size:
                    break
                yield object_id, size_opcode & 0xFFFF, buffered[8:size]
                buffered = buffered[size:]
            chunk = connection.recv(65536)
            if not chunk:
                raise RuntimeError("the compositor closed the connection")
            buffered += chunk

    activation = None
    stream = events()
    for object_id, opcode, payload in stream:
        if object_id == 2 and opcode == 0:  # wl_registry.global(name, interface, version)
            name, length = struct.unpack("<II", payload[:8])
            interface = payload[8:8 + length - 1].decode()
            if interface == "xdg_activation_v1":
                activation = name
        elif object_id == 3:  # wl_callback.done: every global is known
            break
    if activation is None:
        raise RuntimeError("the compositor offers no xdg_activation_v1")
    bind = struct.pack("<I", activation) + wayland_string("xdg_activation_v1") + struct.pack("<II", 1, 4)
    connection.sendall(message(2, 0, bind) + message(4, 1, struct.pack("<I", 5)) +
                       message(5, 1, wayland_string("org.larkspire.Test.Notifier")) + message(5, 3))
    for object_id, opcode, payload in stream:
        if object_id == 5 and opcode == 0:  # xdg_activation_token_v1.done(token)
            length = struct.unpack("<I", payload[:4])[0]
            connection.close()
            return payload[4:4 + length - 1].decode()
        if object_id == 1 and opcode == 0:
            raise RuntimeError("the compositor refused the request")


def serve():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    count = [0]

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test-notifier", "larkspire", "1", "1.2")))
        elif method == "Notify":
            count[0] += 1
            invocation.return_value(GLib.Variant("(u)", (count[0],)))
        elif method == "CloseNotification":
            invocation.return_value(None)
        elif method == "Token":  # for a tray host's ProvideXdgActivationToken
            invocation.return_value(GLib.Variant("(s)", (activation_token(),)))
        elif method == "Click":
            notification_id = parameters.unpack()[0]
            token = activation_token()
            for signal, value in (("ActivationToken", token), ("ActionInvoked", "default")):
                connection.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                       signal, GLib.Variant("(us)", (notification_id, value)))
            invocation.return_value(GLib.Variant("(s)", (token,)))

    for interface in Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces:
        bus.register_object("/org/freedesktop/Notifications", interface, on_call, None, None)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE, None, None)
    loop.run()


def other_program():
    import gi
    gi.require_version("Gtk", "4.0")
    from gi.repository import Gtk
    app = Gtk.Application(application_id="org.larkspire.Test.Other", flags=Gio.ApplicationFlags.NON_UNIQUE)
    app.connect("activate", lambda a: Gtk.ApplicationWindow(application=a, title="Другая программа").present())
    return app.run([])


if __name__ == "__main__":
    sys.exit(other_program() if sys.argv[1:] == ["--window"] else serve())
