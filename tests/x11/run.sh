#!/usr/bin/env bash
# Runs the X11 suite against a private Xvfb display.
#   tests/x11/run.sh [BUILD_DIR]   (default build/dbg)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build/dbg}"
binary="$build/tests/x11/x11_tests"
if [ ! -x "$binary" ]; then
  echo "x11_tests not built in $build (PB_X11 off, or xcb missing)" >&2
  exit 1
fi
for tool in xvfb-run xclip; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh" >&2; exit 1; }
done
# The suite owns the display's CLIPBOARD: it must not share a display with anything else.
unset DISPLAY
# -noreset: the server would otherwise reset whenever its last client leaves, between
# two tests, and drop connections made meanwhile.
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" "$binary" --gtest_brief=1
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" "$build/tests/x11/x11_history_tests" --gtest_brief=1
