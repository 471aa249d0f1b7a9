#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The bridge in Wayland sessions, as its host and the user see it: headless sway, KWin and
GNOME Shell, each with its XWayland. Run through tests/wayland/run.sh, which starts the session
(WAYLAND_DISPLAY, DISPLAY and the session bus set) and names the compositor.

  stories.py sway|kwin|gnome PASTE_BRIDGE [--only TEXT]...
  stories.py --list sway|kwin|gnome         the names of that compositor's stories

Prints gtest-style lines, which scripts/test.sh adds up.
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "e2e"))
from harness import (FIXTURE, MARKER, Bridge, CodexApp, Failure, OtherCopier, Recorder, Skip, check,  # noqa: E402
                     clipboard_marker, clipboard_read, clipboard_snapshot, clipboard_targets, make_certs, port_free,
                     wait_until, write_clipboard, write_png, xdotool)

FAMILY = {"sway": "wlroots", "kwin": "KWin", "gnome": "GNOME Shell"}
STORIES = []


def story(name, compositors):
    def register(function):
        STORIES.append((name, compositors, function))
        return function
    return register


class Session:
    def __init__(self, compositor, binary, work):
        self.compositor = compositor
        self.binary = binary
        self.work = pathlib.Path(work)
        self.bridges = []
        self.shot = str(self.work / "shot.png")
        write_png(self.shot, 40, 30, (200, 30, 30))
        self.closing = []  # what a compositor's stories keep for each other, ended at the end
        self._recorder = self._firefox_recorder = None

    def bridge(self, name):
        bridge = Bridge(self.binary, self.work, name)
        self.bridges.append(bridge)
        return bridge

    def bundle(self, bundle_id):
        return {"id": bundle_id, "files": [self.shot], "text": "notes from the bundle"}

    def recorder(self, port=0):
        """The fixture pages on loopback, with what they see recorded; Firefox's on port 8443."""
        attribute = "_firefox_recorder" if port else "_recorder"
        if getattr(self, attribute) is None:
            if port and not port_free(port):
                raise Skip(f"Firefox reaches the fixture only on port {port}, which is taken here")
            certs = self.work / "certs"
            if not certs.exists():
                make_certs(certs)
            recorder = Recorder(certs, port)
            self.closing.append(recorder.stop)
            setattr(self, attribute, recorder)
        return getattr(self, attribute)

    def close(self):
        for end in reversed(self.closing):
            end()


class SeatKeyboard:
    """A keyboard on the seat, as a user's would be: the headless compositor has none, and
    without one no window, X11 or native, gets the keyboard focus. A virtual keyboard (wtype's)
    that stays until stopped."""

    def __init__(self):
        self.proc = subprocess.Popen(["wtype", "-s", "600000"], stderr=subprocess.DEVNULL)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def wl_paste(mime_type):
    """The Wayland selection under `mime_type`, as a native window pasting it would get it."""
    result = subprocess.run(["wl-paste", "--no-newline", "--type", mime_type], capture_output=True, timeout=10)
    return result.stdout if result.returncode == 0 else None


KEPT = "a background process of ours serves what we own"


def status_of(bridge):
    return bridge.wait_line(0, lambda line: line.get("type") == "status", 30, "a status line")[1]


@story("the status says not ready and why (no XWayland first), and the tap stays for XWayland windows",
       ("sway", "kwin"))
def not_ready_with_the_reason(s):
    bridge = s.bridge("status")
    status = status_of(bridge)
    check(status == {"type": "status", "trusted": True, "ready": False, "reason": "no-key-route-for-wayland-windows"},
          f"status {status}")
    again = bridge.round_trip()
    check(again == status, f"asked again: {again}")
    bridge.wait_log(f"compositor {FAMILY[s.compositor]}, because", 10)
    bridge.wait_log("keyboard: tap installed", 10)
    check(bridge.stderr() == b"", f"stderr {bridge.stderr()[-300:]!r}")

    # Without XWayland nothing is reached at all: that comes first.
    display = os.environ.pop("DISPLAY")
    try:
        alone = s.bridge("no-xwayland")
    finally:
        os.environ["DISPLAY"] = display
    status = status_of(alone)
    check(status == {"type": "status", "trusted": True, "ready": False, "reason": "no-display"}, f"status {status}")
    alone.wait_log(f"compositor {FAMILY[s.compositor]}, because", 10)


@story("an armed Ctrl+V in an XWayland window is still taken; stages and the copy put back go on the Wayland "
       "clipboard, which outlives the bridge",
       ("sway",))
def xwayland_window_still_served(s):
    # GTK would pick Wayland; the stand-in must be an X11 client of XWayland.
    os.environ["GDK_BACKEND"] = "x11"
    keyboard = SeatKeyboard()
    codex = CodexApp()
    try:
        bridge = s.bridge("xwayland")
        status_of(bridge)
        xdotool("windowactivate", codex.window)
        wait_until(lambda: xdotool("getactivewindow").strip() == str(codex.window), 10, "the stand-in in front")
        # The host's copy, then the user's own Ctrl+V: the tap on XWayland takes it.
        write_clipboard(s.binary, s.bundle("b2"))
        bridge.send({"type": "arm", "bundle": s.bundle("b2")})
        bridge.round_trip()
        offset = bridge.log_offset()
        xdotool("key", "--clearmodifiers", "ctrl+v")
        bridge.wait_log("keyboard: paste shortcut in com.openai.codex taken for bundle b2", 10, offset)
        # The stand-in's search field has the keyboard, no composer: the key is handed on to it. A staged
        # paste the host asks for shows the rest (the composer focused through AT-SPI, stages, the copy
        # put back). A Ctrl+V into the composer itself is left out: under sway's XWayland the GTK
        # stand-in's composer shows as focused over AT-SPI only a while after GTK has given it the keyboard.
        bridge.wait_log("the keystroke goes on to the application", 10, offset)
        mark = bridge.mark()
        bridge.send({"type": "paste", "requestId": "p1", "bundle": s.bundle("b2")})
        result = bridge.wait_line(mark, lambda line: line.get("type") == "paste-result", 30, "the paste's result")[1]
        check(result == {"type": "paste-result", "requestId": "p1", "success": True, "count": 1}, f"result {result}")
        wait_until(lambda: len(codex.pastes()) == 2, 10, "the staged paste's two parts in the stand-in")

        # The copy came back after the paste; at quit our background owner keeps it, for native windows and,
        # through the compositor's mirror, for the X11 window in front.
        check("(clipboard: wayland (" in bridge.log(), "the clipboard is not the Wayland one:\n" + bridge.log()[:1500])
        wait_until(lambda: wl_paste(MARKER) == b"b2", 10, "the copy put back on the Wayland clipboard")
        check(bridge.quit() == 0, "the bridge's exit status")
        check(KEPT in bridge.log(), "what we own was not kept:\n" + bridge.log()[-1500:])
        check(wl_paste(MARKER) == b"b2", f"after quit the Wayland clipboard's marker is {wl_paste(MARKER)!r}")
        check(wl_paste("image/png") == pathlib.Path(s.shot).read_bytes(), "the screenshot's bytes after quit")
        check(clipboard_marker() == "b2", f"after quit the X11 window is offered {clipboard_targets()}")
    finally:
        codex.stop()
        keyboard.stop()


@story("--write-clipboard's item is served after it exits, to native windows and to the X11 window in front",
       ("sway",))
def write_clipboard_survives_the_hand_over(s):
    # sway mirrors the Wayland clipboard to X11 only while an X11 window has focus.
    os.environ["GDK_BACKEND"] = "x11"
    codex = CodexApp()
    try:
        xdotool("windowactivate", codex.window)
        wait_until(lambda: xdotool("getactivewindow").strip() == str(codex.window), 10, "an X11 window in front")
        result = subprocess.run([s.binary, "--write-clipboard"], capture_output=True, timeout=30,
                                input=(f'{{"id":"b3","files":["{s.shot}"],"text":"notes"}}\n').encode(),
                                env=dict(os.environ, PASTE_BRIDGE_LOG="info"))
        check(result.returncode == 0, f"exit {result.returncode}: {result.stderr[-400:]!r}")
        check(KEPT.encode() in result.stderr, f"the log: {result.stderr[-600:]!r}")
        check(wl_paste(MARKER) == b"b3", f"the Wayland clipboard's marker: {wl_paste(MARKER)!r}")
        check(wl_paste("image/png") == pathlib.Path(s.shot).read_bytes(), "the screenshot's bytes, natively")
        targets = clipboard_targets()
        for target in (MARKER, "image/png", "text/html", "UTF8_STRING"):
            check(target in targets, f"{target} not among {targets}")
        check(clipboard_read(MARKER) == b"b3", f"marker {clipboard_read(MARKER)!r}")
        check(clipboard_read("image/png") == pathlib.Path(s.shot).read_bytes(), "the screenshot's bytes")
    finally:
        codex.stop()


from gnome_stories import register as register_gnome  # noqa: E402

register_gnome(story, status_of)


def run(s, only):
    passed, skipped, failed = [], [], []
    for name, compositors, function in STORIES:
        title = f"{s.compositor}: {name}"
        if s.compositor not in compositors or (only and not any(o.lower() in title.lower() for o in only)):
            continue
        print(f"[ RUN      ] {title}", flush=True)
        started = time.monotonic()
        s.bridges = []
        try:
            function(s)
            passed.append(title)
            print(f"[       OK ] {title} ({(time.monotonic() - started) * 1000:.0f} ms)", flush=True)
        except Skip as reason:
            skipped.append(title)
            print(f"[  SKIPPED ] {title}: {reason}", flush=True)
        except Exception as error:  # a story's fault is its failure, never the runner's end
            failed.append(title)
            detail = str(error) if isinstance(error, Failure) else traceback.format_exc()
            print(f"[   FAIL   ] {title}: {detail}", flush=True)
            for bridge in s.bridges:
                print(f"    {bridge.log_path.name}: {bridge.log()[-2500:]}", flush=True)
        finally:
            for bridge in s.bridges:
                bridge.quit()
    print(f"[  PASSED  ] {len(passed)} tests.")
    if skipped:
        print(f"[  SKIPPED ] {len(skipped)} tests")
    if failed:
        print(f"[  FAILED  ] {len(failed)} tests, listed below:")
        for title in failed:
            print(f"[  FAILED  ] {title}")
    return not failed


def main():
    if sys.argv[1:2] == ["--list"]:
        for name, compositors, _ in STORIES:
            if sys.argv[2] in compositors:
                print(name)
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("compositor", choices=sorted(FAMILY))
    parser.add_argument("bridge")
    parser.add_argument("--only", action="append", default=[])
    args = parser.parse_args()
    for variable in ("WAYLAND_DISPLAY", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        if not os.environ.get(variable):
            sys.exit(f"no {variable}: run these through tests/wayland/run.sh")
    with tempfile.TemporaryDirectory(prefix="pb-wayland-") as work:
        session = Session(args.compositor, os.path.abspath(args.bridge), work)
        try:
            return 0 if run(session, args.only) else 1
        finally:
            session.close()


if __name__ == "__main__":
    sys.exit(main())
