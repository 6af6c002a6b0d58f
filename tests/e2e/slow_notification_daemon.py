"""A notification daemon that is slow to tell its capabilities, for the order in which
the shell's notifications reach the desktop. It answers the first GetCapabilities after
a moment and holds any later one until a fold summary ("Ещё …") has arrived, or a few
seconds have passed; Notify is answered at once. Every call is appended to the log file
(one JSON object a line) in the order received.

    python3 slow_notification_daemon.py LOG_FILE
"""

import json
import sys

from gi.repository import Gio, GLib

from notification_interface import NOTIFICATIONS_INTERFACE

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE_XML = "<node>" + NOTIFICATIONS_INTERFACE + "</node>"
FIRST_ANSWER_MS = 500
LONGEST_HOLD_MS = 5000
CAPABILITIES = GLib.Variant("(as)", (["body", "body-markup", "actions"],))


class Daemon:
    def __init__(self, log_path):
        self.log = open(log_path, "a", buffering=1)
        self.asked = 0
        self.held = []
        self.next_id = 0

    def record(self, entry):
        self.log.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def release(self):
        held, self.held = self.held, []
        for invocation in held:
            invocation.return_value(CAPABILITIES)
        return GLib.SOURCE_REMOVE

    def on_call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "GetCapabilities":
            self.asked += 1
            self.record({"method": method})
            if self.asked == 1:
                GLib.timeout_add(FIRST_ANSWER_MS, lambda: invocation.return_value(CAPABILITIES))
            else:
                self.held.append(invocation)
                GLib.timeout_add(LONGEST_HOLD_MS, self.release)
        elif method == "Notify":
            _, replaces_id, _, summary, body, _, _, _ = parameters.unpack()
            self.record({"method": method, "summary": summary, "body": body, "replaces_id": replaces_id})
            if summary.startswith("Ещё "):
                self.release()
            if replaces_id == 0:
                self.next_id += 1
            invocation.return_value(GLib.Variant("(u)", (replaces_id or self.next_id,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("slow", "larkspire-tests", "1", "1.2")))
        else:
            invocation.return_value(None)


def main():
    daemon = Daemon(sys.argv[1])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).interfaces[0]
    bus.register_object(PATH, info, daemon.on_call, None, None)
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, None, None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
