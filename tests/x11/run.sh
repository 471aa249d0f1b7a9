#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the X11 suites against private Xvfb displays: the clipboard and workspace
# and history suites on bare displays, the keyboard suite beside a window manager.
#   tests/x11/run.sh [BUILD_DIR [GTEST_ARGS...]]   (default build/release)
set -euo pipefail
# The suites run only where this is set: on the private displays made below.
export PB_PRIVATE_DESKTOP=1
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build/release}"
binary="$build/tests/x11/x11_tests"
keyboard="$build/tests/x11/x11_keyboard_tests"
for suite in "$binary" "$keyboard"; do
  if [ ! -x "$suite" ]; then
    echo "$(basename "$suite") not built in $build (PB_X11 off, or xcb missing)" >&2
    exit 1
  fi
done
for tool in xvfb-run xclip xdotool openbox; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh" >&2; exit 1; }
done
# The suite owns the display's CLIPBOARD: it must not share a display with anything else.
unset DISPLAY
# -noreset: the server would otherwise reset whenever its last client leaves, between
# two tests, and drop connections made meanwhile.
server="-screen 0 1280x800x24 -nolisten tcp -noreset"
# No window manager here: the workspace suite covers the desktop without one.
xvfb-run -a -s "$server" "$binary" --gtest_brief=1 "${@:2}"
xvfb-run -a -s "$server" "$build/tests/x11/x11_history_tests" --gtest_brief=1 "${@:2}"
# The keyboard stories need focus and an active window: a window manager runs beside them.
exec xvfb-run -a -s "$server" "$here/session.sh" "$keyboard" --gtest_brief=1 "${@:2}"
