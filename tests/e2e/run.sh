#!/usr/bin/env bash
# Runs the end-to-end stories on a private test desktop: an X server, a session
# bus with accessibility switched on before any application starts, and a
# window manager. As root (where unshare works) everything runs in a network
# namespace that holds only loopback, so no browser request leaves the machine.
#   tests/e2e/run.sh BUILD_DIR [--only TEXT]... [--measure N]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: tests/e2e/run.sh BUILD_DIR [story options]}" && pwd)"
shift
binary="$build/bridge/paste-bridge"
[ -x "$binary" ] || { echo "no paste-bridge in $build: build the paste-bridge target first" >&2; exit 1; }
for tool in xvfb-run dbus-run-session dbus-send openbox xdotool xclip xprop; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh" >&2; exit 1; }
done

if [ -z "${PB_E2E_STAGE:-}" ]; then
  if [ "$(id -u)" = 0 ] && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
    exec env PB_E2E_STAGE=netns unshare -n bash "$0" "$build" "$@"
  fi
  echo "note: not root or no unshare: the stories share this machine's network (the pages are still loopback only)"
  export PB_E2E_STAGE=desktop
fi
if [ "$PB_E2E_STAGE" = netns ]; then
  ip link set lo up
  export PB_E2E_STAGE=desktop
fi
if [ "$PB_E2E_STAGE" = desktop ]; then
  unset DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS WAYLAND_DISPLAY XDG_SESSION_TYPE
  exec env PB_E2E_STAGE=inside xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" \
    dbus-run-session -- bash "$0" "$build" "$@"
fi

unset NO_AT_BRIDGE GTK_MODULES
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
  string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true' EXIT
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
/usr/bin/python3 "$here/stories.py" "$binary" "$@"
