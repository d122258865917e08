#!/usr/bin/python3
"""A stand-in for the desktop's notification server (org.freedesktop.Notifications) on the
session bus named by DBUS_SESSION_BUS_ADDRESS, for the end-to-end test of desktop
notifications. It prints "ready" once it owns the name, then one JSON line per Notify call:
{"app_name", "summary", "body", "hints": {name: text}}. It exits when its standard input
closes."""
import json
import sys
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/>
      <arg type="u" direction="in"/>
      <arg type="s" direction="in"/>
      <arg type="s" direction="in"/>
      <arg type="s" direction="in"/>
      <arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u"/>
      <arg type="u"/>
    </signal>
    <signal name="ActionInvoked">
      <arg type="u"/>
      <arg type="s"/>
    </signal>
  </interface>
</node>
"""


def main() -> None:
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    counter = [0]

    def on_call(_connection, _sender, _path, _interface, method, params, invocation):
        if method == "Notify":
            app_name, _replaces, _icon, summary, body, _actions, hints, _timeout = params.unpack()
            texts = {key: value for key, value in hints.items() if isinstance(value, str)}
            print(json.dumps({"app_name": app_name, "summary": summary, "body": body, "hints": texts}), flush=True)
            counter[0] += 1
            invocation.return_value(GLib.Variant("(u)", (counter[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "mavrix-e2e", "1", "1.2")))
        else:
            invocation.return_value(None)

    def on_bus(connection, _name):
        connection.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)

    Gio.bus_own_name(
        Gio.BusType.SESSION,
        "org.freedesktop.Notifications",
        Gio.BusNameOwnerFlags.NONE,
        on_bus,
        lambda *_: print("ready", flush=True),
        lambda *_: (print("name lost", flush=True), loop.quit()),
    )
    # The test holds the other end of standard input; when it goes, so does the server.
    threading.Thread(target=lambda: (sys.stdin.read(), GLib.idle_add(loop.quit)), daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
