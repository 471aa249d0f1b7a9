#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Inside a private display and session bus: accessibility switched on before any
# application starts (Chromium joins the bus only then), a window manager up,
# then the command. Everything ends with the display.
#   session.sh COMMAND [ARGS...]
set -euo pipefail
unset NO_AT_BRIDGE GTK_MODULES
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
  string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
# The window manager is up once it owns the screen's selection.
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
"$@"
