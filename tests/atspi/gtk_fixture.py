#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A small GTK application for the accessibility tests.

A window holding nested groups with a composer text view (accessible id
"codex-composer"), a search entry, a disabled text view and a button.
Commands on standard input, one per line:
  focus NAME   give NAME (composer, search, disabled, notes, button) keyboard focus
  hang         stop answering: block the main loop until standard input closes
Prints "ready" once the window is shown and the composer has focus, and
"focused NAME" after every focus command, once the widget has focus.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def named(widget, name, description=None, accessible_id=None):
    accessible = widget.get_accessible()
    accessible.set_name(name)
    if description:
        accessible.set_description(description)
    if accessible_id:
        accessible.set_accessible_id(accessible_id)
    return widget


window = Gtk.Window(title="Fixture")
window.set_default_size(480, 360)
outer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
inner = Gtk.Frame(label="Conversation")
column = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)

search = named(Gtk.SearchEntry(), "Search")
search.set_placeholder_text("Search chats")
composer = named(Gtk.TextView(), "Ask Codex", "Message composer", "codex-composer")
composer.set_size_request(-1, 80)
disabled = named(Gtk.TextView(), "Archived notes", accessible_id="archived")
disabled.set_sensitive(False)
notes = named(Gtk.TextView(), "Scratch notes")
button = Gtk.Button(label="Send")

column.pack_start(composer, True, True, 0)
column.pack_start(disabled, True, True, 0)
inner.add(column)
outer.pack_start(search, False, False, 0)
outer.pack_start(inner, True, True, 0)
outer.pack_start(notes, True, True, 0)
outer.pack_start(button, False, False, 0)
window.add(outer)
window.connect("destroy", Gtk.main_quit)

widgets = {"composer": composer, "search": search, "disabled": disabled, "notes": notes, "button": button}


def report_when_focused(name, line):
    widget = widgets[name]

    def check():
        if window.is_active() and widget.has_focus():
            print(line, flush=True)
            return False
        widget.grab_focus()
        return True

    GLib.timeout_add(20, check)


def on_command(channel, condition):
    line = channel.readline()
    if not line:
        Gtk.main_quit()
        return False
    words = line.split()
    if words[:1] == ["focus"] and len(words) == 2 and words[1] in widgets:
        window.present()
        widgets[words[1]].grab_focus()
        report_when_focused(words[1], "focused " + words[1])
    elif words[:1] == ["hang"]:
        print("hanging", flush=True)
        sys.stdin.read()  # blocks until standard input closes
        Gtk.main_quit()
        return False
    return True


GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_command)
window.show_all()
window.present()
composer.grab_focus()
report_when_focused("composer", "ready")
Gtk.main()
