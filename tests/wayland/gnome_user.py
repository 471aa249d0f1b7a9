# SPDX-License-Identifier: Apache-2.0
"""The user's keyboard in a headless GNOME Shell session: mutter's RemoteDesktop D-Bus, a session
kept for the whole story, so that its virtual keyboard stays one device (presses made just after a
new device appears are lost, as a key typed while a keyboard is plugged in)."""
import time

from gi.repository import Gio, GLib

RD = "org.gnome.Mutter.RemoteDesktop"
KEYSYMS = {"Control_L": 0xFFE3, "Shift_L": 0xFFE1, "Escape": 0xFF1B, "Return": 0xFF0D, "v": 0x76}


def keysym(name):
    if name in KEYSYMS:
        return KEYSYMS[name]
    if len(name) == 1 and 0x20 <= ord(name) < 0x7F:
        return ord(name)
    raise ValueError(f"no keysym for {name!r}")


class UserKeyboard:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.path = self._call("/org/gnome/Mutter/RemoteDesktop", RD, "CreateSession", None, "(o)")[0]
        self._call(self.path, RD + ".Session", "Start")

    def _call(self, path, interface, method, args=None, reply=None):
        result = self.bus.call_sync(RD, path, interface, method, args,
                                    GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 10000, None)
        return result.unpack() if result is not None else None

    def _key(self, name, down):
        self._call(self.path, RD + ".Session", "NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym(name), down)))

    def chord(self, *names, hold=0.0):
        """Presses the keys in order and lets them go in reverse, as Ctrl+V is typed; `hold`: seconds
        between the last press and the first release, as a person's fingers take."""
        for name in names:
            self._key(name, True)
        if hold:
            time.sleep(hold)
        for name in reversed(names):
            self._key(name, False)

    def type(self, text):
        for character in text:
            self.chord(character)

    def stop(self):
        try:
            self._call(self.path, RD + ".Session", "Stop")
        except GLib.Error:
            pass
