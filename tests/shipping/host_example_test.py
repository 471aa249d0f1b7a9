#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Runs examples/host.py against the real bridge, headless, the way a
developer would: it must read the status, try the copy, arm, survive the
bridge being killed (a new bridge, armed again), and on SIGTERM send "quit"
so that the bridge exits with status 0.

Usage: host_example_test.py HOST_PY BRIDGE
"""
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading

TIMEOUT = 30  # generous: a condition normally met within milliseconds


def main():
    host_py, bridge = sys.argv[1:3]
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "PASTE_BRIDGE_LOG", "PASTE_BRIDGE_LOG_FILE")}
    failures = []
    with tempfile.TemporaryDirectory() as shots:
        shot = os.path.join(shots, "one.png")
        with open(shot, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
        host = subprocess.Popen([sys.executable, host_py, "--bridge", bridge, "--notes", "Café ✓", shot],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l.rstrip("\n")) for l in host.stdout] + [lines.put(None)],
                         daemon=True).start()
        seen = []

        def wait_for(prefix):
            while True:
                try:
                    line = lines.get(timeout=TIMEOUT)
                except queue.Empty:
                    line = None
                if line is None:
                    raise AssertionError(f"no line starting {prefix!r}; host said: {seen}")
                seen.append(line)
                if line.startswith(prefix):
                    return line

        try:
            first = int(wait_for("started bridge pid ").split()[-1])
            wait_for("status: trusted=False ready=False")
            copy = wait_for(("copied", "could not copy"))
            if not copy.startswith("could not copy"):
                failures.append(f"a headless bridge cannot own a clipboard, yet the host said: {copy}")
            elif "no clipboard to write to" not in copy:
                failures.append(f"the host does not pass on why the copy failed: {copy}")
            wait_for("armed bundle ")

            os.kill(first, signal.SIGKILL)
            wait_for("bridge ended unexpectedly (status -9)")
            second = int(wait_for("started bridge pid ").split()[-1])
            if second == first:
                failures.append("the host did not start a new bridge")
            wait_for("status: trusted=False ready=False")
            wait_for("armed bundle ")

            host.send_signal(signal.SIGTERM)
            wait_for("bridge exited with status 0")
            status = host.wait(TIMEOUT)
            if status != 0:
                failures.append(f"host exit status {status}")
            if os.path.exists(f"/proc/{second}") and open(f"/proc/{second}/stat").read().split()[2] != "Z":
                failures.append("the second bridge is still running after the host ended")
            errors = host.stderr.read()
            if errors:
                failures.append(f"host wrote to stderr: {errors}")
        except AssertionError as e:
            failures.append(str(e))
        finally:
            if host.poll() is None:
                host.kill()
                host.wait()
    for failure in failures:
        print("FAIL", failure)
    print("\n".join("host: " + line for line in seen))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
