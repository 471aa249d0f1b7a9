#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A stand-in for the Codex desktop application: a GTK window of class "Codex"
with a search field (focused at start) and a composer text view whose
accessible id is "codex-composer". It writes one JSON line per event on
standard output: "ready" once shown, and "paste" for every paste into the
composer, with the offered types, the file URIs and the text. It ends when
standard input closes.

  codex_app.py [WINDOW_CLASS] [--read-after MS]

With --read-after, the composer asks for the clipboard that long after each
paste key instead of at once, as a loaded application does; its "paste"
record then also says when the key came ("key_at").
"""
import json
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

arguments = sys.argv[1:]
READ_AFTER_MS = 0
if "--read-after" in arguments:
    at = arguments.index("--read-after")
    READ_AFTER_MS = int(arguments[at + 1])
    del arguments[at:at + 2]
WINDOW_CLASS = arguments[0] if arguments else "Codex"
GLib.set_prgname(WINDOW_CLASS.lower())
Gdk.set_program_class(WINDOW_CLASS)


def say(record):
    print(json.dumps(dict(record, at=time.time() * 1000)), flush=True)


window = Gtk.Window(title=WINDOW_CLASS)
window.set_default_size(520, 360)
column = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
search = Gtk.SearchEntry()
search.set_placeholder_text("Search tasks")
search.get_accessible().set_name("Search tasks")
composer = Gtk.TextView()
composer.set_size_request(-1, 160)
accessible = composer.get_accessible()
accessible.set_name("Ask Codex")
accessible.set_description("Message composer")
accessible.set_accessible_id("codex-composer")
column.pack_start(search, False, False, 0)
column.pack_start(composer, True, True, 0)
window.add(column)
window.connect("destroy", Gtk.main_quit)


def read_clipboard(view, extra):
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    ok, atoms = clipboard.wait_for_targets()
    types = [atom.name() for atom in atoms] if ok else []
    uris = clipboard.wait_for_uris() if "text/uri-list" in types else None
    text = None if uris else clipboard.wait_for_text()
    say(dict(extra, kind="paste", types=types, uris=uris or [], text=text, focused=view.has_focus()))
    return False


def on_paste(view):
    # Report what the clipboard offers instead of GTK's text-only paste.
    view.stop_emission_by_name("paste-clipboard")
    if READ_AFTER_MS:
        GLib.timeout_add(READ_AFTER_MS, read_clipboard, view, {"key_at": time.time() * 1000})
    else:
        read_clipboard(view, {})


composer.connect("paste-clipboard", on_paste)


def on_input(channel, condition):
    if not channel.readline():
        Gtk.main_quit()
        return False
    return True


GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_input)
window.show_all()
search.grab_focus()


def announce():
    if window.is_active() or window.get_mapped():
        say({"kind": "ready"})
        return False
    return True


GLib.timeout_add(20, announce)
Gtk.main()
