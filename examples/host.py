#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A small paste-bridge host to copy from.

It starts the bridge, waits for its status, puts a bundle of screenshots and
notes on the clipboard with `paste-bridge --write-clipboard`, arms the bridge
with it and prints every event until you stop it (Ctrl+C, SIGTERM, or the
time given with --seconds). If the bridge dies, it starts a new one and arms it
again. On the way out it sends "quit", which puts the user's clipboard back.

    python3 host.py --notes "Fix the header" /tmp/shot1.png /tmp/shot2.png

Only the standard library is used. The protocol: protocol.md beside this file.
"""
import argparse
import json
import os
import queue
import signal
import subprocess
import sys
import threading
import time
import uuid

RESTARTS = 3          # bridge deaths tolerated before giving up
STATUS_TIMEOUT = 10   # seconds to wait for the first status line


def say(text):
    print(text, flush=True)


class Bridge:
    """One bridge process; its events arrive on `events`, None when it ends."""

    def __init__(self, path, events):
        self.process = subprocess.Popen(
            [path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding="utf-8", bufsize=1)
        self.events = events
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            try:
                self.events.put((self, json.loads(line)))
            except ValueError:
                say(f"bridge wrote a line that is not JSON: {line!r}")
        self.events.put((self, None))

    def send(self, command):
        # One compact object per line; a dead bridge shows up as a closed pipe.
        try:
            self.process.stdin.write(json.dumps(command, ensure_ascii=False, separators=(",", ":")) + "\n")
            self.process.stdin.flush()
            return True
        except (BrokenPipeError, ValueError):
            return False

    def quit(self, timeout=5):
        self.send({"type": "quit"})
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()


def copy_to_clipboard(path, bundle):
    """The bundle as one rich clipboard item: None when the clipboard took it, else why not."""
    done = subprocess.run([path, "--write-clipboard"], input=json.dumps(bundle, ensure_ascii=False) + "\n",
                          text=True, encoding="utf-8", stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          timeout=60)
    if done.returncode == 0:
        return None
    # One line naming the cause, e.g. "... failed: the bundle is not usable: not-png".
    return done.stderr.strip() or f"exit status {done.returncode}"


def start(path, events):
    """A new bridge, once it has reported its status; None if it never does."""
    bridge = Bridge(path, events)
    say(f"started bridge pid {bridge.process.pid}")
    deadline = time.monotonic() + STATUS_TIMEOUT
    while True:
        try:
            source, event = events.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            say("no status from the bridge")
            return bridge, False
        if source is not bridge:
            continue  # a late line from a bridge that already ended
        if event is None:
            return bridge, False
        report(event)
        if event.get("type") == "status":
            return bridge, True


def arm(bridge, bundle):
    if bridge.send({"type": "arm", "bundle": bundle}):
        say(f"armed bundle {bundle['id']} ({len(bundle['files'])} screenshots)")


def report(event):
    kind = event.get("type")
    if kind == "status":
        # "reason" (optional, newer bridges): a code naming what the user must fix.
        why = f" ({event['reason']})" if "reason" in event else ""
        say(f"status: trusted={event['trusted']} ready={event['ready']}{why}")
    elif kind == "pasted":
        say(f"pasted {event['count']} screenshots")
    elif kind == "error":
        say(f"paste failed: {event['message']}")
    elif kind == "paste-result":
        outcome = f"{event['count']} screenshots" if event["success"] else event["message"]
        if "reason" in event:
            outcome += f" ({event['reason']})"
        say(f"paste {event['requestId']}: {outcome}")
    else:
        say(f"event: {event}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("shots", nargs="+", help="absolute paths of PNG screenshots, in paste order")
    parser.add_argument("--notes", default="", help="the notes pasted after the screenshots")
    parser.add_argument("--bridge", default="paste-bridge", help="the bridge executable")
    parser.add_argument("--seconds", type=float, default=None, help="stop after this long (default: until stopped)")
    args = parser.parse_args()

    stop = threading.Event()
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, lambda *_: stop.set())

    events = queue.Queue()
    bridge, alive = start(args.bridge, events)
    bundle = {"id": uuid.uuid4().hex, "files": [os.path.abspath(p) for p in args.shots], "text": args.notes}
    failure = copy_to_clipboard(args.bridge, bundle)
    if failure is None:
        say("copied the bundle to the clipboard")
    else:
        # Arming still works; a paste then reports that the clipboard lost the bundle.
        say(f"could not copy the bundle to the clipboard ({failure})")
    if alive:
        arm(bridge, bundle)
    deaths = 0 if alive else 1
    ends = None if args.seconds is None else time.monotonic() + args.seconds
    while not stop.is_set() and (ends is None or time.monotonic() < ends):
        if not alive:
            status = bridge.process.wait()
            say(f"bridge ended unexpectedly (status {status})")
            if deaths > RESTARTS:
                say("giving up")
                return 1
            # The clipboard item outlives the bridge; only the arming is lost.
            bridge, alive = start(args.bridge, events)
            if alive:
                arm(bridge, bundle)
            else:
                deaths += 1
            continue
        try:
            source, event = events.get(timeout=0.2)
        except queue.Empty:
            continue
        if source is not bridge:
            continue
        if event is None:
            alive = False
            deaths += 1
        else:
            report(event)

    say(f"bridge exited with status {bridge.quit()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
