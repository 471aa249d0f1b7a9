#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The main job. Where this machine can show a real desktop (an X server,
# a session bus, a window manager, Chromium, and a bridge built with the X11
# keyboard and AT-SPI backends), the story runs in a real browser: the host
# copies and arms three screenshots with notes, the user's Ctrl+V goes to
# Claude's page served from loopback, the staged paste runs; the protocol
# lines, what the page received and a screenshot (build/demo/claude-composer.png)
# come out. Elsewhere the bridge's real logic runs on the simulated desktop,
# and the reason is said first.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "building (a few minutes)…"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target paste-bridge paste-bridge-demo >/dev/null

why=""
for tool in xvfb-run dbus-run-session openbox chromium xdotool xclip; do
  command -v "$tool" >/dev/null || { why="$tool is not installed (scripts/setup.sh installs it)"; break; }
done
[ -n "$why" ] || [ -f tests/desktop/fixture/make_cert.sh ] || why="the browser fixture (tests/desktop/fixture/) is missing"
[ -n "$why" ] || /usr/bin/python3 -c 'import PIL' 2>/dev/null || why="python3-pil is not installed"
if [ -z "$why" ]; then
  echo "A real desktop: Xvfb, a session bus with accessibility on, openbox and Chromium."
  mkdir -p build/demo
  log=build/demo/real-desktop.txt
  # The story on the console; what the X server, the buses and the browser say goes to a file.
  session=build/demo/session.log
  : >"$session"
  set +e
  # The accessibility registry, started on demand by the session bus, greets on the bus's stdout.
  bash tests/e2e/run.sh build/release --demo "$PWD/build/demo" 2>>"$session" \
    | { grep --line-buffered -v '^SpiRegistry daemon is running' || true; } | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  echo "(the desktop session's own messages are in $session)"
  [ "$status" -eq 0 ] && exit 0
  why=$(grep -m1 '^cannot run on this desktop: ' "$log" | sed 's/^cannot run on this desktop: //' || true)
  [ -n "$why" ] || why="the real-desktop run failed (exit status $status; its output is in $log)"
fi

echo "No real desktop demo here: $why."
echo "The same story on the simulated desktop instead:"
echo
./build/release/demo/paste-bridge-demo

echo
echo "The real binary on this machine's own desktop services:"
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
printf '\211PNG\r\n\032\n' >"$shots/one.png"
conversation=(
  '{"type":"status"}'
  '{"type":"paste","requestId":"demo-1","bundle":{"id":"demo","files":["'"$shots"'/missing.png"],"text":""}}'
  '{"type":"paste","requestId":"demo-2","bundle":{"id":"demo","files":["'"$shots"'/one.png"],"text":"Café"}}'
  'not json at all'
  '{"type":"quit"}'
)
printf '  host -> %s\n' "${conversation[@]}"
printf '%s\n' "${conversation[@]}" | ./build/release/bridge/paste-bridge | sed 's/^/  bridge -> /'
echo "  exit status: ${PIPESTATUS[1]}"
