#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""End-to-end stories of paste-bridge on a real X11 desktop.

The host is this script: it starts paste-bridge, sends "enable", copies with
`paste-bridge --write-clipboard` and arms. The user is xdotool. The
destinations are Chromium (and Firefox once) showing the assistants' pages
from a recording HTTPS server on loopback, and a GTK stand-in for Codex.

  stories.py PASTE_BRIDGE [--only TEXT]...   run the stories (their names containing TEXT)
  stories.py PASTE_BRIDGE --measure N        time N keyboard pastes into Claude (a benchmark, not a test)

Run it inside a test desktop: tests/e2e/run.sh does that.
"""
import argparse
import json
import math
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

from harness import (MARKER, SLOW, Bridge, activate, arm, CodexApp, Failure, OtherCopier, Recorder, Skip, check,
                     outcome, clipboard_marker, clipboard_read, clipboard_snapshot, desktop_state, make_certs, port_free, start_chromium,
                     start_firefox, wait_until, write_clipboard, write_png, xdotool)

STOPPED = "Pasting stopped because the destination or clipboard changed."
NOTES = "Café ☕ — première note\nSegunda línea con ñ\n\n\tÚltima: 100 % 😀"
RED, GREEN, BLUE, ORANGE = (220, 40, 40), (40, 170, 60), (40, 80, 220), (240, 150, 20)


class Session:
    """What the stories share: the bridge binary, scratch files, the fixture server and browsers."""

    def __init__(self, binary, workdir):
        self.binary = binary
        self.work = pathlib.Path(workdir)
        self.count = 0
        self.bridges = []
        self._certs = self._recorder = self._chromium = self._firefox = None
        self.backends = self._probe()

    def _probe(self):
        """Which services this build's desktop provides, from its own account of the choice."""
        bridge = Bridge(self.binary, self.work, "probe")
        bridge.round_trip(timeout=30)
        bridge.quit()
        line = next((l for l in bridge.log().splitlines() if "desktop:" in l), "")
        found = {}
        for service in ("accessibility", "keyboard"):
            tail = line.split(service + ": ", 1)
            found[service] = tail[1].split(";")[0].split(")")[0].split(" ")[0] if len(tail) == 2 else "unknown"
        found["line"] = line.strip()
        return found

    def require(self, needs):
        missing = []
        if "keyboard" in needs and self.backends["keyboard"] != "x11":
            missing.append(f"the X11 keyboard backend (this build's desktop has keyboard: {self.backends['keyboard']})")
        if "accessibility" in needs and self.backends["accessibility"] != "atspi":
            missing.append("the AT-SPI accessibility backend (this build's desktop has accessibility: "
                           f"{self.backends['accessibility']})")
        if missing:
            raise Skip("needs " + " and ".join(missing))

    def name(self, prefix):
        self.count += 1
        return f"{prefix}-{self.count}"

    def shot(self, width, height, rgb):
        return write_png(self.work / f"{self.name('shot')}.png", width, height, rgb)

    def bundle(self, files, text):
        return {"id": self.name("bundle") + "-é", "files": files, "text": text}

    def recorder(self):
        if self._recorder is None:
            self._certs = make_certs(self.work / "certs")
            self._recorder = Recorder(self._certs, 8443 if port_free(8443) else 0)
        return self._recorder

    def browsers(self):
        return [b for b in (self._chromium, self._firefox) if b is not None]

    def close_browsers(self):
        """After a failed story: a browser it left hung or half-way must not fail the next ones."""
        for browser in self.browsers():
            browser.stop()
        self._chromium = self._firefox = None

    def chromium(self):
        if self._chromium is not None and not self._chromium.alive():
            self._chromium.stop()  # a story that failed by crashing it must not take the next ones with it
            self._chromium = None
        if self._chromium is None:
            self._chromium = start_chromium(self.recorder(), self._certs, self.work / "chromium-profile")
            self._warm_up(self._chromium)
        return self._chromium

    def _warm_up(self, browser):
        """One paste whatever its outcome. A browser that starts before any bridge runs has its tree switched on
        only by the first bridge, which presses at once, and a young Firefox may miss the messaging time-out of
        its first look-up: each has a story of its own, the others start from a browser past both."""
        if self.backends["keyboard"] != "x11" or self.backends["accessibility"] != "atspi":
            return
        browser.open("https://claude.ai/new")
        bridge = self.armed(self.bundle([self.shot(100, 100, RED)], "warm-up"))
        try:
            mark = bridge.mark()
            xdotool("key", "ctrl+v")
            wait_until(lambda: bridge.outcomes(mark) or "keystroke goes on" in bridge.log(), 10, "the warm-up paste")
            bridge.send({"type": "disarm"})
            bridge.round_trip()
        except Failure:
            pass
        finally:
            bridge.quit()
            self.bridges.remove(bridge)

    def firefox(self):
        if self._firefox is None:
            self._firefox = start_firefox(self.recorder(), self._certs, self.work / "firefox-home" / "profile")
            self._warm_up(self._firefox)
        return self._firefox

    def bridge(self, ready=True, own_group=False):
        """A fresh bridge, enabled, that says it is trusted and (unless told otherwise) ready."""
        bridge = Bridge(self.binary, self.work, self.name("bridge"), own_group)
        mark = bridge.mark()
        bridge.send({"type": "enable"})
        status = bridge.wait_line(mark, lambda l: l.get("type") == "status", 30, "a status line")[1]
        wanted = {"type": "status", "trusted": True, "ready": True}
        if status != wanted:
            status = bridge.round_trip()
        check(status == wanted or (not ready and status["trusted"]), f"not ready on this desktop: {status}")
        self.bridges.append(bridge)
        return bridge

    def armed(self, bundle, bridge=None):
        """The host's copy and arm, done once the bridge watches the shortcut."""
        bridge = bridge or self.bridge()
        offset = bridge.log_offset()
        write_clipboard(self.binary, bundle)
        # The bridge reads each new owner's marker on a thread of its own, as the owner answers.
        bridge.wait_log("the new owner's com.tessmaro.murelo.bundle read: present", 10, offset)
        arm(bridge, bundle, "Ctrl+V grabbed", "Ctrl+V let go")
        return bridge

    def close(self):
        for browser in (self._chromium, self._firefox):
            if browser is not None:
                browser.stop()
        if self._recorder is not None:
            self._recorder.stop()


STORIES = []
BROWSER_PASTE = ("keyboard", "accessibility")


def story(name, needs=BROWSER_PASTE):
    def register(function):
        STORIES.append((name, needs, function))
        return function
    return register


def image_sizes(paste):
    return [tuple(image["size"]) if image["size"] else None for image in paste["images"]]


def is_claude_composer(paste):
    return "ProseMirror" in paste["target"]["class"].split()


def press(s, bridge, key="ctrl+v"):
    """The user's key; returns where the bridge's lines and the page's records stood just before it."""
    mark, records = bridge.mark(), s.recorder().mark()
    xdotool("key", key)
    return mark, records


# --- pastes that go through ---------------------------------------------------

def staged_into_claude(s, browser, sizes, colours, bridge=None):
    shots = [s.shot(w, h, c) for (w, h), c in zip(sizes, colours)]
    bundle = s.bundle(shots, NOTES)
    ready = browser.open("https://claude.ai/new")
    check("ProseMirror" in ready["active"]["class"], f"the composer has no focus: {ready['active']}")
    bridge = s.armed(bundle, bridge)
    # The other browser of the stories now and then comes to the front by itself (seen: Chromium over a
    # just-started Firefox); the user pastes into the window they look at.
    browser.front()
    before = clipboard_snapshot()
    mark, records = press(s, bridge)
    result = outcome(bridge, mark)
    check(result == {"type": "pasted", "count": len(shots)}, f"outcome {result}")
    pastes = s.recorder().wait_pastes(records, len(shots) + 1, 10)
    check(len(pastes) == len(shots) + 1, f"{len(pastes)} pastes: {pastes}")
    for index, size in enumerate(sizes):
        check(image_sizes(pastes[index]) == [size], f"paste {index + 1} carried {pastes[index]['images']}, not {size}")
    check(pastes[-1]["images"] == [] and pastes[-1]["text"] == NOTES, f"the notes paste was {pastes[-1]}")
    check(all(is_claude_composer(p) for p in pastes), f"not all into the composer: {[p['target'] for p in pastes]}")
    check(bridge.outcomes(mark) == [result], f"more than one outcome: {bridge.outcomes(mark)}")
    after = clipboard_snapshot()
    check(clipboard_marker() == bundle["id"], "the copied item's marker is not back on the clipboard")
    check(after == before, f"the clipboard came back with {sorted(after)} instead of {sorted(before)}"
          if sorted(after) != sorted(before) else "the clipboard came back with other bytes")
    return bridge


@story("Chromium started after the bridge: the first Ctrl+V in Claude's composer is staged")
def first_paste_in_fresh_chromium(s):
    bridge = s.bridge()
    browser = start_chromium(s.recorder(), s._certs, s.work / "chromium-fresh")
    try:
        staged_into_claude(s, browser, [(300, 200)], [ORANGE], bridge)
    finally:
        browser.stop()


@story("Chromium, Claude: three screenshots in order, then the notes exactly; the copied item is back")
def claude_three_screenshots(s):
    bridge = staged_into_claude(s, s.chromium(), [(320, 200), (240, 360), (500, 120)], [RED, GREEN, BLUE])
    check(bridge.stderr() == b"", "the bridge wrote to stderr with its log on a file")


@story("Chromium, Gemini: two screenshots as one combined image of the layout's size, then the notes")
def gemini_combined(s):
    shots = [s.shot(320, 200, RED), s.shot(240, 180, GREEN)]
    bundle = s.bundle(shots, NOTES)
    ready = s.chromium().open("https://gemini.google.com/app")
    check("ql-editor" in ready["active"]["class"], f"the composer has no focus: {ready['active']}")
    bridge = s.armed(bundle)
    mark, records = press(s, bridge)
    result = outcome(bridge, mark)
    check(result == {"type": "pasted", "count": 2}, f"outcome {result}")
    pastes = s.recorder().wait_pastes(records, 2, 10)
    # Stacked: the widest width, both heights and one 8-pixel gap.
    check(len(pastes) == 2 and image_sizes(pastes[0]) == [(320, 388)], f"pastes {pastes}")
    check(pastes[1]["images"] == [] and pastes[1]["text"] == NOTES, f"the notes paste was {pastes[1]}")


@story("Chromium, ChatGPT with blank notes: the images only")
def chatgpt_images_only(s):
    shots = [s.shot(300, 150, BLUE), s.shot(150, 300, ORANGE)]
    bundle = s.bundle(shots, " \n\t ")
    ready = s.chromium().open("https://chatgpt.com/")
    check(ready["active"]["id"] == "prompt-textarea", f"the composer has no focus: {ready['active']}")
    bridge = s.armed(bundle)
    mark, records = press(s, bridge)
    result = outcome(bridge, mark)
    check(result == {"type": "pasted", "count": 2}, f"outcome {result}")
    pastes = s.recorder().wait_pastes(records, 2, 10)
    check([image_sizes(p) for p in pastes] == [[(300, 150)], [(150, 300)]], f"pastes {pastes}")
    check(all(p["target"]["id"] == "prompt-textarea" for p in pastes), "not into the composer")


@story("Firefox, Claude: two screenshots, then the notes", needs=BROWSER_PASTE)
def firefox_claude(s):
    try:
        staged_into_claude(s, s.firefox(), [(360, 240), (200, 300)], [GREEN, ORANGE])
    finally:
        # Gone before the next story, so that nothing of it can take the focus.
        s._firefox.stop()
        s._firefox = None


@story("Firefox just started: its first Ctrl+V is staged, ten times of ten")
def first_paste_in_fresh_firefox(s):
    # A just-started Firefox stalls now and then for longer than the 0.15 s messaging time-out; a young
    # application may take one answer per look-up longer, so its first Ctrl+V is staged all the same.
    bridge = s.bridge()
    missed = []
    for run in range(1, 11):
        browser = start_firefox(s.recorder(), s._certs, s.work / f"firefox-fresh-{run}" / "profile")
        try:
            staged_into_claude(s, browser, [(300, 200)], [ORANGE], bridge)
        except Failure as failure:
            missed.append(f"run {run}: {failure}")
        finally:
            browser.stop()
    print(f"    {10 - len(missed)} of 10 first pastes staged; a young Firefox's slow answer waited for "
          f"{bridge.log().count('a just-started application took')} time(s)", flush=True)
    check(not missed, f"{len(missed)} of 10 first pastes were not staged: {missed}")


# --- pastes the bridge leaves alone ------------------------------------------

def untouched(s, url, arm=True, prepare=None, key="ctrl+v", expect_target=None):
    """Ctrl+V (or KEY) goes where it would without us: the page sees the user's item, the host hears nothing."""
    shots = [s.shot(200, 100, RED)]
    bundle = s.bundle(shots, "one line of notes")
    ready = s.chromium().open(url)
    if arm:
        bridge = s.armed(bundle)
    else:
        bridge = s.bridge()
        write_clipboard(s.binary, bundle)
    if prepare:
        prepare()
    mark, records = press(s, bridge, key)
    if expect_target is None:
        return bridge, mark, None
    pastes = s.recorder().wait_pastes(records, 1, 10)
    bridge.round_trip()
    check(bridge.outcomes(mark) == [], f"the bridge spoke: {bridge.outcomes(mark)}")
    check(len(pastes) == 1 and expect_target(pastes[0]["target"]), f"pastes {pastes}, page ready {ready}")
    check(clipboard_marker() == bundle["id"], "the copied item left the clipboard")
    return bridge, mark, pastes[0]


@story("Passes untouched when nothing is armed")
def passes_not_armed(s):
    _, _, paste = untouched(s, "https://claude.ai/new", arm=False, expect_target=lambda t: "ProseMirror" in t["class"])
    check(paste["text"] == "one line of notes", f"the page did not get the user's item: {paste}")


@story("Passes untouched in the search field of the same page")
def passes_search_field(s):
    untouched(s, "https://claude.ai/new?focus=chat-search", expect_target=lambda t: t["id"] == "chat-search")


@story("Passes untouched on an origin that only looks like Claude's")
def passes_lookalike(s):
    untouched(s, "https://example.net/new", expect_target=lambda t: "ProseMirror" in t["class"])


@story("Passes untouched: Ctrl+Shift+V")
def passes_ctrl_shift_v(s):
    untouched(s, "https://claude.ai/new", key="ctrl+shift+v", expect_target=lambda t: "ProseMirror" in t["class"])


@story("Passes untouched in the omnibox")
def passes_omnibox(s):
    bridge, mark, _ = untouched(s, "https://claude.ai/new", prepare=lambda: xdotool("key", "ctrl+l"))
    # The bridge looks first, then hands the key on; only then can the omnibox hold anything.
    bridge.wait_log("the keystroke goes on to the application", 10)
    # What the omnibox now holds, copied back by the user: the notes of the copied item.
    xdotool("key", "ctrl+a", "ctrl+c")
    wait_until(lambda: clipboard_read("UTF8_STRING") == b"one line of notes", 10, "the omnibox holding the notes")
    xdotool("key", "Escape", "Escape")
    bridge.round_trip()
    check(bridge.outcomes(mark) == [], f"the bridge spoke: {bridge.outcomes(mark)}")


# --- pastes that stop ---------------------------------------------------------

def interrupted(s, interrupt, two_tabs=False):
    """A three-screenshot paste into Claude, interrupted once the first stage has landed."""
    shots = [s.shot(320, 200, RED), s.shot(240, 360, GREEN), s.shot(500, 120, BLUE)]
    bundle = s.bundle(shots, NOTES)
    browser = s.chromium()
    if two_tabs:
        browser.open("https://chatgpt.com/")
        browser.open("https://claude.ai/new", new_tab=True)
    else:
        browser.open("https://claude.ai/new")
    bridge = s.armed(bundle)
    before = clipboard_snapshot()
    mark, records = press(s, bridge)
    s.recorder().wait_pastes(records, 1, 10)
    interrupt(bridge)
    return bridge, mark, records, before, bundle


@story("Stops at a click during a pause; the copied item is back")
def stops_on_click(s):
    bridge, mark, records, before, _ = interrupted(s, lambda bridge: xdotool("click", "1"))
    check(outcome(bridge, mark) == {"type": "error", "message": STOPPED}, f"outcome {bridge.outcomes(mark)}")
    check(len(s.recorder().pastes(records)) < 4, "the paste went on after the click")
    check(clipboard_snapshot() == before, "the copied item is not back")


@story("Stops when another application copies during a pause; its copy stays")
def stops_on_other_copy(s):
    copier = []
    try:
        bridge, mark, records, _, _ = interrupted(s, lambda bridge: copier.append(OtherCopier("someone else's copy")))
        check(outcome(bridge, mark) == {"type": "error", "message": STOPPED}, f"outcome {bridge.outcomes(mark)}")
        check(clipboard_read("UTF8_STRING") == b"someone else's copy", "the other application's copy was replaced")
        check(clipboard_marker() is None, "the copied item came back over the other application's copy")
    finally:
        for c in copier:
            c.stop()


@story("Stops when the user switches tabs during a pause; the copied item is back")
def stops_on_tab_switch(s):
    bridge, mark, records, before, _ = interrupted(s, lambda bridge: xdotool("key", "ctrl+Page_Up"), two_tabs=True)
    check(outcome(bridge, mark) == {"type": "error", "message": STOPPED}, f"outcome {bridge.outcomes(mark)}")
    check(clipboard_snapshot() == before, "the copied item is not back")


@story("The user's Ctrl+V while a stage is on the clipboard is dropped")
def ctrl_v_during_stage(s):
    bridge, mark, records, before, _ = interrupted(s, lambda bridge: xdotool("key", "ctrl+v"))
    check(outcome(bridge, mark) == {"type": "error", "message": STOPPED}, f"outcome {bridge.outcomes(mark)}")
    pastes = s.recorder().pastes(records)
    check(len(pastes) == 1, f"the user's Ctrl+V pasted a stage again: {len(pastes)} pastes")
    check(clipboard_snapshot() == before, "the copied item is not back")


@story("The bridge ended (SIGTERM) mid-paste: the copied item is back")
def sigterm_mid_paste(s):
    codes = []
    bridge, mark, records, before, bundle = interrupted(s, lambda bridge: codes.append(bridge.terminate()))
    check(codes == [0], f"exit status {codes}")
    check(bridge.outcomes(mark) == [], f"a result for a paste cut short: {bridge.outcomes(mark)}")
    check(clipboard_marker() == bundle["id"] and clipboard_snapshot() == before, "the copied item is not back")


# --- the user's applications outlive the bridge ---------------------------------

TYPED = "qwertyuiopasdfghjklzxcvbnm"


def end_bridge(bridge, route):
    if route == "quit":
        bridge.send({"type": "quit"})
    elif route == "end of input":
        bridge.proc.stdin.close()
    else:
        bridge.proc.send_signal({"SIGTERM": signal.SIGTERM, "SIGKILL": signal.SIGKILL}[route])


@story("Chromium lives on and gets every key when the bridge ends, by each route, as the user types")
def chromium_outlives_the_bridge(s):
    browser = s.chromium()
    for trial, route in enumerate(["quit", "SIGTERM", "SIGKILL", "end of input"] * 5, 1):
        browser.open("https://claude.ai/new")
        bridge = s.armed(s.bundle([s.shot(120, 80, GREEN)], "notes"))
        mark, _ = press(s, bridge)
        result = outcome(bridge, mark)
        check(result == {"type": "pasted", "count": 1}, f"trial {trial}: outcome {result}")
        records = s.recorder().mark()
        end_bridge(bridge, route)
        xdotool("type", "--delay", "5", TYPED)
        wait_until(lambda: not browser.alive() or len(s.recorder().typed(records)) >= len(TYPED), 15 * SLOW,
                   f"trial {trial} ({route}): the typed keys in the page (got {s.recorder().typed(records)!r})")
        check(browser.alive(), f"trial {trial} ({route}): Chromium died (exit status {browser.proc.poll()})")
        check(s.recorder().typed(records) == TYPED,
              f"trial {trial} ({route}): the page saw {s.recorder().typed(records)!r}, not {TYPED!r}")
        check(bridge.quit() in (0, -signal.SIGKILL), f"trial {trial} ({route}): exit status {bridge.proc.returncode}")


# --- job control ------------------------------------------------------------------

def process_state(pid):
    """The state letter of /proc/PID/stat: T while stopped."""
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


@story("Stopped while armed (Ctrl+Z on its host): the user's Ctrl+V and typing reach the page in order; "
       "continued, Ctrl+V is staged again")
def stopped_while_armed(s):
    typed = "qwertyuiop"
    ready = s.chromium().open("https://claude.ai/new")
    check("ProseMirror" in ready["active"]["class"], f"the composer has no focus: {ready['active']}")
    bundle = s.bundle([s.shot(300, 200, GREEN)], NOTES)
    # Ctrl+Z at a terminal sends SIGTSTP to the host's whole job, which holds the bridge.
    bridge = s.armed(bundle, s.bridge(own_group=True))
    pid, mark = bridge.proc.pid, bridge.mark()
    os.kill(pid, signal.SIGTSTP)
    try:
        wait_until(lambda: process_state(pid) == "T", 5, "the bridge stopped")
        records = s.recorder().mark()
        xdotool("key", "ctrl+v")
        xdotool("type", "--delay", "5", typed)
        expected = ["v"] + list(typed)

        def keys():
            seen = [k for k in s.recorder().keys(records) if k["key"] != "Control"]
            return seen if len(seen) >= len(expected) else None
        seen = wait_until(keys, 10, f"Ctrl+V and {typed!r} in the page while the bridge is stopped (it saw "
                                    f"{[k['key'] for k in s.recorder().keys(records)]})")
        check([k["key"] for k in seen] == expected and seen[0]["ctrl"], f"the page saw {seen}")
        pastes = s.recorder().wait_pastes(records, 1, 10)
        check(len(pastes) == 1 and is_claude_composer(pastes[0]) and pastes[0]["text"] == NOTES,
              f"the user's Ctrl+V did not paste the copied item untouched: {pastes}")
        check(process_state(pid) == "T", "the bridge went on before the keys had arrived")
    finally:
        os.kill(pid, signal.SIGCONT)
    bridge.wait_log("the process goes on", 10)
    bridge.round_trip()
    check(bridge.outcomes(mark) == [], f"the bridge spoke of the Ctrl+V it never saw: {bridge.outcomes(mark)}")
    mark, records = press(s, bridge)
    result = outcome(bridge, mark)
    check(result == {"type": "pasted", "count": 1}, f"outcome {result}")
    pastes = s.recorder().wait_pastes(records, 2, 10)
    check(image_sizes(pastes[0]) == [(300, 200)] and pastes[1]["images"] == [] and pastes[1]["text"] == NOTES,
          f"the staged paste was {pastes}")


# --- a clipboard manager watching ------------------------------------------------

class CopyQ:
    """Debian's CopyQ as the clipboard manager, with a throw-away home."""

    def __init__(self, home):
        self.env = dict(os.environ, HOME=str(home), QT_QPA_PLATFORM="xcb")
        pathlib.Path(home).mkdir(parents=True, exist_ok=True)
        self.log = pathlib.Path(home) / "copyq.log"
        self.proc = subprocess.Popen(["copyq"], env=self.env, stdout=subprocess.DEVNULL, stderr=open(self.log, "wb"))
        wait_until(lambda: self.count() is not None, 30, "CopyQ answering")

    def ask(self, *args):
        result = subprocess.run(["copyq", *args], env=self.env, capture_output=True, timeout=10 * SLOW)
        return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else None

    def count(self):
        answer = self.ask("count")
        return int(answer) if answer and answer.strip().isdigit() else None

    def rows(self):
        """Each history row: its text and the formats it keeps."""
        return [(self.ask("read", str(row)), (self.ask("read", "?", str(row)) or "").split())
                for row in range(self.count() or 0)]

    def stop(self):
        self.ask("exit")
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


# What a stage offers clipboard managers so they keep it out of their history.
HISTORY_HINTS = {"application/x-copyq-hidden", "x-kde-passwordManagerHint"}


@story("CopyQ as the clipboard manager: its history holds the user's copy and none of the stages",
       needs=("keyboard", "accessibility", "copyq"))
def copyq_history(s):
    if shutil.which("copyq") is None:
        raise Skip("copyq is not installed")
    copyq = CopyQ(s.work / "copyq-home")
    copier = None
    try:
        shots = [s.shot(320, 200, RED), s.shot(240, 360, GREEN)]
        bundle = s.bundle(shots, NOTES)
        s.chromium().open("https://claude.ai/new")
        # Its monitor starts a while after it answers, takes what it finds then as already seen, and
        # records changes only: copies that differ each time show when it watches.
        probes = []

        def probe_recorded():
            if probes and copyq.ask("read", "0") == f"probe {len(probes)}":
                return True
            if not probes or time.monotonic() - probes[-1].started > 0.5:
                if probes:
                    probes[-1].stop()
                probes.append(OtherCopier(f"probe {len(probes) + 1}"))
            return False
        try:
            wait_until(probe_recorded, 30, "CopyQ recording a copy")
        except Failure as failure:
            tail = copyq.log.read_text(errors="replace").strip().splitlines()[-5:]
            raise Skip(f"the clipboard manager never recorded a plain copy, so it cannot judge the stages ({failure}); "
                       f"its log ends: {tail}")
        finally:
            probes[-1].stop()
        bridge = s.armed(bundle)
        wait_until(lambda: any(text == NOTES for text, _ in copyq.rows()), 30, "CopyQ recording the user's copy")
        before = copyq.rows()
        mark, records = press(s, bridge)
        check(outcome(bridge, mark) == {"type": "pasted", "count": 2}, f"outcome {bridge.outcomes(mark)}")
        # A later copy marks the point where CopyQ has seen every stage.
        copier = OtherCopier("a later copy")
        wait_until(lambda: copyq.ask("read", "0") == "a later copy", 30, "CopyQ recording a later copy")
        rows = copyq.rows()
        # The notes stage has the user's copy's text, so CopyQ would fold the two into one row; the
        # screenshots would each add one (tests/x11/ClipboardHistoryTest.cpp tells text stages apart).
        users = [row for row in rows if row[0] == NOTES]
        new_rows = [row for row in rows if row not in before and row[0] not in (NOTES, "a later copy")]
        # CopyQ reads a stage's formats one request at a time; when the next owner comes in between, the
        # requests after it are refused (their time is older than that owner's) and CopyQ may keep what it
        # had: our "hidden" hint alone, nothing of the stage. Such a row is reported, not failed; a row with
        # any content of a stage fails.
        husks = [row for row in new_rows if row[0] == "" and set(row[1]) <= HISTORY_HINTS]
        stages = [row for row in new_rows if row not in husks]
        if husks:
            print(f"    CopyQ kept {len(husks)} empty row(s) of hints from a stage it could not read whole", flush=True)
        check(len(users) == 1, f"the user's copy is not in the history once: {rows}")
        check(stages == [], f"stages in the history: {stages}")
    finally:
        if copier:
            copier.stop()
        copyq.stop()


# --- the automatic paste into Codex ------------------------------------------

@story("Automatic paste: Codex brought to the front after 1 s, composer focused, stages, success",
       needs=("keyboard", "accessibility", "gtk"))
def codex_brought_to_front(s):
    codex, other = CodexApp(), CodexApp("Notes")
    try:
        activate(other.window)  # Codex is not in front when the host asks
        shots = [s.shot(200, 120, RED), s.shot(120, 200, BLUE)]
        bundle = s.bundle(shots, NOTES)
        bridge = s.bridge()
        write_clipboard(s.binary, bundle)
        offset, mark = bridge.log_offset(), bridge.mark()
        asked = time.monotonic()
        bridge.send({"type": "paste", "requestId": "codex-é-1", "bundle": bundle})
        bridge.wait_log("automatic paste not yet possible", 10, offset)
        wait_until(lambda: time.monotonic() - asked >= 1.0, 2, "one second")
        xdotool("windowactivate", codex.window)
        result = outcome(bridge, mark)
        check(result == {"type": "paste-result", "requestId": "codex-é-1", "success": True, "count": 2},
              f"outcome {result}")
        pastes = codex.pastes()
        check(len(pastes) == 2, f"Codex saw {pastes}")
        check(pastes[0]["uris"] == [pathlib.Path(p).as_uri() for p in shots] and pastes[0]["focused"],
              f"the file paste was {pastes[0]}")
        check(pastes[1]["text"] == NOTES, f"the notes paste was {pastes[1]}")
    finally:
        codex.stop()
        other.stop()


@story("Automatic paste: Codex reading each paste 1 s late gets every stage, the notes last, never the copied item",
       needs=("keyboard", "accessibility", "gtk"))
def codex_reads_late(s):
    codex = CodexApp(read_after_ms=1000)
    try:
        activate(codex.window)
        shots = [s.shot(200, 120, GREEN), s.shot(120, 200, ORANGE)]
        bundle = s.bundle(shots, NOTES)
        bridge = s.bridge()
        write_clipboard(s.binary, bundle)
        before = clipboard_snapshot()
        mark = bridge.mark()
        bridge.send({"type": "paste", "requestId": "late-1", "bundle": bundle})
        result = outcome(bridge, mark)
        check(result == {"type": "paste-result", "requestId": "late-1", "success": True, "count": 2},
              f"outcome {result}")
        # Both keys have been sent by now; their reads come a second after each.
        pastes = wait_until(lambda: len(codex.pastes()) >= 2 and codex.pastes(), 5, "Codex's two reads")
        check(len(pastes) == 2, f"Codex saw {pastes}")
        check(all(p["at"] - p["key_at"] >= 1000 for p in pastes), f"the stand-in did not read late: {pastes}")
        check(pastes[0]["uris"] == [pathlib.Path(p).as_uri() for p in shots], f"the file paste was {pastes[0]}")
        copied = {"text/html", "image/png", MARKER} & set(pastes[1]["types"])
        check(pastes[1]["text"] == NOTES and not copied,
              f"the notes paste carried {pastes[1]['types']}: the copied item, not the notes stage"
              if copied else f"the notes paste was {pastes[1]}")
        check(clipboard_marker() == bundle["id"] and clipboard_snapshot() == before,
              "the copied item is not back as it was")
    finally:
        codex.stop()


@story("Automatic paste: Codex never brought to the front, its message at 6 s", needs=("accessibility", "gtk"))
def codex_never_front(s):
    codex, other = CodexApp(), CodexApp("Notes")
    try:
        activate(other.window)
        bundle = s.bundle([s.shot(100, 100, RED)], "")
        bridge = s.bridge(ready=False)
        write_clipboard(s.binary, bundle)
        mark = bridge.mark()
        asked = time.monotonic()
        bridge.send({"type": "paste", "requestId": "codex-2", "bundle": bundle})
        result = outcome(bridge, mark, timeout=15)
        waited = time.monotonic() - asked
        check(result == {"type": "paste-result", "requestId": "codex-2", "success": False, "count": 0,
                         "message": "Bring Codex to the front. Your screenshots are still saved."}, f"outcome {result}")
        check(5.9 <= waited <= 6 + 2 * SLOW, f"the message came after {waited:.2f} s")
        check(codex.pastes() == [], "Codex got a paste")
    finally:
        codex.stop()
        other.stop()


# --- running ---------------------------------------------------------------------

def run_stories(s, only):
    passed, skipped, failed = [], [], []
    for name, needs, function in STORIES:
        if only and not any(o.lower() in name.lower() for o in only):
            continue
        print(f"[ RUN      ] {name}", flush=True)
        started = time.monotonic()
        s.bridges = []
        try:
            s.require(needs)
            function(s)
            passed.append(name)
            print(f"[       OK ] {name} ({(time.monotonic() - started) * 1000:.0f} ms)", flush=True)
        except Skip as reason:
            skipped.append(name)
            print(f"[  SKIPPED ] {name}: {reason}", flush=True)
        except Exception as error:  # a story's fault is its failure, never the runner's end
            failed.append(name)
            detail = str(error) if isinstance(error, Failure) else traceback.format_exc()
            print(f"[   FAIL   ] {name}: {detail}", flush=True)
            for bridge in s.bridges:
                print(f"    {bridge.log_path.name}: {bridge.log()[-2500:]}", flush=True)
            if s._recorder is not None:
                print(f"    the pages' last records: {s._recorder.records.last(4)}", flush=True)
            print(f"    the desktop: {desktop_state(s.browsers())}", flush=True)
            s.close_browsers()
        finally:
            for bridge in s.bridges:
                bridge.quit()
    print(f"[  PASSED  ] {len(passed)} tests.")
    if skipped:
        print(f"[  SKIPPED ] {len(skipped)} tests")
    if failed:
        print(f"[  FAILED  ] {len(failed)} tests, listed below:")
        for name in failed:
            print(f"[  FAILED  ] {name}")
    return not failed


def measure(s, rounds):
    """Ctrl+V to the first stage in the page, and to "pasted", over ROUNDS keyboard pastes into Claude."""
    s.require(BROWSER_PASTE)
    browser = s.chromium()
    first, done = [], []
    for _ in range(rounds):
        s.bridges = []
        shots = [s.shot(640, 400, RED), s.shot(640, 400, GREEN), s.shot(640, 400, BLUE)]
        bundle = s.bundle(shots, NOTES)
        browser.open("https://claude.ai/new")
        bridge = s.armed(bundle)
        mark, records = bridge.mark(), s.recorder().mark()
        pressed = time.time()
        xdotool("key", "ctrl+v")
        check(outcome(bridge, mark) == {"type": "pasted", "count": 3}, f"outcome {bridge.outcomes(mark)}")
        arrived = bridge.wait_line(mark, lambda line: line.get("type") == "pasted", 1, "pasted")[0]
        pastes = s.recorder().wait_pastes(records, 4, 10)
        first.append(pastes[0]["at"] - pressed * 1000)
        done.append((arrived - pressed) * 1000)
        bridge.send({"type": "disarm"})
        bridge.round_trip()
        bridge.quit()
    print(f"Ctrl+V to the first stage in the page: median {statistics.median(first):.0f} ms "
          f"(min {min(first):.0f}, max {max(first):.0f}, n={rounds})")
    print(f'Ctrl+V to "pasted" (3 screenshots and notes): median {statistics.median(done):.0f} ms '
          f"(min {min(done):.0f}, max {max(done):.0f}, n={rounds})")
    startup = []
    for _ in range(5):
        began = time.time()
        xdotool("getactivewindow")
        startup.append((time.time() - began) * 1000)
    print(f"Both start when the host launches xdotool, so they include its start-up: one whole xdotool run "
          f"(getactivewindow) takes {statistics.median(startup):.0f} ms here.")


def annotated_shot(path, size, title, box, label):
    """What a user of the host would paste: a window with some interface, a red box and arrow, and a label."""
    from PIL import Image, ImageDraw  # the demo alone needs Pillow
    width, height = size
    image = Image.new("RGB", size, (246, 247, 249))
    draw = ImageDraw.Draw(image)
    draw.rectangle((0, 0, width, 30), fill=(52, 58, 70))
    for i, colour in enumerate(((237, 106, 94), (245, 191, 79), (98, 197, 84))):
        draw.ellipse((10 + 18 * i, 10, 20 + 18 * i, 20), fill=colour)
    draw.text((76, 9), title, fill=(225, 228, 234))
    draw.rectangle((0, 31, 110, height), fill=(232, 235, 240))
    for row in range(6):
        draw.rounded_rectangle((12, 48 + 26 * row, 96, 60 + 26 * row), 4, fill=(200, 205, 214))
    for row in range((height - 90) // 22):
        draw.rounded_rectangle((130, 50 + 22 * row, width - 40 - (row * 37) % 120, 60 + 22 * row), 4,
                               fill=(214, 218, 225))
    draw.rounded_rectangle((width - 120, height - 44, width - 24, height - 16), 6, fill=(66, 118, 226))
    draw.text((width - 96, height - 36), "Continue", fill=(255, 255, 255))
    red = (226, 38, 38)
    left, top, right, bottom = box
    draw.rectangle(box, outline=red, width=4)
    tip = (left - 6, (top + bottom) // 2)
    tail = (max(tip[0] - 90, 120), min(tip[1] + 70, height - 60))
    draw.line((tail, tip), fill=red, width=5)
    angle = math.atan2(tip[1] - tail[1], tip[0] - tail[0])
    wings = [(tip[0] - 18 * math.cos(angle + turn), tip[1] - 18 * math.sin(angle + turn)) for turn in (0.45, -0.45)]
    draw.polygon((tip, *wings), fill=red)
    text_box = draw.textbbox((0, 0), label)
    lx, ly = tail[0] - 10, tail[1] + 6
    draw.rounded_rectangle((lx - 6, ly - 4, lx + text_box[2] + 6, ly + text_box[3] + 4), 5, fill=red)
    draw.text((lx, ly), label, fill=(255, 255, 255))
    image.save(path)
    return str(path)


def demo(s, out):
    """The story told for a person watching: the host's lines, what Claude's page received, a screenshot."""
    s.require(BROWSER_PASTE)
    browser = s.chromium()
    shots = [annotated_shot(s.work / "settings.png", (520, 320), "Settings", (300, 120, 470, 170), "misaligned"),
             annotated_shot(s.work / "header.png", (440, 280), "Dashboard", (240, 60, 400, 100), "spacing"),
             annotated_shot(s.work / "checkout.png", (480, 260), "Checkout", (350, 205, 464, 250), "wrong label")]
    bundle = s.bundle(shots, "Fix the header spacing ↑\nThe button should read “Envoyer”, not “Send”.")
    print("The user opens https://claude.ai/new (served from loopback) in Chromium.")
    browser.open("https://claude.ai/new?card")  # the page dressed as an assistant's composer card
    print('host -> starts paste-bridge, then {"type": "enable"}')
    bridge = s.bridge()
    print("host -> paste-bridge --write-clipboard  (three screenshots and notes, marked with the bundle id)")
    write_clipboard(s.binary, bundle)
    arm = {"type": "arm", "bundle": bundle}
    print(f"host -> {json.dumps(arm, ensure_ascii=False)}")
    offset = bridge.log_offset()
    bridge.send(arm)
    bridge.round_trip()
    bridge.wait_log("the paste shortcut is watched", 10, offset)
    mark, records = bridge.mark(), s.recorder().mark()
    print("user -> Ctrl+V in Claude's composer")
    pressed = time.time()
    xdotool("key", "ctrl+v")
    outcome(bridge, mark)
    done = time.time()
    pastes = s.recorder().wait_pastes(records, 4, 10)
    previous = None
    for line in bridge.since(0):
        if line != previous:  # the same status, repeated as the protocol wants, is told once
            print(f"bridge -> {json.dumps(line, ensure_ascii=False)}")
        previous = line
    for paste in pastes:
        landed = paste["at"] - pressed * 1000
        if paste["images"]:
            what = ", ".join(f"{i['type']} {i['size'][0]}x{i['size'][1]}" for i in paste["images"] if i["size"])
        else:
            what = f"text {json.dumps(paste['text'], ensure_ascii=False)}"
        print(f"page <- paste {paste['seq']} at +{landed:.0f} ms into <{paste['target']['tag']} "
              f"class=\"{paste['target']['class']}\">: {what}")
    print(f"Ctrl+V to \"pasted\": {(done - pressed) * 1000:.0f} ms; the clipboard again holds the copied item: "
          f"{clipboard_marker() == bundle['id']}")
    from PIL import ImageGrab  # the demo alone needs Pillow
    out.mkdir(parents=True, exist_ok=True)
    picture = out / "claude-composer.png"
    ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).save(picture)
    print(f"screenshot of the composer with the pasted images and notes: {picture}")
    bridge.quit()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bridge")
    parser.add_argument("--only", action="append", default=[])
    parser.add_argument("--measure", type=int, default=0)
    parser.add_argument("--demo", type=pathlib.Path)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("no DISPLAY: run these through tests/e2e/run.sh")
    with tempfile.TemporaryDirectory(prefix="pb-e2e-") as work:
        s = Session(os.path.abspath(args.bridge), work)
        print(f"desktop: {s.backends['line'] or 'no desktop line in the log'}", flush=True)
        try:
            if args.demo:
                try:
                    demo(s, args.demo)
                except Skip as reason:
                    print(f"cannot run on this desktop: {reason}")
                    return 3
                return 0
            if args.measure:
                measure(s, args.measure)
                return 0
            return 0 if run_stories(s, args.only) else 1
        finally:
            s.close()


if __name__ == "__main__":
    sys.exit(main())
