#!/usr/bin/python3
# drag_source.py STATUS_FILE PATH...: a small GTK window that offers PATHs as
# a file list (text/uri-list) to whatever it is dragged onto, as a file
# manager does. What happens to the drag goes to STATUS_FILE, one word a
# line: "begin", then "end" once the drag is over for the source.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

status_path = sys.argv[1]
uris = [GLib.filename_to_uri(path, None) for path in sys.argv[2:]]


def note(word):
    with open(status_path, "a") as status:
        status.write(word + "\n")


window = Gtk.Window(title="drag source")
window.set_default_size(160, 100)
window.move(20, 20)
button = Gtk.Button(label="drag me")
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
button.drag_source_add_uri_targets()
button.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
button.connect("drag-begin", lambda *_: note("begin"))
button.connect("drag-end", lambda *_: note("end"))
button.connect("drag-failed", lambda *_: note("failed") or False)
window.add(button)
window.connect("destroy", Gtk.main_quit)
window.show_all()
note("shown")
Gtk.main()
