# SPDX-License-Identifier: Apache-2.0
"""GNOME Shell stories with our Shell extension installed for the session (tests/wayland/run.sh puts it
in a data dir of the session's own, with the build's bridge as the one other caller it trusts). Native
Wayland Chromium and Firefox on the fixture origins; the user's keys come through mutter's RemoteDesktop
(gnome_user.py), as a keyboard of the seat."""
import os
import signal
import subprocess
import time

from gi.repository import Gio, GLib

from gnome_user import UserKeyboard
from harness import FIXTURE, MARKER, Bridge, CodexApp, Failure, OtherCopier, Skip, check, clipboard_marker, clipboard_read, \
    clipboard_snapshot, wait_until, write_clipboard, write_png, xdotool

BUS_NAME, OBJECT_PATH, INTERFACE = "org.paste_bridge.ShellKeys", "/org/paste_bridge/ShellKeys", \
    "org.paste_bridge.ShellKeys1"
NOTES = "Café ☕ — première note\nSegunda línea con ñ\n\n\tÚltima: 100 % 😀"
STOPPED = "Pasting stopped because the destination or clipboard changed."
RED, GREEN, BLUE = (220, 40, 40), (40, 170, 60), (40, 80, 220)


class NativeBrowser:
    """A browser as a native Wayland client, on one fixture page, started by the story."""

    def __init__(self, proc, recorder, url):
        self.proc, self.recorder, self.url = proc, recorder, url

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


def chromium(s):
    """Native Chromium on Claude's fixture page, one for the session's stories."""
    browser = getattr(s, "_chromium", None)
    if browser is None or browser.proc.poll() is not None:
        browser = s._chromium = native_chromium(s, "https://claude.ai/new")
    return browser


def native_chromium(s, url):
    recorder = s.recorder()
    mark = recorder.mark()
    proc = subprocess.Popen(["bash", str(FIXTURE / "chromium.sh"), str(recorder.port), str(s.work / "certs"),
                             str(s.work / "chromium-profile"), url, "--ozone-platform=wayland"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    browser = NativeBrowser(proc, recorder, url)
    s.closing.append(browser.stop)
    recorder.wait_ready(mark, url, 60)
    return browser


def native_firefox(s, url):
    import harness
    recorder = s.recorder(8443)
    profile = s.work / "firefox-home" / "profile"
    profile.mkdir(parents=True, exist_ok=True)
    (profile / "user.js").write_text("".join(f'user_pref("{k}", {harness.json.dumps(v)});\n'
                                             for k, v in harness.FIREFOX_PREFS.items()))
    certs = s.work / "certs"
    subprocess.run(["certutil", "-N", "-d", f"sql:{profile}", "--empty-password"], check=True, capture_output=True)
    subprocess.run(["certutil", "-A", "-d", f"sql:{profile}", "-n", "e2e", "-t", "C,,", "-i",
                    str(certs / "cert.pem")], check=True, capture_output=True)
    env = dict(os.environ, HOME=str(profile.parent), MOZ_CRASHREPORTER_DISABLE="1", MOZ_ENABLE_WAYLAND="1")
    mark = recorder.mark()
    proc = subprocess.Popen(["firefox-esr", "--no-remote", "--profile", str(profile), url], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    browser = NativeBrowser(proc, recorder, url)
    s.closing.append(browser.stop)
    recorder.wait_ready(mark, url, 90)
    return browser


def user(s):
    """The user's keyboard, one for every story of the session."""
    if getattr(s, "_user", None) is None:
        s._user = UserKeyboard()
        s.closing.append(s._user.stop)
    return s._user


def keyboard_reaches(s, browser):
    """The page has the keyboard: a Shift the user taps shows up there (a window just mapped may not have
    the focus yet, and the first keys of a new keyboard can be lost)."""
    def tapped():
        mark = browser.recorder.mark()
        user(s).chord("Shift_L")
        try:
            return browser.recorder.records.wait(mark, lambda r: r.get("kind") == "keydown" and r["key"] == "Shift",
                                                 2, "Shift")
        except Failure:
            return None
    wait_until(tapped, 30, f"the keyboard in {browser.url}")


def kept_copier(s, text):
    """Another application's copy, on the clipboard when this returns. Kept until a later copy replaces it (the
    copier then serves what it was asked and leaves) or the session ends. Killed at the end of its story instead,
    it left the story's Chromium hung for good in some runs: a read of the clipboard that Mutter relays from the
    X11 owner never ended (Chromium reading a pipe whose writer, the Shell, neither wrote nor closed it)."""
    s.closing.append(OtherCopier(text).stop)

    def copied():
        # A read asked while the owner changes hands went unanswered once (of 18 runs): asked again, and said.
        try:
            return clipboard_read("UTF8_STRING") == text.encode()
        except subprocess.TimeoutExpired:
            print("note: a clipboard read while the copy was made got no answer; asked again", flush=True)
            return False
    wait_until(copied, 20, f"the copy {text!r} on the clipboard")


def armed(s, bridge, bundle):
    """The host's copy and arm, done once the extension holds Ctrl+V for the bridge."""
    offset = bridge.log_offset()
    write_clipboard(s.binary, bundle)
    bridge.wait_log(f"the new owner's {MARKER} read: present", 10, offset)
    bridge.send({"type": "arm", "bundle": bundle})
    bridge.round_trip()
    # Armed again while armed, the bridge asks the extension for nothing new.
    wait_until(lambda: bridge.log().rfind("the Shell extension holds Ctrl+V for us") >
               bridge.log().rfind("the Shell extension let go of Ctrl+V"), 10, "the extension holding Ctrl+V for us")


def ready_bridge(s, status_of, name):
    bridge = s.bridge(name)
    status = status_of(bridge)
    check(status == {"type": "status", "trusted": True, "ready": True}, f"status {status}")
    return bridge


def outcome(bridge, mark, timeout=30):
    return bridge.wait_line(mark, lambda l: l.get("type") in ("pasted", "error", "paste-result"), timeout,
                            "the paste's outcome")[1]


def shots(s, sizes, colours):
    paths = []
    for index, ((width, height), colour) in enumerate(zip(sizes, colours)):
        path = str(s.work / f"gnome-shot-{time.monotonic_ns()}-{index}.png")
        write_png(path, width, height, colour)
        paths.append(path)
    return paths


def image_sizes(paste):
    return [tuple(image["size"]) if image["size"] else None for image in paste["images"]]


def call_extension(method, args=None):
    """The extension's interface, called by this test process: a stranger to it."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    try:
        bus.call_sync(BUS_NAME, OBJECT_PATH, INTERFACE, method, args, None, Gio.DBusCallFlags.NONE, 5000, None)
        return None
    except GLib.Error as error:
        return error.message


def extensions(method):
    """The Shell's own switch for our extension, as `gnome-extensions enable|disable` uses it."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    reply = bus.call_sync("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", method,
                          GLib.Variant("(s)", ("paste-bridge@paste-bridge.org",)), GLib.VariantType("(b)"),
                          Gio.DBusCallFlags.NONE, 10000, None)
    check(reply.unpack() == (True,), f"{method}: {reply.unpack()}")


# A person's Ctrl+V: V stays down about this long. Mutter lets a key be down once on the seat, so our own
# V waits for theirs to go up.
PERSONS_HOLD = 0.15


def staged_paste(s, browser, bridge, sizes, colours, hold=0.0):
    """Screenshots then the notes into Claude's composer; the copied item back byte for byte."""
    bundle = {"id": f"g{time.monotonic_ns()}", "files": shots(s, sizes, colours), "text": NOTES}
    armed(s, bridge, bundle)
    before = clipboard_snapshot()
    mark, records = bridge.mark(), browser.recorder.mark()
    user(s).chord("Control_L", "v", hold=hold)
    result = outcome(bridge, mark)
    check(result == {"type": "pasted", "count": len(sizes)}, f"outcome {result}:\n{bridge.log()[-2000:]}")
    pastes = browser.recorder.wait_pastes(records, len(sizes) + 1, 10)
    check(len(pastes) == len(sizes) + 1, f"{len(pastes)} pastes: {pastes}")
    for index, size in enumerate(sizes):
        check(image_sizes(pastes[index]) == [size], f"paste {index + 1} carried {pastes[index]['images']}, not {size}")
    check(pastes[-1]["images"] == [] and pastes[-1]["text"] == NOTES, f"the notes paste was {pastes[-1]}")
    check(all("ProseMirror" in p["target"]["class"].split() for p in pastes),
          f"not all into the composer: {[p['target'] for p in pastes]}")
    wait_until(lambda: clipboard_marker() == bundle["id"], 10, "the copied item back on the clipboard")
    after = clipboard_snapshot()
    check(after == before, f"the clipboard came back with {sorted(after)} instead of {sorted(before)}"
          if sorted(after) != sorted(before) else "the clipboard came back with other bytes")
    return bundle


def process_state(pid):
    """The state letter of /proc/PID/stat: T while stopped."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def register(story, status_of):
    @story("GNOME Shell: with our extension the status is ready; a stranger calling the extension is refused",
           ("gnome",))
    def ready_and_strangers_refused(s):
        bridge = ready_bridge(s, status_of, "gnome-status")
        bridge.wait_log("keyboard: gnome (our Shell extension", 10)
        check(bridge.stderr() == b"", f"stderr {bridge.stderr()[-300:]!r}")
        for method, args in (("Hello", GLib.Variant("(u)", (1,))), ("Arm", None), ("Disarm", None),
                             ("FocusWindow", None), ("SendPaste", GLib.Variant("(u)", (os.getpid(),))),
                             ("Pass", GLib.Variant("(u)", (1,)))):
            refused = call_extension(method, args)
            check(refused is not None and "AccessDenied" in refused and "is not paste-bridge" in refused,
                  f"{method} from a stranger: {refused!r}")
        # Not even gdbus, a program of the system.
        result = subprocess.run(["gdbus", "call", "--session", "-d", BUS_NAME, "-o", OBJECT_PATH, "-m",
                                 f"{INTERFACE}.Arm"], capture_output=True, text=True, timeout=10)
        check(result.returncode != 0 and "AccessDenied" in result.stderr, f"gdbus: {result.stderr!r}")

    @story("GNOME Shell, native Chromium, Claude: two screenshots then the notes; the copied item is back",
           ("gnome",))
    def chromium_staged(s):
        browser = chromium(s)
        keyboard_reaches(s, browser)
        bridge = ready_bridge(s, status_of, "gnome-chromium")
        staged_paste(s, browser, bridge, [(320, 200), (240, 360)], [RED, GREEN], hold=PERSONS_HOLD)
        check("paste shortcut in org.chromium.Chromium taken" in bridge.log(), "not taken in native Chromium")

    @story("GNOME Shell, native Chromium: Ctrl+V passes with nothing armed and with another copy on the clipboard",
           ("gnome",))
    def chromium_passes(s):
        browser = chromium(s)
        keyboard_reaches(s, browser)
        bridge = ready_bridge(s, status_of, "gnome-passes")
        bundle = {"id": "gp", "files": shots(s, [(60, 40)], [BLUE]), "text": NOTES}
        kept_copier(s, "the user's own copy")

        def pastes_the_copy(hold=0.0):
            records = browser.recorder.mark()
            user(s).chord("Control_L", "v", hold=hold)
            return [p["text"] for p in browser.recorder.wait_pastes(records, 1, 10)] == ["the user's own copy"]
        # Nothing armed: the Shell alone. Its mirror of the X11 copy to native windows takes a moment, which
        # the user's own Ctrl+V waits out.
        mark = bridge.mark()
        wait_until(pastes_the_copy, 20, "the user's copy pasted with nothing armed")
        check(bridge.outcomes(mark) == [], f"nothing armed: outcome {bridge.outcomes(mark)}")
        # Armed, with the user's copy (no marker) on the clipboard: the first Ctrl+V passes, through us.
        offset = bridge.log_offset()
        bridge.send({"type": "arm", "bundle": bundle})
        bridge.round_trip()
        bridge.wait_log("keyboard: the Shell extension holds Ctrl+V for us", 10, offset)
        mark = bridge.mark()
        check(pastes_the_copy(), "armed: the Ctrl+V that passed pasted something else")
        # A person's Ctrl+V, V still down when the bridge answers: it pastes too.
        check(pastes_the_copy(PERSONS_HOLD), "armed: a person's Ctrl+V that passed pasted something else")
        check(bridge.outcomes(mark) == [], f"armed: outcome {bridge.outcomes(mark)}")
        check("passes: the clipboard holds no marker" in bridge.log()[offset:], "armed: not seen as passing")

    @story("GNOME Shell, native Chromium: the user's Ctrl+V during a pause stops the paste; the copied item is back",
           ("gnome",))
    def chromium_stops(s):
        browser = chromium(s)
        keyboard_reaches(s, browser)
        bridge = ready_bridge(s, status_of, "gnome-stops")
        bundle = {"id": "gs", "files": shots(s, [(320, 200), (240, 360), (500, 120)], [RED, GREEN, BLUE]),
                  "text": NOTES}
        armed(s, bridge, bundle)
        before = clipboard_snapshot()
        mark, records = bridge.mark(), browser.recorder.mark()
        offset = bridge.log_offset()
        user(s).chord("Control_L", "v")
        browser.recorder.wait_pastes(records, 1, 10)
        # The one key the Shell shows us over a native window: its binding's own, which is away for a moment
        # around each Ctrl+V sent for us (a user's Ctrl+V then goes to the window: platform/README.md, GNOME).
        bridge.wait_log("keyboard: the Shell extension holds Ctrl+V again", 10, offset)
        user(s).chord("Control_L", "v")
        check(outcome(bridge, mark) == {"type": "error", "message": STOPPED}, f"outcome {bridge.outcomes(mark)}")
        pastes = browser.recorder.pastes(records)
        check(len(pastes) == 1, f"the user's Ctrl+V pasted a stage again or the paste went on: {pastes}")
        wait_until(lambda: clipboard_marker() == bundle["id"], 10, "the copied item back on the clipboard")
        check(clipboard_snapshot() == before, "the copied item is not back byte for byte")

    @story("GNOME Shell, native Chromium: typing while armed reaches the page whole and in order", ("gnome",))
    def chromium_typing_while_armed(s):
        browser = chromium(s)
        keyboard_reaches(s, browser)
        bridge = ready_bridge(s, status_of, "gnome-typing")
        armed(s, bridge, {"id": "gt", "files": shots(s, [(60, 40)], [BLUE]), "text": NOTES})
        text = "the quick brown fox jumps over the lazy dog 0123456789"
        records = browser.recorder.mark()
        user(s).type(text)
        wait_until(lambda: len(browser.recorder.typed(records)) >= len(text), 20, "every key typed")
        check(browser.recorder.typed(records) == text, f"typed {browser.recorder.typed(records)!r}")

    @story("GNOME Shell: a bridge killed while armed leaves no binding; Ctrl+V pastes as usual after it",
           ("gnome",))
    def killed_bridge_lets_go(s):
        browser = chromium(s)
        keyboard_reaches(s, browser)
        bridge = ready_bridge(s, status_of, "gnome-killed")
        armed(s, bridge, {"id": "gk", "files": shots(s, [(60, 40)], [BLUE]), "text": NOTES})
        bridge.proc.send_signal(signal.SIGKILL)
        bridge.proc.wait(timeout=10)
        kept_copier(s, "after the bridge")
        # The binding goes with the bridge's bus name; until the Shell has seen that, a press waits at most
        # the extension's own time-out and then passes: either way the user's Ctrl+V pastes.
        for attempt in range(3):
            records = browser.recorder.mark()
            user(s).chord("Control_L", "v")
            pastes = browser.recorder.wait_pastes(records, 1, 10)
            check([p["text"] for p in pastes] == ["after the bridge"], f"paste {attempt + 1}: {pastes}")

    @story("GNOME Shell: stopped while armed (Ctrl+Z on its host), the user's Ctrl+V pastes at once and typing "
           "follows in order; continued, Ctrl+V is staged again", ("gnome",))
    def stopped_while_armed(s):
        browser = chromium(s)
        keyboard_reaches(s, browser)
        bridge = Bridge(s.binary, s.work, "gnome-stopped", own_group=True)
        s.bridges.append(bridge)
        check(status_of(bridge) == {"type": "status", "trusted": True, "ready": True}, "not ready")
        bundle = {"id": "gz", "files": shots(s, [(150, 90)], [RED]), "text": NOTES}
        armed(s, bridge, bundle)
        pid, offset = bridge.proc.pid, bridge.log_offset()
        os.kill(pid, signal.SIGTSTP)
        try:
            wait_until(lambda: process_state(pid) == "T", 5, "the bridge stopped")
            check("keyboard: the Shell extension let go of Ctrl+V" in bridge.log()[offset:],
                  "stopped before the extension let go")
            records = browser.recorder.mark()
            user(s).chord("Control_L", "v")
            user(s).type("qwerty")
            wait_until(lambda: browser.recorder.typed(records) == "qwerty", 10,
                       f"the typing in the page (it saw {browser.recorder.typed(records)!r})")
            keys = [k["key"] for k in browser.recorder.keys(records) if k["key"] != "Control"]
            check(keys == ["v"] + list("qwerty"), f"keys in the page: {keys}")
            pastes = browser.recorder.wait_pastes(records, 1, 10)
            check(len(pastes) == 1 and pastes[0]["images"], f"the user's own paste of the copied item: {pastes}")
        finally:
            os.kill(pid, signal.SIGCONT)
        bridge.wait_log("keyboard: the Shell extension holds Ctrl+V for us", 10, offset)
        mark, records = bridge.mark(), browser.recorder.mark()
        user(s).chord("Control_L", "v")
        check(outcome(bridge, mark) == {"type": "pasted", "count": 1}, f"outcome {bridge.outcomes(mark)}")

    @story("GNOME Shell: the extension switched off says gnome-extension-disabled; switched on again, the running "
           "bridge takes Ctrl+V again", ("gnome",))
    def extension_switched_off_and_on(s):
        browser = chromium(s)
        keyboard_reaches(s, browser)
        bridge = ready_bridge(s, status_of, "gnome-toggled")
        bundle = {"id": "go", "files": shots(s, [(200, 120)], [GREEN]), "text": NOTES}
        armed(s, bridge, bundle)
        try:
            extensions("DisableExtension")
            disabled = {"type": "status", "trusted": True, "ready": False, "reason": "gnome-extension-disabled"}
            wait_until(lambda: bridge.round_trip() == disabled, 10, "the running bridge's status")
            check(status_of(s.bridge("gnome-disabled")) == disabled, "a bridge started meanwhile")
            # Ctrl+V is the window's meanwhile: nothing holds it.
            records = browser.recorder.mark()
            user(s).chord("Control_L", "v")
            browser.recorder.wait_pastes(records, 1, 10)
        finally:
            extensions("EnableExtension")
        wait_until(lambda: bridge.round_trip() == {"type": "status", "trusted": True, "ready": True}, 10,
                   "the running bridge ready again")
        bridge.wait_log("keyboard: the Shell extension holds Ctrl+V for us", 10, bridge.log().rfind("left the session bus"))
        write_clipboard(s.binary, bundle)
        mark, records = bridge.mark(), browser.recorder.mark()
        user(s).chord("Control_L", "v")
        check(outcome(bridge, mark) == {"type": "pasted", "count": 1}, f"outcome {bridge.outcomes(mark)}")
        pastes = browser.recorder.wait_pastes(records, 2, 10)
        check([image_sizes(p) for p in pastes] == [[(200, 120)], []], f"pastes {pastes}")

    @story("GNOME Shell, native Firefox, Claude: a screenshot then the notes; the copied item is back", ("gnome",))
    def firefox_staged(s):
        if subprocess.run(["which", "firefox-esr"], capture_output=True).returncode != 0:
            raise Skip("firefox-esr is not installed")
        browser = native_firefox(s, "https://claude.ai/new")
        keyboard_reaches(s, browser)
        bridge = ready_bridge(s, status_of, "gnome-firefox")
        # A Firefox just started may miss the time-out of its first look-up and get the key handed on (the
        # X11 stories count that case on its own): one paste whatever its outcome first.
        armed(s, bridge, {"id": "gw", "files": shots(s, [(50, 50)], [RED]), "text": "warm-up"})
        offset, warm = bridge.log_offset(), browser.recorder.mark()
        user(s).chord("Control_L", "v")
        bridge.wait_log("paste: ended", 30, offset)
        # The page reports each paste on a request of its own, which a loaded machine may deliver late (seen: the
        # warm-up's screenshot after the story's mark): all of them are in before the story proper starts.
        browser.recorder.wait_pastes(warm, 2 if "2 stage(s) of bundle gw" in bridge.log()[offset:] else 1, 10)
        staged_paste(s, browser, bridge, [(300, 180)], [BLUE])
        check("paste shortcut in org.mozilla.firefox taken" in bridge.log(), "not taken in native Firefox")

    @story("GNOME Shell: an XWayland window is served through the extension too: its Ctrl+V taken, the host's "
           "paste staged into it", ("gnome",))
    def xwayland_window_served(s):
        previous = os.environ.get("GDK_BACKEND")
        os.environ["GDK_BACKEND"] = "x11"  # GTK would pick Wayland; the stand-in must be an X11 client
        try:
            codex = CodexApp()
        finally:
            if previous is None:
                os.environ.pop("GDK_BACKEND")
            else:
                os.environ["GDK_BACKEND"] = previous
        try:
            served_in(s, codex)
        finally:
            codex.stop()

    def served_in(s, codex):
        xdotool("windowactivate", codex.window)
        bridge = ready_bridge(s, status_of, "gnome-xwayland")
        bundle = {"id": "gx", "files": shots(s, [(80, 60)], [GREEN]), "text": NOTES}
        armed(s, bridge, bundle)
        wait_until(lambda: xdotool("getactivewindow").strip() == str(codex.window), 10, "the stand-in in front")
        offset = bridge.log_offset()
        user(s).chord("Control_L", "v")
        bridge.wait_log("keyboard: paste shortcut in com.openai.codex taken for bundle gx", 10, offset)
        # Its search field has the keyboard, no composer: the key is handed on, through the extension (the
        # stand-in records pastes into its composer only).
        bridge.wait_log("the keystroke goes on to the application", 10, offset)
        mark = bridge.mark()
        bridge.send({"type": "paste", "requestId": "p1", "bundle": bundle})
        result = bridge.wait_line(mark, lambda line: line.get("type") == "paste-result", 30, "the paste's result")[1]
        check(result == {"type": "paste-result", "requestId": "p1", "success": True, "count": 1}, f"result {result}")
        wait_until(lambda: len(codex.pastes()) == 2, 10, "the staged paste's two parts in the stand-in")
        check(codex.pastes()[1]["text"] == NOTES, f"the notes: {codex.pastes()[1]}")
