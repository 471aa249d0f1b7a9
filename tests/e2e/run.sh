#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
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

exec bash "$here/../desktop/session.sh" /usr/bin/python3 "$here/stories.py" "$binary" "$@"
