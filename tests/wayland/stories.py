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
import json
import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "e2e"))
from harness import (FIREFOX_PREFS, MARKER, Bridge, CodexApp, Failure, Recorder, Skip, arm, check,  # noqa: E402
                     clipboard_marker, clipboard_read, clipboard_targets, make_certs, outcome, port_free,
                     wait_until, write_clipboard, write_png, xdotool)
import harness  # noqa: E402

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
        self._recorder = self._firefox_recorder = self._user = None

    def bridge(self, name, binary=None):
        bridge = Bridge(binary or self.binary, self.work, name)
        self.bridges.append(bridge)
        return bridge

    def bundle(self, bundle_id):
        return {"id": bundle_id, "files": [self.shot], "text": "notes from the bundle"}

    @property
    def certs(self):
        certs = self.work / "certs"
        if not certs.exists():
            make_certs(certs)
        return certs

    def recorder(self, port=0):
        """The fixture pages on loopback, with what they see recorded; Firefox's on port 8443."""
        attribute = "_firefox_recorder" if port else "_recorder"
        if getattr(self, attribute) is None:
            if port and not port_free(port):
                raise Skip(f"Firefox reaches the fixture only on port {port}, which is taken here")
            recorder = Recorder(self.certs, port)
            self.closing.append(recorder.stop)
            setattr(self, attribute, recorder)
        return getattr(self, attribute)

    def user(self):
        """The user's keyboard, one for the whole run (its keymap stays, as a real keyboard's)."""
        if self._user is None:
            self._user = UserKeyboard(pathlib.Path(self.binary).parents[1] / "tests" / "wayland" / "wayland_user_keyboard")
            self.closing.append(self._user.stop)
        return self._user

    def close(self):
        for end in reversed(self.closing):
            end()


class UserKeyboard:
    """The user at a keyboard of the seat: our test tool's one virtual keyboard, driven line by line."""

    def __init__(self, tool):
        if not tool.exists():
            raise Skip(f"no {tool.name} in this build")
        self.proc = subprocess.Popen([str(tool)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        check(self.proc.stdout.readline().strip() == "ready", "the user's keyboard did not start")

    def do(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        check(answer == "ok", f"the user's keyboard answered {answer!r} to {command!r}")

    def chord(self, keys):
        self.do(f"chord {keys}")

    def type(self, text):
        self.do(f"type {text}")

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def sway_windows():
    """The windows in sway's tree, with their process, app_id and focus: what a failure leaves behind."""
    tree = subprocess.run(["swaymsg", "-t", "get_tree", "-r"], capture_output=True, timeout=10)
    found = []

    def walk(node):
        if node.get("pid"):
            found.append((node.get("pid"), node.get("app_id") or node.get("shell"), node.get("name"), node.get("focused")))
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            walk(child)
    if tree.returncode == 0:
        walk(json.loads(tree.stdout))
    return found


def wl_snapshot():
    """Every type on the Wayland clipboard with its bytes, as a native window pasting it would get them."""
    listed = subprocess.run(["wl-paste", "--list-types"], capture_output=True, timeout=10)
    types = listed.stdout.decode().split() if listed.returncode == 0 else []
    return {t: wl_paste(t) for t in types}


def wl_write_clipboard(s, bundle):
    """The host's copy, on a desktop where the X11 clipboard reaches native windows only through the Wayland one."""
    result = subprocess.run([s.binary, "--write-clipboard"], input=(json.dumps(bundle) + "\n").encode(),
                            capture_output=True, timeout=30)
    check(result.returncode == 0, f"--write-clipboard exited {result.returncode}: {result.stderr[-400:]!r}")
    wait_until(lambda: wl_paste(MARKER) == bundle["id"].encode(), 10, "the bundle's marker on the Wayland clipboard")


class NativeChromium:
    """Chromium as a native Wayland client, on the fixture's pages."""

    def __init__(self, s, url):
        # sway 1.7 leaves the seat without an active keyboard when the one last used goes (a bridge's
        # own, at its exit), and a Chromium started before the user's next key crashes at start (measured:
        # SIGSEGV, every time). The user's key comes first; the limit is written down in platform/README.md.
        s.user().do("press Shift_L")
        s.user().do("release Shift_L")
        self.recorder = recorder = s.recorder()
        mark = recorder.mark()
        profile = s.work / f"chromium-{len(s.bridges)}-{time.monotonic_ns()}"
        self.proc = subprocess.Popen(["bash", str(harness.FIXTURE / "chromium.sh"), str(recorder.port), str(s.certs),
                                      str(profile), url, "--ozone-platform=wayland"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            self.ready = recorder.wait_ready(mark, url, 60)
        except Failure as failure:
            raise Failure(f"{failure}; Chromium {'running' if self.proc.poll() is None else f'exited {self.proc.returncode}'}"
                          f"; sway's windows: {sway_windows()}") from None
        keys_reach(s, recorder)

    stop = harness.Browser.stop  # needs only the process


def keys_reach(s, recorder):
    """Until the page hears the user's keys: a window just mapped gets the keyboard a moment after its page
    has loaded. Escape, which the composer ignores, is pressed until the page sees one."""
    def heard():
        records = recorder.mark()
        s.user().chord("Escape")
        try:
            return wait_until(lambda: any(k["key"] == "Escape" for k in recorder.keys(records)), 1, "Escape")
        except Failure:
            return False
    wait_until(heard, 20, "the page hearing the user's keys")


def wl_paste(mime_type):
    """The Wayland selection under `mime_type`, as a native window pasting it would get it."""
    result = subprocess.run(["wl-paste", "--no-newline", "--type", mime_type], capture_output=True, timeout=10)
    return result.stdout if result.returncode == 0 else None


KEPT = "a background process of ours serves what we own"


def status_of(bridge):
    return bridge.wait_line(0, lambda line: line.get("type") == "status", 30, "a status line")[1]


@story("the status says ready where every window's Ctrl+V reaches us, else not ready and why (no XWayland first)",
       ("sway",))
def status_with_the_reason(s):
    bridge = s.bridge("status")
    status = status_of(bridge)
    if s.compositor == "sway":
        # The input method's grab sees native and XWayland windows alike.
        check(status == {"type": "status", "trusted": True, "ready": True}, f"status {status}")
        bridge.wait_log("keyboard: every window's keys through an input method grab", 10)
    else:
        check(status == {"type": "status", "trusted": True, "ready": False,
                         "reason": "no-key-route-for-wayland-windows"}, f"status {status}")
        bridge.wait_log("keyboard: tap installed", 10)
    again = bridge.round_trip()
    check(again == status, f"asked again: {again}")
    bridge.wait_log(f"compositor {FAMILY[s.compositor]}, because", 10)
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


@story("sway with the user's own input method holding the seat: not ready, input-method-busy; ready once it quits",
       ("sway",))
def input_method_busy(s):
    tool = pathlib.Path(s.binary).parents[1] / "tests" / "wayland" / "wayland_user_keyboard"
    method = subprocess.Popen([str(tool), "--input-method"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        check(method.stdout.readline().strip() == "ready", "the user's input method did not start")
        bridge = s.bridge("busy")
        status = status_of(bridge)
        check(status == {"type": "status", "trusted": True, "ready": False, "reason": "input-method-busy"},
              f"status {status}")
        method.stdin.close()
        method.wait(timeout=10)
        ready = {"type": "status", "trusted": True, "ready": True}
        wait_until(lambda: bridge.round_trip() == ready, 10, "a ready status once the input method quit")
    finally:
        if method.poll() is None:
            method.kill()
            method.wait()


@story("arming on a seat whose last keyboard went away leaves sway and the session running", ("sway",))
def grab_after_the_keyboard_went(s):
    # sway 1.7 ends the whole session at an input method's grab while the seat has no active keyboard
    # (measured). A tool's keyboard that comes and goes (wtype) leaves the seat so.
    # A keyboard made after the bridge's own is the active one until it goes.
    bridge = s.bridge("keyboard-gone")
    check(status_of(bridge)["ready"], "the bridge is not ready")
    tool = subprocess.Popen(["wtype", "-s", "200", "q"], stderr=subprocess.DEVNULL)
    tool.wait(timeout=10)
    armed(s, s.bundle(f"gone-{time.monotonic_ns()}"), bridge)
    version = subprocess.run(["swaymsg", "-t", "get_version"], capture_output=True, timeout=10)
    check(version.returncode == 0, f"sway does not answer after the grab: {version.stderr!r}")
    check(bridge.proc.poll() is None, "the bridge ended")


NOTES = "Café ☕ — notes\nsecond line"


def armed(s, bundle, bridge):
    """The host's copy on the clipboard and the bundle armed, once the bridge holds the seat's keyboard."""
    wl_write_clipboard(s, bundle)
    arm(bridge, bundle, "seat's keyboard grabbed", "seat's keyboard let go")
    return bridge


def warm_up(s, bridge, recorder=None):
    """One armed Ctrl+V whatever its outcome, as the X11 stories start: a young browser may miss the
    messaging time-out of its first look-up (the X11 suite has a story of its own for that). Done once the
    page has what was pasted: a browser still busy with an image may miss the next look-up's time-out too."""
    armed(s, s.bundle(f"warm-up-{time.monotonic_ns()}"), bridge)
    mark, offset = bridge.mark(), bridge.log_offset()
    records = recorder.mark() if recorder else None
    s.user().chord("ctrl+v")
    wait_until(lambda: bridge.outcomes(mark) or "keystroke goes on" in bridge.log()[offset:], 30, "the warm-up paste")
    if recorder:
        staged = bridge.outcomes(mark) == [{"type": "pasted", "count": 1}]
        try:
            recorder.wait_pastes(records, 2 if staged else 1, 15)
        except Failure:
            pass  # whatever the warm-up did, the story proper says what it must

    bridge.send({"type": "disarm"})
    bridge.round_trip()


def staged_in_native_window(s, start_browser):
    user = s.user()
    shots = [write_png(str(s.work / f"native-{i}.png"), w, h, c)
             for i, (w, h, c) in enumerate([(120, 80, (220, 40, 40)), (90, 150, (40, 80, 220))])]
    bundle = {"id": f"native-{time.monotonic_ns()}", "files": shots, "text": NOTES}
    # The bridge first, as a user's runs from log-in on: it switches on the accessibility of each
    # browser as it starts, and a browser's tree takes a while to build after that.
    bridge = s.bridge(f"native-{bundle['id']}")
    check(status_of(bridge) == {"type": "status", "trusted": True, "ready": True}, "the bridge is not ready")
    browser = start_browser(s, "https://claude.ai/new")
    try:
        check("ProseMirror" in browser.ready["active"]["class"], f"the composer has no focus: {browser.ready}")
        warm_up(s, bridge, browser.recorder)
        armed(s, bundle, bridge)
        before = wl_snapshot()
        # Typing while armed reaches the page whole and in order, through our grab and keyboard.
        records = browser.recorder.mark()
        user.type("hello wayland")
        wait_until(lambda: browser.recorder.typed(records) == "hello wayland", 10,
                   f"the typed text in the page (got {browser.recorder.typed(records)!r})")
        mark, records = bridge.mark(), browser.recorder.mark()
        user.chord("ctrl+v")
        result = outcome(bridge, mark)
        check(result == {"type": "pasted", "count": 2}, f"outcome {result}")
        pastes = browser.recorder.wait_pastes(records, 3, 10)
        check([p["images"][0]["size"] if p["images"] else None for p in pastes] == [[120, 80], [90, 150], None],
              f"the pastes: {pastes}")
        check(pastes[-1]["text"] == NOTES, f"the notes paste was {pastes[-1]}")
        check(all("ProseMirror" in p["target"]["class"] for p in pastes), f"targets {[p['target'] for p in pastes]}")
        wait_until(lambda: wl_snapshot() == before, 10, "the copied item back on the clipboard byte for byte")
        # And after the paste, still armed: the user's typing goes on whole.
        records = browser.recorder.mark()
        user.type("after")
        wait_until(lambda: browser.recorder.typed(records) == "after", 10, f"typing after the paste (got {browser.recorder.typed(records)!r})")
        check(bridge.stderr() == b"", f"stderr {bridge.stderr()[-300:]!r}")
    finally:
        browser.stop()


class NativeFirefox:
    """Firefox as a native Wayland client, on the fixture's pages (reached on port 8443 only)."""

    def __init__(self, s, url):
        if shutil.which("firefox-esr") is None:
            raise Skip("firefox-esr is not installed")
        self.recorder = recorder = s.recorder(8443)
        profile = s.work / f"firefox-{time.monotonic_ns()}" / "profile"
        profile.mkdir(parents=True)
        (profile / "user.js").write_text("".join(f'user_pref("{k}", {json.dumps(v)});\n'
                                                 for k, v in harness.FIREFOX_PREFS.items()))
        subprocess.run(["certutil", "-N", "-d", f"sql:{profile}", "--empty-password"], check=True, capture_output=True)
        subprocess.run(["certutil", "-A", "-d", f"sql:{profile}", "-n", "e2e", "-t", "C,,", "-i",
                        str(s.certs / "cert.pem")], check=True, capture_output=True)
        # Firefox refuses to run as root with the compositor's runtime dir (nobody's): one of its own.
        # WAYLAND_DISPLAY is an absolute path, so the socket is found without it.
        runtime = profile.parent / "runtime"
        runtime.mkdir(mode=0o700)
        env = dict(os.environ, HOME=str(profile.parent), MOZ_CRASHREPORTER_DISABLE="1", MOZ_ENABLE_WAYLAND="1",
                   XDG_RUNTIME_DIR=str(runtime))
        mark = recorder.mark()
        self.proc = subprocess.Popen(["firefox-esr", "--no-remote", "--profile", str(profile), url], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            self.ready = recorder.wait_ready(mark, url, 90)
        except Failure as failure:
            raise Failure(f"{failure}; Firefox {'running' if self.proc.poll() is None else f'exited {self.proc.returncode}'}"
                          f"; sway's windows: {sway_windows()}") from None

    stop = NativeChromium.stop


@story("native Firefox, Claude: an armed Ctrl+V stages two screenshots, then the notes; typing while armed "
       "arrives whole and in order; the copy is back byte for byte", ("sway",))
def native_firefox_claude(s):
    staged_in_native_window(s, NativeFirefox)


STOPPED = "Pasting stopped because the destination or clipboard changed."


@story("native Chromium: a key typed during a pause stops the paste, and the user's Ctrl+V on a stage is dropped; "
       "the copy is back", ("sway",))
def native_interrupted(s):
    user = s.user()
    bridge = s.bridge("interrupted")
    check(status_of(bridge)["ready"], "the bridge is not ready")
    browser = NativeChromium(s, "https://claude.ai/new")
    try:
        warm_up(s, bridge, browser.recorder)
        for interruption in ("type x", "chord ctrl+v"):
            shots = [write_png(str(s.work / f"stop-{i}.png"), 60 + i, 40, (40, 170, 60)) for i in range(3)]
            bundle = {"id": f"stop-{time.monotonic_ns()}", "files": shots, "text": NOTES}
            armed(s, bundle, bridge)
            before = wl_snapshot()
            mark, records = bridge.mark(), s.recorder().mark()
            user.chord("ctrl+v")
            s.recorder().wait_pastes(records, 1, 10)
            user.do(interruption)
            result = outcome(bridge, mark)
            check(result == {"type": "error", "message": STOPPED}, f"after {interruption!r}: {result}")
            pastes = s.recorder().pastes(records)
            check(len(pastes) == 1 or (interruption == "type x" and len(pastes) < 4),
                  f"after {interruption!r} the stages went on: {len(pastes)} pastes")
            wait_until(lambda: wl_snapshot() == before, 10, f"the copied item back after {interruption!r}")
    finally:
        browser.stop()


@story("a bridge killed while armed leaves the keyboard free: typing and Ctrl+V reach the page as before",
       ("sway",))
def killed_while_armed(s):
    user = s.user()
    browser = NativeChromium(s, "https://claude.ai/new")
    try:
        bridge = s.bridge("killed")
        check(status_of(bridge)["ready"], "the bridge is not ready")
        armed(s, s.bundle(f"killed-{time.monotonic_ns()}"), bridge)
        bridge.proc.kill()
        bridge.proc.wait(timeout=10)
        subprocess.run(["wl-copy", "after the bridge"], check=True, timeout=10)
        records = s.recorder().mark()
        user.type("free")
        user.chord("ctrl+v")
        pastes = s.recorder().wait_pastes(records, 1, 10)
        check(pastes[0]["text"] == "after the bridge", f"the paste after the kill: {pastes}")
        wait_until(lambda: typed(s, records) == "free", 10, f"typing after the kill (got {typed(s, records)!r})")
    finally:
        browser.stop()


def typed(s, mark):
    return s.recorder().typed(mark)


@story("native Chromium, Claude: an armed Ctrl+V stages two screenshots, then the notes; typing while armed "
       "arrives whole and in order; the copy is back byte for byte", ("sway",))
def native_chromium_claude(s):
    staged_in_native_window(s, NativeChromium)


@story("native Chromium: Ctrl+V with nothing armed, and Ctrl+Shift+V armed, paste the user's own clipboard untouched",
       ("sway",))
def native_passes_untouched(s):
    user = s.user()
    browser = NativeChromium(s, "https://claude.ai/new")
    try:
        bridge = s.bridge("untouched")
        check(status_of(bridge)["ready"], "the bridge is not ready")
        subprocess.run(["wl-copy", "the user's own words"], check=True, timeout=10)
        records = s.recorder().mark()
        user.chord("ctrl+v")
        pastes = s.recorder().wait_pastes(records, 1, 10)
        check(pastes[0]["text"] == "the user's own words", f"not armed: {pastes}")
        armed(s, s.bundle(f"untouched-{time.monotonic_ns()}"), bridge)
        mark, records = bridge.mark(), s.recorder().mark()
        user.chord("ctrl+shift+v")
        pastes = s.recorder().wait_pastes(records, 1, 10)
        check(not bridge.outcomes(mark), f"Ctrl+Shift+V armed was taken: {bridge.since(mark)}")
    finally:
        browser.stop()


@story("an armed Ctrl+V in an XWayland window is still taken; stages and the copy put back go on the Wayland "
       "clipboard, which outlives the bridge",
       ("sway",))
def xwayland_window_still_served(s):
    # GTK would pick Wayland; the stand-in must be an X11 client of XWayland.
    os.environ["GDK_BACKEND"] = "x11"
    user = s.user()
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
        bridge.wait_log("keyboard: the seat's keyboard grabbed", 10)
        offset = bridge.log_offset()
        # Typed at the seat's keyboard, as the user does: XTest into XWayland would pass the compositor by.
        user.chord("ctrl+v")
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


# --- KDE Plasma (KWin 5.27): every window reached through kglobalaccel and fake input --------------------

KWIN_NOTES = "Café ☕ — première note\nSegunda línea con ñ\n\n\tÚltima: 100 % 😀"
RED, GREEN, BLUE, ORANGE = (220, 40, 40), (40, 170, 60), (40, 80, 220), (240, 150, 20)


def grant_fake_input(executable, name):
    """The .desktop file through which KWin offers its fake input to `executable` (the package installs the
    bridge's own); session.sh put this directory on KWin's XDG_DATA_DIRS. Written once: each change makes KWin
    rebuild its application cache at the next client's connection, which holds that client's first answer."""
    entry = pathlib.Path(os.environ["PB_SESSION_APPLICATIONS"]) / f"{name}.desktop"
    text = (f"[Desktop Entry]\nType=Application\nName={name}\nExec={executable}\nNoDisplay=true\n"
            "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n")
    if not entry.exists() or entry.read_text() != text:
        entry.write_text(text)


class KwinUser:
    """The user's keyboard: a program of ours typing through KWin's fake input on its own connection, kept for the
    whole run as a keyboard stays plugged in (a fake-input client coming or going changes the seat's capabilities,
    and Chromium then makes its wl_keyboard anew: a key held meanwhile reaches it as a release only)."""

    def __init__(self, build):
        self.tool = build / "tests" / "kde" / "kde_user_keys"
        if not self.tool.exists():
            raise Skip(f"no {self.tool}: build the kde_user_keys target")
        grant_fake_input(self.tool, "pb-test-user-keys")
        # Granted once KWin's application cache holds the new entries: the first connection waits for it.
        wait_until(lambda: subprocess.run([str(self.tool), "pause:0"], capture_output=True, timeout=30).returncode == 0,
                   30, "KWin's fake input granted to the user's keyboard")
        self.proc = subprocess.Popen([str(self.tool)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)

    def keys(self, *what):
        """Types `what` in order; returns each argument's send time (CLOCK_REALTIME ms)."""
        self.proc.stdin.write("\t".join(what) + "\n")
        self.proc.stdin.flush()
        times = []
        for line in self.proc.stdout:
            if line.strip() == "done":
                return times
            times.append(int(line.split()[0]))
        raise Failure(f"the user's keyboard ended: {self.proc.stderr.read().strip()}")

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def kglobalaccel(method, signature, *arguments):
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    return bus.call_sync("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", method,
                         GLib.Variant(signature, arguments), None, 0, 5000, None).unpack()


def kglobalaccel_actions():
    """Our component's actions in kglobalaccel, as any session client can list them."""
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    try:
        reply = bus.call_sync("org.kde.kglobalaccel", "/component/paste_bridge", "org.kde.kglobalaccel.Component",
                              "shortcutNames", GLib.Variant("(s)", ("default",)), None, 0, 5000, None)
    except GLib.Error:
        return []  # no component of ours at all
    return reply.unpack()[0]


def wl_copy(text):
    subprocess.run(["wl-copy", text], check=True, timeout=10)
    wait_until(lambda: wl_paste("text/plain;charset=utf-8") == text.encode(), 10, "the user's copy")


class KwinStage:
    """The KWin stories' shared pieces: the recording fixture server and native browsers on it."""

    def __init__(self, s):
        self.s = s
        cache = pathlib.Path(s.binary).parents[1] / "CMakeCache.txt"
        sanitized = cache.exists() and any(line.startswith("PB_SANITIZE:") and line.split("=", 1)[1].strip()
                                           for line in cache.read_text(errors="replace").splitlines())
        if sanitized:
            # Measured: KWin 5.27 reads the whole executable of a client a .desktop file grants before its first
            # answer, at each of its connections, about 20 ms a megabyte here, with its main thread (and the
            # kglobalaccel inside it) held meanwhile. A sanitizer build (about 70 MB; the release one is 2 MB)
            # holds it beyond the 1 s bounds of the clipboard and of our calls, so what fails is the setting.
            raise Skip(f"a sanitizer build ({os.path.getsize(s.binary) // 2**20} MB): KWin stalls reading it at "
                       "each connection longer than the 1 s bounds")
        # Made once: make_cert.sh does not expect its directory to exist.
        if not hasattr(s, "certs"):
            s.certs = make_certs(s.work / "certs")
        self.certs = s.certs
        self.recorder = Recorder(self.certs, 0)
        self.browser = None
        grant_fake_input(s.binary, "pb-test-bridge")
        self.user = KwinUser(pathlib.Path(s.binary).parents[1])

    def firefox(self, url):
        """Native Firefox (its Wayland backend) on `url`; returns the page's ready record."""
        profile = self.s.work / f"firefox-{time.monotonic_ns()}" / "profile"
        profile.mkdir(parents=True)
        prefs = dict(FIREFOX_PREFS, **{"network.socket.forcePort": f"443={self.recorder.port}"})
        (profile / "user.js").write_text("".join(f'user_pref("{k}", {json.dumps(v)});\n' for k, v in prefs.items()))
        subprocess.run(["certutil", "-N", "-d", f"sql:{profile}", "--empty-password"], check=True, capture_output=True)
        subprocess.run(["certutil", "-A", "-d", f"sql:{profile}", "-n", "e2e", "-t", "C,,", "-i",
                        str(self.certs / "cert.pem")], check=True, capture_output=True)
        # Firefox refuses to run as root with a runtime directory of another user's (the compositor's, nobody's);
        # WAYLAND_DISPLAY names the socket by its full path, so a directory of its own does.
        runtime = profile.parent / "runtime"
        runtime.mkdir(mode=0o700)
        env = dict(os.environ, HOME=str(profile.parent), MOZ_CRASHREPORTER_DISABLE="1", MOZ_ENABLE_WAYLAND="1",
                   GDK_BACKEND="wayland", XDG_RUNTIME_DIR=str(runtime))
        env.pop("DISPLAY", None)
        return self._start(["firefox-esr", "--no-remote", "--profile", str(profile), url], env, url)

    def chromium(self, url):
        """Native Chromium (Ozone Wayland), its default flags otherwise."""
        env = dict(os.environ, CHROMIUM_FLAGS="--ozone-platform=wayland")
        fixture = pathlib.Path(__file__).resolve().parents[1] / "desktop" / "fixture"
        return self._start(["bash", str(fixture / "chromium.sh"), str(self.recorder.port), str(self.certs),
                            str(self.s.work / f"chromium-{time.monotonic_ns()}"), url], env, url)

    def _start(self, command, env, url):
        if shutil.which(command[0]) is None and command[0] != "bash":
            raise Skip(f"{command[0]} is not installed")
        self.stop()
        mark = self.recorder.mark()
        self.browser = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        return self.recorder.wait_ready(mark, url, 90)

    def stop(self):
        if self.browser and self.browser.poll() is None:
            os.killpg(self.browser.pid, signal.SIGTERM)
            try:
                self.browser.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(self.browser.pid, signal.SIGKILL)
                self.browser.wait()
        self.browser = None

    def close(self):
        self.stop()
        self.user.stop()
        self.recorder.stop()

    def bridge(self):
        bridge = self.s.bridge(f"bridge-{time.monotonic_ns()}")
        status = status_of(bridge)
        check(status == {"type": "status", "trusted": True, "ready": True}, f"status {status}")
        return bridge

    def arm(self, bridge, bundle):
        offset = bridge.log_offset()
        result = subprocess.run([self.s.binary, "--write-clipboard"], input=(json.dumps(bundle) + "\n").encode(),
                                capture_output=True, timeout=30)
        check(result.returncode == 0, f"--write-clipboard exited {result.returncode}: {result.stderr[-400:]!r}")
        wait_until(lambda: wl_paste(MARKER) == bundle["id"].encode(), 10, "the copy's marker on the Wayland clipboard")
        bridge.send({"type": "arm", "bundle": bundle})
        bridge.round_trip()
        wait_until(lambda: bridge.log().rfind("Ctrl+V is our global shortcut") > bridge.log().rfind("Ctrl+V let go"),
                   10, "our Ctrl+V shortcut in kglobalaccel")

    def press_staged(self, bridge):
        """The user's Ctrl+V that starts a staged paste; returns the bridge's and the page's marks from just before
        it. A just-started Firefox may answer its first look-up later than the messaging time-out allows, and the
        key is then handed on unstaged (the e2e stories measure that): the user presses once more."""
        for attempt in (1, 2):
            mark, records, offset = bridge.mark(), self.recorder.mark(), bridge.log_offset()
            self.user.keys("ctrl+v")
            said = wait_until(lambda: next((t for t in ("stage(s) of bundle", "goes on to the application")
                                            if t in bridge.log()[offset:]), None), 10, "the bridge's decision")
            if said == "stage(s) of bundle":
                return mark, records
            check(attempt == 1, "the second Ctrl+V was handed on unstaged too:\n" + bridge.log()[offset:])
            self.recorder.wait_pastes(records, 1, 10)  # the handed-on key's paste, before the next press

    def shots(self, specs):
        return [write_png(self.s.work / f"shot-{i}-{time.monotonic_ns()}.png", w, h, c)
                for i, ((w, h), c) in enumerate(specs)]

    def staged(self, bridge, specs, notes=KWIN_NOTES):
        """Armed with `specs`' screenshots and the notes, the user's Ctrl+V: each stage lands in Claude's composer in
        order and the user's copy is back byte for byte."""
        bundle = {"id": f"kwin-{time.monotonic_ns()}-é", "files": self.shots(specs), "text": notes}
        self.arm(bridge, bundle)
        before = wl_snapshot()
        mark, records = self.press_staged(bridge)
        result = bridge.wait_line(mark, lambda l: l.get("type") in ("pasted", "error"), 30, "the paste's outcome")[1]
        check(result == {"type": "pasted", "count": len(specs)}, f"outcome {result}")
        pastes = self.recorder.wait_pastes(records, len(specs) + 1, 10)
        check([p["images"][0]["size"] if p["images"] else None for p in pastes[:-1]] == [list(w) for w, _ in specs],
              f"the screenshots' pastes: {pastes}")
        check(pastes[-1]["images"] == [] and pastes[-1]["text"] == notes, f"the notes paste was {pastes[-1]}")
        check(all("ProseMirror" in p["target"]["class"].split() for p in pastes), "not all into the composer")
        wait_until(lambda: wl_snapshot() == before, 10, "the copy back on the Wayland clipboard byte for byte")
        check(before.get(MARKER) == bundle["id"].encode(), f"the copy before the paste: {sorted(before)}")
        return bundle


def kwin_story(name):
    def register(function):
        def run_with_stage(s):
            stage = KwinStage(s)
            try:
                function(s, stage)
            finally:
                stage.close()
        return story(name, ("kwin",))(run_with_stage)
    return register


@kwin_story("the status says ready (every window is reached); without fake input it says why")
def kwin_status(s, stage):
    bridge = stage.bridge()
    bridge.wait_log("keyboard: kde (kglobalaccel", 10)
    bridge.wait_log("frontmost application: kde (KWin script)", 10)
    check(bridge.stderr() == b"", f"stderr {bridge.stderr()[-300:]!r}")
    # A copy KWin knows no .desktop file for is refused fake input: a passed Ctrl+V could not be given back.
    copy = s.work / "unnamed-paste-bridge"
    shutil.copy(s.binary, copy)
    refused = s.bridge("no-fake-input", str(copy))
    status = status_of(refused)
    check(status == {"type": "status", "trusted": True, "ready": False, "reason": "fake-input-not-granted"},
          f"status {status}")
    # XWayland windows are still served, by the X11 keyboard.
    refused.wait_log("XWayland windows only (no KWin fake input)", 10)
    refused.wait_log("keyboard: tap installed", 10)

    # Another component's Ctrl+V: ours would be refused, and the status says so until it is gone.
    other = ["another-application", "paste", "Another application", "Paste"]
    kglobalaccel("doRegister", "(as)", other)
    check(kglobalaccel("setShortcut", "(asaiu)", other, [0x04000056], 0x2 | 0x4) == ([0x04000056],), "not bound")
    try:
        taken = s.bridge("taken")
        status = status_of(taken)
        check(status == {"type": "status", "trusted": True, "ready": False, "reason": "shortcut-taken"},
              f"status {status}")
        mark = taken.mark()
    finally:
        kglobalaccel("unRegister", "(as)", other)
    taken.wait_line(mark, lambda l: l == {"type": "status", "trusted": True, "ready": True}, 10,
                    "ready once Ctrl+V is free")


@kwin_story("native Firefox, Claude: typing while armed reaches the page whole, then two screenshots and the notes; "
            "the copy is back byte for byte")
def kwin_firefox_claude(s, stage):
    ready = stage.firefox("https://claude.ai/new")
    check("ProseMirror" in ready["active"]["class"], f"the composer has no focus: {ready['active']}")
    bridge = stage.bridge()
    stage.arm(bridge, {"id": "typing", "files": stage.shots([((50, 50), RED)]), "text": "t"})
    records = stage.recorder.mark()
    stage.user.keys("text:the quick brown fox 1234567890")
    wait_until(lambda: stage.recorder.typed(records) == "the quick brown fox 1234567890", 10,
               f"the typed text in the page (got {stage.recorder.typed(records)!r})")
    stage.staged(bridge, [((360, 240), GREEN), ((200, 300), ORANGE)])
    check(bridge.stderr() == b"", f"stderr {bridge.stderr()[-300:]!r}")


@kwin_story("native Chromium, Claude: typing while armed reaches the page, then a screenshot and the notes")
def kwin_chromium_claude(s, stage):
    ready = stage.chromium("https://claude.ai/new")
    check("ProseMirror" in ready["active"]["class"], f"the composer has no focus: {ready['active']}")
    bridge = stage.bridge()
    stage.arm(bridge, {"id": "typing", "files": stage.shots([((50, 50), RED)]), "text": "t"})
    records = stage.recorder.mark()
    stage.user.keys("text:pack my box with five dozen liquor jugs")
    wait_until(lambda: stage.recorder.typed(records) == "pack my box with five dozen liquor jugs", 10,
               f"the typed text in the page (got {stage.recorder.typed(records)!r})")
    stage.staged(bridge, [((300, 200), BLUE)])


@kwin_story("Ctrl+V passes: nothing armed (untouched), and armed without the copy's marker (typed again in time)")
def kwin_passes(s, stage):
    stage.firefox("https://claude.ai/new")
    bridge = stage.bridge()
    for armed in (False, True):
        if armed:
            stage.arm(bridge, {"id": "gone", "files": stage.shots([((60, 60), RED)]), "text": "x"})
        wl_copy(f"the user's own copy {armed}")
        mark, records = bridge.mark(), stage.recorder.mark()
        offset = bridge.log_offset()
        stage.user.keys("ctrl+v")
        pastes = stage.recorder.wait_pastes(records, 1, 10)
        check(pastes[0]["text"] == f"the user's own copy {armed}", f"armed {armed}: the page got {pastes}")
        bridge.round_trip()
        check(bridge.outcomes(mark) == [], f"the bridge spoke: {bridge.outcomes(mark)}")
        if armed:
            check("clipboard holds no marker" in bridge.log()[offset:], "the shortcut never reached the logic")
        check(len(stage.recorder.pastes(records)) == 1, f"pasted twice: {stage.recorder.pastes(records)}")


@kwin_story("the user's Ctrl+V during a pause stops the paste; the copy is back")
def kwin_key_during_pause(s, stage):
    stage.firefox("https://claude.ai/new")
    bridge = stage.bridge()
    bundle = {"id": "paused", "files": stage.shots([((320, 200), RED), ((240, 360), GREEN), ((500, 120), BLUE)]),
              "text": KWIN_NOTES}
    stage.arm(bridge, bundle)
    before = wl_snapshot()
    mark, records = stage.press_staged(bridge)
    stage.recorder.wait_pastes(records, 1, 10)
    stage.user.keys("ctrl+v")
    result = bridge.wait_line(mark, lambda l: l.get("type") in ("pasted", "error"), 30, "the paste's outcome")[1]
    check(result == {"type": "error", "message": STOPPED}, f"outcome {result}")
    check(len(stage.recorder.pastes(records)) < 4, f"went on: {stage.recorder.pastes(records)}")
    wait_until(lambda: wl_snapshot() == before, 10, "the copy back on the Wayland clipboard byte for byte")


@kwin_story("stopped while armed (Ctrl+Z on its host): the user's Ctrl+V pastes in the page untouched; continued, "
            "Ctrl+V is staged again")
def kwin_stopped_while_armed(s, stage):
    stage.firefox("https://claude.ai/new")
    bridge = Bridge(s.binary, s.work, f"stopped-{time.monotonic_ns()}", own_group=True)
    s.bridges.append(bridge)
    check(status_of(bridge)["ready"], "not ready")
    bundle = {"id": "stopped", "files": stage.shots([((300, 200), GREEN)]), "text": KWIN_NOTES}
    stage.arm(bridge, bundle)
    pid, mark = bridge.proc.pid, bridge.mark()
    os.kill(pid, signal.SIGTSTP)
    try:
        wait_until(lambda: process_state(pid) == "T", 5, "the bridge stopped")
        records = stage.recorder.mark()
        stage.user.keys("ctrl+v", "text:qwerty")
        pastes = stage.recorder.wait_pastes(records, 1, 10)
        # The copied item as Firefox takes it (its HTML with the screenshot), through no bridge: it is stopped.
        check(len(pastes) == 1 and len(pastes[0]["images"]) == 1, f"the user's Ctrl+V did not paste: {pastes}")
        wait_until(lambda: stage.recorder.typed(records) == "qwerty", 10, "the typing after it")
        check(process_state(pid) == "T", "the bridge went on before the keys had arrived")
    finally:
        os.kill(pid, signal.SIGCONT)
    bridge.wait_log("the process goes on", 10)
    bridge.round_trip()
    check(bridge.outcomes(mark) == [], f"the bridge spoke of the Ctrl+V it never saw: {bridge.outcomes(mark)}")
    wait_until(lambda: bridge.log().rfind("Ctrl+V is our global shortcut") > bridge.log().rfind("Ctrl+V let go"),
               10, "our Ctrl+V shortcut back in kglobalaccel")
    mark, records = stage.press_staged(bridge)
    result = bridge.wait_line(mark, lambda l: l.get("type") in ("pasted", "error"), 30, "the paste's outcome")[1]
    check(result == {"type": "pasted", "count": 1}, f"outcome {result}")


def process_state(pid):
    """The state letter of /proc/PID/stat: T while stopped."""
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


@kwin_story("a bridge killed while armed leaves Ctrl+V working in the page")
def kwin_killed_while_armed(s, stage):
    stage.firefox("https://claude.ai/new")
    bridge = stage.bridge()
    stage.arm(bridge, {"id": "killed", "files": stage.shots([((60, 60), RED)]), "text": "x"})
    bridge.proc.kill()
    bridge.proc.wait()
    wl_copy("after the bridge was killed")
    records = stage.recorder.mark()
    # Its guard takes the shortcut back once it is gone: kglobalaccel itself would keep grabbing Ctrl+V.
    pid = bridge.proc.pid
    wait_until(lambda: f"paste-{pid}" not in kglobalaccel_actions(), 10, "the killed bridge's shortcut removed")
    stage.user.keys("ctrl+v")
    found = stage.recorder.wait_pastes(records, 1, 10)
    check(found[0]["text"] == "after the bridge was killed", f"the page got {found}")
    # A new bridge finds nothing of the old one left.
    fresh = stage.bridge()
    check("a vanished bridge" not in fresh.log(), "the guard left the old shortcut behind:\n" + fresh.log()[-800:])


def bench(s, rounds):
    """The user's Ctrl+V to the first stage in the page, in native Firefox and native Chromium: the time from the key's
    send to the page's paste event (both on this machine's clock), `rounds` pastes each."""
    stage = KwinStage(s)
    try:
        for name, start in (("Firefox", stage.firefox), ("Chromium", stage.chromium)):
            start("https://claude.ai/new")
            bridge = stage.bridge()
            stage.staged(bridge, [((100, 100), GREEN)])  # warm-up: a young browser's first look-up may miss
            times = []
            for round_ in range(rounds):
                bundle = {"id": f"bench-{round_}", "files": stage.shots([((300, 200), RED)]), "text": "n"}
                stage.arm(bridge, bundle)
                mark, records = bridge.mark(), stage.recorder.mark()
                sent = stage.user.keys("ctrl+v")[0]  # a warmed-up browser: its look-ups answer in time
                bridge.wait_line(mark, lambda l: l.get("type") in ("pasted", "error"), 30, "the paste's outcome")
                first = stage.recorder.wait_pastes(records, 1, 10)[0]
                times.append(first["at"] - sent)
            bridge.quit()
            times.sort()
            print(f"native {name}: Ctrl+V to the first stage over {rounds} pastes: median {times[len(times) // 2]} ms, "
                  f"p90 {times[min(len(times) - 1, len(times) * 9 // 10)]} ms, min {times[0]} ms, max {times[-1]} ms",
                  flush=True)
    finally:
        stage.close()
        for bridge in s.bridges:
            bridge.quit()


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


def measure(s, rounds):
    """sway, native Chromium: Ctrl+V to the first stage in the page; and what the grab adds to an ordinary key
    (the user's key sent to its keydown in the page, armed against not armed)."""
    user = s.user()
    bridge = s.bridge("measure")
    check(status_of(bridge)["ready"], "the bridge is not ready")
    browser = NativeChromium(s, "https://claude.ai/new")
    try:
        warm_up(s, bridge)
        first = []
        for round_ in range(rounds):
            shots = [write_png(str(s.work / f"m-{round_}-{i}.png"), 640, 400, (220, 40, 40)) for i in range(3)]
            bundle = {"id": f"measure-{time.monotonic_ns()}", "files": shots, "text": KWIN_NOTES}
            armed(s, bundle, bridge)
            mark, records = bridge.mark(), s.recorder().mark()
            pressed = time.time()
            user.chord("ctrl+v")
            check(outcome(bridge, mark) == {"type": "pasted", "count": 3}, f"outcome {bridge.outcomes(mark)}")
            first.append(s.recorder().wait_pastes(records, 4, 10)[0]["at"] - pressed * 1000)
        print(f"Ctrl+V to the first stage in native Chromium: median {statistics.median(first):.0f} ms "
              f"(min {min(first):.0f}, max {max(first):.0f}, n={rounds})")

        def key_delays(count):
            delays = []
            for _ in range(count):
                records = s.recorder().mark()
                sent = time.time()
                user.type("k")
                key = wait_until(lambda: s.recorder().keys(records), 10, "the key in the page")[0]
                delays.append(key["at"] - sent * 1000)
            return sorted(delays)

        keys = rounds * 10
        bridge.send({"type": "disarm"})
        bridge.round_trip()
        wait_until(lambda: bridge.log().rfind("seat's keyboard let go") > bridge.log().rfind("seat's keyboard grabbed"),
                   10, "the grab let go")
        free = key_delays(keys)
        armed(s, s.bundle(f"measure-keys-{time.monotonic_ns()}"), bridge)
        grabbed = key_delays(keys)
        p99 = lambda d: d[min(len(d) - 1, int(len(d) * 0.99))]  # noqa: E731
        print(f"A key sent to its keydown in the page, not armed: median {statistics.median(free):.1f} ms, "
              f"p99 {p99(free):.1f} ms; armed (through the grab): median {statistics.median(grabbed):.1f} ms, "
              f"p99 {p99(grabbed):.1f} ms; added: median {statistics.median(grabbed) - statistics.median(free):.1f} ms,"
              f" p99 {p99(grabbed) - p99(free):.1f} ms (n={keys} each)")
    finally:
        browser.stop()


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
    parser.add_argument("--bench", type=int, default=0, help="KWin: time ROUNDS pastes instead of the stories")
    parser.add_argument("--measure", type=int, metavar="ROUNDS", help="time pastes and keys instead (sway)")
    args = parser.parse_args()
    for variable in ("WAYLAND_DISPLAY", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        if not os.environ.get(variable):
            sys.exit(f"no {variable}: run these through tests/wayland/run.sh")
    with tempfile.TemporaryDirectory(prefix="pb-wayland-") as work:
        session = Session(args.compositor, os.path.abspath(args.bridge), work)
        try:
            if args.bench:
                bench(session, args.bench)
                return 0
            if args.measure:
                measure(session, args.measure)
                return 0
            return 0 if run(session, args.only) else 1
        finally:
            session.close()


if __name__ == "__main__":
    sys.exit(main())
