# SPDX-License-Identifier: Apache-2.0
"""The pieces the stories are made of: the bridge as its host sees it, the user
as xdotool, the clipboard as xclip reads it, and browsers showing the
assistants' pages from a recording HTTPS server on loopback.

Everything waits on a condition (a protocol line, a page record, a log line)
with a generous limit; a slow machine makes a story slower, never wrong.
"""
import importlib.util
import json
import os
import pathlib
import shutil
import signal
import socket
import struct
import subprocess
import threading
import time
import zlib

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
# The browser fixture shared with the accessibility suite: certificate, pages, Chromium launch.
FIXTURE = pathlib.Path(os.environ.get("PB_E2E_FIXTURE", ROOT / "tests" / "desktop" / "fixture"))
# Every limit scales with this, for slow machines.
SLOW = float(os.environ.get("PB_E2E_SLOW", "1"))
MARKER = "com.tessmaro.murelo.bundle"


class Skip(Exception):
    """The story cannot run here; the reason says what is missing."""


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout * SLOW
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"waited {timeout * SLOW:.1f} s for {what}")
        time.sleep(0.01)


# --- images -----------------------------------------------------------------

def write_png(path, width, height, rgb):
    """A solid-colour RGB PNG; the pages decode it, so a wrong writer shows."""
    row = b"\0" + bytes(rgb) * width
    raw = row * height

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    pathlib.Path(path).write_bytes(data)
    return str(path)


# --- the user ---------------------------------------------------------------

def xdotool(*args, timeout=10):
    result = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=timeout * SLOW)
    if result.returncode != 0:
        raise Failure(f"xdotool {' '.join(map(str, args))}: {result.stderr.strip()}")
    return result.stdout


def active_window():
    result = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else None


def activate(window):
    xdotool("windowactivate", "--sync", window)
    wait_until(lambda: active_window() == str(window), 10, f"window {window} in front")


def desktop_state(browsers):
    """What a failed story leaves on the desktop: the window in front, each browser's main thread, so a hung or
    unfocused browser is told from lost keys."""
    def run(*command, timeout=20):
        try:
            result = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
            return result.stdout.strip() or result.stderr.strip()
        except (OSError, subprocess.TimeoutExpired) as error:
            return f"({error})"

    front = active_window()
    lines = [f"in front: {front} {run('xdotool', 'getwindowname', front) if front else ''!r}",
             f"keyboard focus: {run('xdotool', 'getwindowfocus', '-f')}",
             f"keys held: {[l.split('=')[0].strip() for l in run('xinput', 'query-state', 'Virtual core keyboard').splitlines() if l.strip().endswith('=down')]}"]
    shots = os.environ.get("PB_E2E_SHOTS")  # a directory: where a developer wants to see the screen
    if shots:
        path = pathlib.Path(shots) / f"failure-{time.strftime('%H%M%S')}.png"
        lines.append(f"the screen: {path} {run('import', '-window', 'root', str(path))}")
    for browser in browsers:
        pid = browser.proc.pid
        try:
            state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
            wchan = pathlib.Path(f"/proc/{pid}/wchan").read_text()
        except OSError:
            lines.append(f"{browser.name} {pid}: gone (exit status {browser.proc.poll()})")
            continue
        window_class = {"chromium": "Chromium", "firefox": "firefox-esr"}[browser.name]
        names = [run("xdotool", "getwindowname", w) for w in
                 run("xdotool", "search", "--class", window_class).split()]
        lines.append(f"{browser.name} {pid}: state {state}, waiting in {wchan or '-'}, windows {names}")
        if shutil.which("gdb"):
            stack = run("gdb", "-p", str(pid), "-batch", "-nx", "-ex", "bt 25")
            lines += ["    " + line for line in stack.splitlines() if line.startswith("#")]
    return "\n    ".join(lines)


def windows_of_class(name):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", name], capture_output=True, text=True)
    return result.stdout.split()


# --- the clipboard ----------------------------------------------------------

META_TARGETS = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE"}


def clipboard_read(target):
    result = subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"], capture_output=True,
                            timeout=10 * SLOW)
    return result.stdout if result.returncode == 0 else None


def clipboard_targets():
    out = clipboard_read("TARGETS")
    return [] if out is None else out.decode("utf-8", "replace").split()


def clipboard_marker():
    if MARKER not in clipboard_targets():
        return None
    value = clipboard_read(MARKER)
    return None if value is None else value.decode("utf-8", "replace")


def clipboard_snapshot():
    """Every offered type with its bytes, as a paste into any application would see them."""
    return {target: clipboard_read(target) for target in clipboard_targets() if target not in META_TARGETS}


class OtherCopier:
    """Another application that copies text and keeps serving it until ended."""

    def __init__(self, text):
        self.started = time.monotonic()
        self.proc = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet"], stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.proc.stdin.write(text.encode())
        self.proc.stdin.close()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait()


# --- the bridge, as its host sees it ----------------------------------------

class Records:
    """JSON records arriving on another thread, in order, each with its arrival time."""

    def __init__(self):
        self._items = []  # (arrival time, record)
        self._condition = threading.Condition()

    def add(self, record):
        with self._condition:
            self._items.append((time.time(), record))
            self._condition.notify_all()

    def read_lines(self, stream, undecodable=None):
        """Adds every JSON line of `stream` on a thread of its own, which it returns; other lines go
        through `undecodable`."""
        def read():
            for raw in stream:
                try:
                    record = json.loads(raw)
                except ValueError:
                    if undecodable is None:
                        continue
                    record = undecodable(raw)
                self.add(record)
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        return reader

    def mark(self):
        with self._condition:
            return len(self._items)

    def since(self, mark=0, predicate=None):
        with self._condition:
            picked = [record for _, record in self._items[mark:]]
        return [record for record in picked if predicate is None or predicate(record)]

    def last(self, count):
        return self.since(max(0, self.mark() - count))

    def wait(self, mark, predicate, timeout, what):
        """The first (arrival time, record) from `mark` on that `predicate` accepts."""
        def found():
            with self._condition:
                return next((item for item in self._items[mark:] if predicate(item[1])), None)
        return wait_until(found, timeout, what)


class Bridge:
    """One paste-bridge process: protocol lines in and out, its diagnostics log on a file. With `own_group`, in
    a process group of its own, as a job under a shell: a stop signal stops it (one to an orphaned group would not)."""

    def __init__(self, binary, workdir, name, own_group=False):
        self.binary = binary
        self.log_path = pathlib.Path(workdir) / f"{name}.log"
        self.stderr_path = pathlib.Path(workdir) / f"{name}.stderr"
        env = dict(os.environ, PASTE_BRIDGE_LOG="debug", PASTE_BRIDGE_LOG_FILE=str(self.log_path))
        self.lines = Records()
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(self.stderr_path, "wb"), env=env,
                                     process_group=0 if own_group else None)
        self.reader = self.lines.read_lines(self.proc.stdout,
                              lambda raw: {"type": "<not json>", "raw": raw.decode("utf-8", "replace")})

    def send(self, command):
        self.proc.stdin.write((json.dumps(command, ensure_ascii=False) + "\n").encode())
        self.proc.stdin.flush()

    def mark(self):
        return self.lines.mark()

    def since(self, mark, kinds=None):
        return self.lines.since(mark, None if kinds is None else lambda line: line.get("type") in kinds)

    def wait_line(self, mark, predicate, timeout, what):
        return self.lines.wait(mark, predicate, timeout, f"{what} from the bridge (it said {self.since(mark)})")

    def outcomes(self, mark):
        return self.since(mark, {"pasted", "error", "paste-result"})

    def round_trip(self, timeout=10):
        """Every line sent before this one has been handled when its status answer arrives."""
        mark = self.mark()
        self.send({"type": "status"})
        return self.wait_line(mark, lambda line: line.get("type") == "status", timeout, "a status answer")[1]

    def log(self):
        try:
            return self.log_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def log_offset(self):
        return len(self.log())

    def wait_log(self, text, timeout, offset=0):
        return wait_until(lambda: text in self.log()[offset:], timeout, f'the log line "{text}"')

    def stderr(self):
        return self.stderr_path.read_bytes()

    def terminate(self):
        self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait(timeout=10 * SLOW)

    def quit(self):
        if self.proc.poll() is None:
            try:
                self.send({"type": "quit"})
                self.proc.stdin.close()
            except (BrokenPipeError, ValueError):
                pass
            try:
                self.proc.wait(timeout=10 * SLOW)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(timeout=5)
        return self.proc.returncode


def arm(bridge, bundle, held, let_go):
    """Arms `bundle`; returns once the bridge watches the shortcut and its keyboard holds it: the log line
    `held` after the last `let_go` (the tap's thread takes hold a moment after the logic asks)."""
    offset = bridge.log_offset()
    bridge.send({"type": "arm", "bundle": bundle})
    bridge.round_trip()
    bridge.wait_log("the paste shortcut is watched", 10, offset)
    wait_until(lambda: bridge.log().rfind(held) > bridge.log().rfind(let_go), 10, f'the bridge\'s "{held}"')


def outcome(bridge, mark, timeout=30):
    """The paste's one result line: pasted, an error, or a paste-result."""
    return bridge.wait_line(mark, lambda l: l.get("type") in ("pasted", "error", "paste-result"), timeout,
                            "the paste's outcome")[1]


def write_clipboard(binary, bundle):
    """The host's copy: the rich item with the bundle's marker."""
    result = subprocess.run([binary, "--write-clipboard"], input=(json.dumps(bundle) + "\n").encode(),
                            capture_output=True, timeout=30 * SLOW)
    check(result.returncode == 0, f"--write-clipboard exited {result.returncode}: {result.stderr[-400:]!r}")
    wait_until(lambda: clipboard_marker() == bundle["id"], 10, "the copied bundle's marker on the clipboard")


# --- the recording fixture server -------------------------------------------

def _fixture_server():
    """The shared fixture server, whose pages the recorder serves."""
    spec = importlib.util.spec_from_file_location("fixture_server", FIXTURE / "server.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


FIXTURE_SERVER = _fixture_server()


class Recorder:
    """Serves the fixture pages with the recording script and keeps what they report."""

    def __init__(self, certs, port=0):
        self.records = Records()
        recorder = self

        class Pages(FIXTURE_SERVER.Pages):
            scripts = {**FIXTURE_SERVER.Pages.scripts, "/record.js": HERE / "record.js"}

            def page(self, name):
                body = super().page(name).decode()
                return body.replace('<script src="/focus.js">',
                                    '<script src="/record.js"></script><script src="/focus.js">').encode()

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                self.reply(204, "text/plain", b"")
                try:
                    recorder.records.add(json.loads(body))
                except ValueError:
                    pass

        self.server = FIXTURE_SERVER.TlsServer(("127.0.0.1", port), Pages, str(certs / "cert.pem"),
                                               str(certs / "key.pem"))
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def mark(self):
        return self.records.mark()

    def pastes(self, mark):
        found = self.records.since(mark, lambda r: r.get("kind") == "paste")
        return sorted(found, key=lambda r: (r["page"], r["seq"]))

    def keys(self, mark):
        """The keys the pages saw from `mark` on, each page's in its order."""
        found = self.records.since(mark, lambda r: r.get("kind") == "keydown")
        return sorted(found, key=lambda r: (r["page"], r["seq"]))

    def wait_pastes(self, mark, count, timeout):
        return wait_until(lambda: len(self.pastes(mark)) >= count and self.pastes(mark), timeout,
                          f"{count} paste record(s) from the page (got {self.pastes(mark)})")

    def typed(self, mark):
        """The printable keys the pages saw from `mark` on, as text."""
        return "".join(k["key"] for k in self.keys(mark) if len(k["key"]) == 1 and not k["ctrl"])

    def wait_ready(self, mark, page, timeout=30):
        return self.records.wait(mark, lambda r: r.get("kind") == "ready" and r["page"] == page, timeout,
                                 f"{page} loaded")[1]

    def stop(self):
        self.server.shutdown()


def port_free(port):
    # As the fixture server binds (address reuse on): a port whose last connections still wait out
    # TIME_WAIT after an earlier run is free; one another process listens on is not.
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def make_certs(directory):
    if not (FIXTURE / "make_cert.sh").exists():
        raise Skip(f"the browser fixture ({FIXTURE.relative_to(ROOT) if FIXTURE.is_relative_to(ROOT) else FIXTURE})"
                   " is not on this branch yet")
    subprocess.run(["bash", str(FIXTURE / "make_cert.sh"), str(directory)], check=True, capture_output=True)
    return directory


# --- browsers ----------------------------------------------------------------

class Browser:
    """A browser window the user drives with the keyboard."""

    def __init__(self, proc, window, recorder, name):
        self.proc, self.window, self.recorder, self.name = proc, window, recorder, name

    def front(self):
        activate(self.window)

    def open(self, url, new_tab=False):
        """Types the address as a user would; returns once the page reports it is ready."""
        self.front()
        mark = self.recorder.mark()
        if new_tab:
            # Keys typed while a new tab is being made may be lost: the browser opens it itself.
            self.open_tab(url)
            return self.recorder.wait_ready(mark, url)
        for attempt in (1, 2):
            xdotool("key", "ctrl+l")
            xdotool("type", "--delay", "5", url)
            # Inline autocompletion may extend the typed address: take it back.
            xdotool("key", "Delete", "Return")
            try:
                return self.recorder.wait_ready(mark, url, 20 if attempt == 1 else 30)
            except Failure:
                # A browser busy with a page now and then misses the Ctrl+L and the address goes into the
                # page: the user types it again. No bridge is involved in opening a page.
                if attempt == 2:
                    raise
                mark = self.recorder.mark()

    def alive(self):
        # The window asked by its id: a search over all windows fails now and then while the browser makes
        # and drops its popups, which read as a browser gone.
        if self.proc.poll() is not None:
            return False
        result = subprocess.run(["xdotool", "getwindowname", str(self.window)], capture_output=True)
        return result.returncode == 0

    def open_tab(self, url):
        raise Failure(f"{self.name} cannot open a tab for the stories")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def start_chromium(recorder, certs, profile):
    if shutil.which("chromium") is None:
        raise Skip("chromium is not installed")
    before = set(windows_of_class("Chromium"))
    proc = subprocess.Popen(["bash", str(FIXTURE / "chromium.sh"), str(recorder.port), str(certs), str(profile),
                             "about:blank"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    window = wait_until(lambda: next(iter(set(windows_of_class("Chromium")) - before), None), 60,
                        "a Chromium window")
    browser = Browser(proc, window, recorder, "chromium")

    def open_tab(url):
        # A second start with the same profile hands the address to the running browser.
        subprocess.run(["bash", str(FIXTURE / "chromium.sh"), str(recorder.port), str(certs), str(profile), url],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30 * SLOW)

    browser.open_tab = open_tab
    return browser


FIREFOX_PREFS = {
    "network.dns.forceResolve": "127.0.0.1",
    "network.socket.forcePort": "443=8443",
    "network.trr.mode": 5,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.aboutwelcome.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "network.prefetch-next": False,
    "network.http.speculative-parallel-limit": 0,
    "app.update.auto": False,
    "extensions.update.enabled": False,
    "browser.newtabpage.enabled": False,
    "startup.homepage_welcome_url": "",
    "trailhead.firstrun.didSeeAboutWelcome": True,
    "browser.urlbar.autoFill": False,
}


def start_firefox(recorder, certs, profile):
    if shutil.which("firefox-esr") is None:
        raise Skip("firefox-esr is not installed")
    if recorder.port != 8443:
        raise Skip("Firefox reaches the fixture only on port 8443, which is taken here")
    profile.mkdir(parents=True, exist_ok=True)
    (profile / "user.js").write_text("".join(f'user_pref("{k}", {json.dumps(v)});\n' for k, v in FIREFOX_PREFS.items()))
    subprocess.run(["certutil", "-N", "-d", f"sql:{profile}", "--empty-password"], check=True, capture_output=True)
    subprocess.run(["certutil", "-A", "-d", f"sql:{profile}", "-n", "e2e", "-t", "C,,", "-i",
                    str(certs / "cert.pem")], check=True, capture_output=True)
    before = set(windows_of_class("firefox-esr"))
    env = dict(os.environ, HOME=str(profile.parent), MOZ_CRASHREPORTER_DISABLE="1")
    proc = subprocess.Popen(["firefox-esr", "--no-remote", "--profile", str(profile), "about:blank"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    window = wait_until(lambda: next(iter(set(windows_of_class("firefox-esr")) - before), None), 90,
                        "a Firefox window")
    return Browser(proc, window, recorder, "firefox")


# --- the Codex stand-in -------------------------------------------------------

class CodexApp:
    """tests/e2e/codex_app.py: a GTK window of class "Codex" (or another) that reports its pastes, reading the
    clipboard `read_after_ms` after each paste key (0: at once)."""

    def __init__(self, window_class="Codex", read_after_ms=0):
        self.records = Records()
        env = {k: v for k, v in os.environ.items() if k not in ("NO_AT_BRIDGE", "GTK_MODULES")}
        late = ["--read-after", str(read_after_ms)] if read_after_ms else []
        self.proc = subprocess.Popen(["/usr/bin/python3", str(HERE / "codex_app.py"), window_class, *late],
                                     stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
        self.records.read_lines(self.proc.stdout)
        self.records.wait(0, lambda r: r.get("kind") == "ready", 30, "the Codex stand-in ready")
        self.window = wait_until(lambda: next(iter(windows_of_class(window_class)), None), 10,
                                 f"the {window_class} window")

    def pastes(self):
        return self.records.since(0, lambda r: r.get("kind") == "paste")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
