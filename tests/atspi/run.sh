#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the AT-SPI suite on a private test desktop: its own X display, session
# bus (accessibility switched on before any application starts) and window manager.
#   tests/atspi/run.sh [BUILD_DIR] [gtest arguments...]   (default build/release)
#   tests/atspi/run.sh BUILD_DIR --bench                  the look-up benchmark instead
set -euo pipefail
# The suites run only where this is set: on the private displays made below.
export PB_PRIVATE_DESKTOP=1
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build/release}"
shift || true
binary="$build/tests/atspi/atspi_tests"
if [ ! -x "$binary" ]; then
  echo "atspi_tests not built in $build (PB_ATSPI off, or libatspi missing)" >&2
  exit 1
fi
for tool in xvfb-run dbus-run-session dbus-send openbox; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh" >&2; exit 1; }
done
[ "${PB_ATSPI_INSIDE:-}" = 1 ] || {
  unset DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
  exec env PB_ATSPI_INSIDE=1 xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" \
    dbus-run-session -- bash "$0" "$build" "$@"
}
# Only for sanitizer builds; see the file.
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
if [ "${1:-}" = --bench ]; then
  exec bash "$here/../desktop/session.sh" "$build/bench/atspi_bench"
fi
exec bash "$here/../desktop/session.sh" "$binary" --gtest_brief=1 "$@"
