#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The GNOME paste latencies (paste_latency.py) in a private headless GNOME Shell session with our extension.
#   bench/gnome/run.sh BUILD_DIR [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:?usage: bench/gnome/run.sh BUILD_DIR [ROUNDS]}" && pwd)"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS XDG_SESSION_TYPE XAUTHORITY
PB_GNOME_EXTENSIONS="$build/platform/gnome/extension/paste-bridge@paste-bridge.org $root/tests/wayland/gnome-ext/overview-off@tests.paste-bridge.org" \
PB_GNOME_TRUSTED_CALLER="$build/bridge/paste-bridge" \
  bash "$root/tests/wayland/session.sh" gnome bash "$root/tests/wayland/with-accessibility.sh" \
  /usr/bin/python3 "$here/paste_latency.py" "$build/bridge/paste-bridge" "${2:-20}"
