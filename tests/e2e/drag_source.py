#!/usr/bin/python3
"""A GTK window that drags the files named on its command line (as text/uri-list), for the
end-to-end test of file drops. It prints "ready" once its window is mapped and exits after
its drag has ended."""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main() -> None:
    uris = [GLib.filename_to_uri(path, None) for path in sys.argv[1:]]
    window = Gtk.Window(title="mavrix-e2e-drag-source")
    window.set_default_size(200, 200)
    window.move(1150, 100)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    box.drag_source_add_uri_targets()
    box.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
    box.connect("drag-end", lambda *_: GLib.timeout_add(200, Gtk.main_quit))
    window.connect("destroy", Gtk.main_quit)
    window.connect("map-event", lambda *_: print("ready", flush=True))
    window.show_all()
    GLib.timeout_add_seconds(60, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main()
