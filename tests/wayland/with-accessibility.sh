#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Switches accessibility on for the session (Chromium and GTK join the bus only if it is on
# when they start), then runs the command.
#   with-accessibility.sh COMMAND [ARGS...]
set -euo pipefail
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
  string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
exec "$@"
