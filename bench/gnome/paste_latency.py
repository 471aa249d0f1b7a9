#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Ctrl+V to the first stage in a native Wayland window on GNOME Shell, through our Shell extension:
from the user's Ctrl+V (mutter's RemoteDesktop, as the keyboard) to the page's paste event, for a staged
paste (one screenshot and notes into Claude's composer in native Chromium), for a Ctrl+V that passes
(armed, another copy on the clipboard), and for one with nothing armed (the Shell alone). Run inside a
GNOME session with the extension, as the stories are:

  bench/gnome/run.sh BUILD_DIR [ROUNDS]
"""
import pathlib
import statistics
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "e2e"))
sys.path.insert(0, str(HERE.parents[1] / "tests" / "wayland"))
import gnome_stories as g  # noqa: E402
from harness import Bridge, OtherCopier, wait_until, write_clipboard  # noqa: E402
import stories  # noqa: E402  (its Session)


def epoch_ms():
    return time.time() * 1000


def first_paste_after(s, browser, bridge, arm, rounds, bundle=None):
    delays = []
    for _ in range(rounds):
        if bundle:
            offset = bridge.log_offset()
            write_clipboard(s.binary, bundle)
            bridge.wait_log(f"the new owner's {g.MARKER} read: present", 10, offset)
        if arm:
            offset = bridge.log_offset()
            bridge.send({"type": "arm", "bundle": arm})
            bridge.round_trip()
            bridge.wait_log("keyboard: the Shell extension holds Ctrl+V for us", 10, offset)
        mark, records = bridge.mark(), browser.recorder.mark()
        sent = epoch_ms()
        g.user(s).chord("Control_L", "v")
        paste = browser.recorder.wait_pastes(records, 1, 10)[0]
        delays.append(paste["at"] - sent)
        if bundle:
            wait_until(lambda: bridge.outcomes(mark), 30, "the paste's outcome")
        if arm:
            bridge.send({"type": "disarm"})
            bridge.round_trip()
    return delays


def report(name, delays):
    ordered = sorted(delays)
    p90 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.9))]
    print(f"{name}: n={len(delays)} median {statistics.median(delays):.0f} ms, p90 {p90:.0f} ms, "
          f"min {ordered[0]:.0f} ms, max {ordered[-1]:.0f} ms", flush=True)


def main():
    binary, rounds = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 20
    with tempfile.TemporaryDirectory(prefix="pb-gnome-bench-") as work:
        s = stories.Session("gnome", binary, work)
        try:
            browser = g.chromium(s)
            g.keyboard_reaches(s, browser)
            bridge = Bridge(binary, s.work, "bench")
            s.bridges.append(bridge)
            g.status_of = stories.status_of
            bundle = {"id": "bench", "files": g.shots(s, [(320, 200)], [g.RED]), "text": "notes"}
            report("staged paste, Ctrl+V to the first stage",
                   first_paste_after(s, browser, bridge, bundle, rounds, bundle))
            copier = OtherCopier("someone else's copy")
            try:
                wait_until(lambda: g.clipboard_read("UTF8_STRING") == b"someone else's copy", 10, "the copy")
                report("armed, Ctrl+V passed (no marker)", first_paste_after(s, browser, bridge, bundle, rounds))
                report("nothing armed, the Shell alone", first_paste_after(s, browser, bridge, None, rounds))
            finally:
                copier.stop()
        except Exception:
            for bridge in s.bridges:  # what the bridge saw, for a round that went wrong
                print(bridge.log_path.read_text()[-8000:], file=sys.stderr)
            raise
        finally:
            for bridge in s.bridges:
                bridge.quit()
            s.close()


if __name__ == "__main__":
    main()
