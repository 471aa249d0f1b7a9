#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Inside the private display: a window manager (the keyboard stories need focus
# and an active window), then the suite. Everything ends with the display.
#   session.sh BINARY [ARGS...]
set -euo pipefail
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
"$@"
