#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the Wayland clipboard suite (the pasteboard contract, wl-copy/wl-paste, a
# hung source, a compositor that goes away, the selection kept after exit) inside
# a private headless sway, which ends with it; then the seat keyboard suite (the tap delivery
# contract and the input method grab against a native window, and the workspace contract over
# such windows) in another.
#   tests/wayland/run-clipboard.sh [BUILD_DIR [GTEST_ARGS...]]   (default build/release)
set -euo pipefail
# The suite runs only where this is set: in the private compositor made below.
export PB_PRIVATE_DESKTOP=1
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build/release}"
binary="$build/tests/wayland/wayland_tests"
if [ ! -x "$binary" ]; then
  echo "wayland_tests not built in $build (PB_WAYLAND off, or libwayland-dev/wayland-scanner missing)" >&2
  exit 1
fi
for tool in wl-copy wl-paste; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh" >&2; exit 1; }
done
# The suite owns the seat's selection: nothing else may share this compositor.
unset WAYLAND_DISPLAY DISPLAY
# A test that loses its compositor starts a session of its own the same way.
export PB_SWAY_SESSION="$here/../desktop/sway-session.sh"
status=0
"$PB_SWAY_SESSION" "$binary" --gtest_brief=1 "${@:2}" || status=1
# The seat keyboard (input method grab, virtual keyboard) against a native window, in a session of its own.
keys="$build/tests/wayland/wayland_keys_tests"
if [ -x "$keys" ]; then
  "$PB_SWAY_SESSION" "$keys" --gtest_brief=1 "${@:2}" || status=1
fi
exit "$status"
