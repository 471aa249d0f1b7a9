#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the Wayland clipboard suite (the pasteboard contract, wl-copy/wl-paste and
# a hung source, a compositor that goes away) against a private headless sway, then stops it.
#   tests/wayland/run.sh [BUILD_DIR [GTEST_ARGS...]]   (default build/release)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build/release}"
binary="$build/tests/wayland/wayland_tests"
if [ ! -x "$binary" ]; then
  echo "wayland_tests not built in $build (PB_WAYLAND off, or libwayland-dev/wayland-scanner missing)" >&2
  exit 1
fi
for tool in sway wl-copy wl-paste setpriv; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh" >&2; exit 1; }
done
# The session: the one line to change for another headless sway starter.
. "$here/sway.sh"
export PB_SWAY_SESSION="$here/sway.sh"  # a test that loses its compositor starts one of its own
session=$(mktemp -d /tmp/pb-wayland.XXXXXX)
chmod 755 "$session"
trap 'sway_stop "$session"; rm -rf "$session"' EXIT
# The suite owns the seat's selection: nothing else may share this compositor.
unset WAYLAND_DISPLAY DISPLAY
sway_start "$session"
"$binary" --gtest_brief=1 "${@:2}"
