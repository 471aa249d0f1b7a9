#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the Wayland stories (tests/wayland/stories.py) once per compositor, each in a private
# headless session with its XWayland and a session bus (accessibility switched on first):
# sway always; KWin and GNOME Shell where they start, else their stories are counted as skipped. GNOME Shell
# runs with our Shell extension from BUILD_DIR (tests/wayland/gnome_stories.py).
#   tests/wayland/run.sh BUILD_DIR [--only TEXT]...
# PB_WAYLAND_COMPOSITORS picks some of them (default: sway kwin gnome). As root everything runs in a
# network namespace holding only loopback: no browser request leaves the machine, and the fixture
# pages' port and the X servers' abstract sockets are not shared with another run beside this one.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: tests/wayland/run.sh BUILD_DIR [--only TEXT]...}" && pwd)"
shift
binary="$build/bridge/paste-bridge"
[ -x "$binary" ] || { echo "no paste-bridge in $build: build the paste-bridge target first" >&2; exit 1; }
for tool in dbus-run-session dbus-send xdotool xclip wtype; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh" >&2; exit 1; }
done
if [ -z "${PB_WAYLAND_NETNS:-}" ] && [ "$(id -u)" = 0 ] && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
  exec env PB_WAYLAND_NETNS=1 unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$build" "$@"
fi
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS XDG_SESSION_TYPE SWAYSOCK XAUTHORITY

# Accessibility on before any application starts, then the stories.
stories=(bash "$here/with-accessibility.sh" /usr/bin/python3 "$here/stories.py")
skipped() {  # compositor reason: every story of it, counted as skipped
  /usr/bin/python3 "$here/stories.py" --list "$1" | while read -r name; do echo "[  SKIPPED ] $1: $name: $2"; done
  echo "[  SKIPPED ] $(/usr/bin/python3 "$here/stories.py" --list "$1" | wc -l) tests"
}
compositors=" ${PB_WAYLAND_COMPOSITORS:-sway kwin gnome} "
status=0
if [ "$(id -u)" != 0 ]; then
  # The compositors run as nobody (sway refuses root), which only root can arrange.
  for compositor in $compositors; do skipped "$compositor" "needs root to run the compositor as nobody"; done
  echo "[  PASSED  ] 0 tests."
  exit 0
fi

# The bus inside the session, so that the accessibility bus it starts knows the session's display.
if [[ $compositors == *" sway "* ]]; then
  bash "$here/../desktop/sway-session.sh" dbus-run-session -- "${stories[@]}" sway "$binary" "$@" || status=1
fi
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
# GNOME Shell with our extension, as the package installs it, and this build's bridge as the one caller
# it trusts besides the installed one (and a test-only extension that leaves the overview at start).
extension="$build/platform/gnome/extension/paste-bridge@paste-bridge.org"
[ -f "$extension/extension.js" ] || { echo "no GNOME Shell extension in $build: build pb_gnome_extension" >&2; exit 1; }
# The test's own extension in the form of the Shell the build was made for (ES modules from 45 on).
overview_off="$here/gnome-ext/overview-off@tests.paste-bridge.org"
grep -q '"45"' "$extension/metadata.json" && overview_off="$here/gnome-ext/module/overview-off@tests.paste-bridge.org"
for compositor in kwin gnome; do
  [[ $compositors == *" $compositor "* ]] || continue
  PB_GNOME_EXTENSIONS="$extension $overview_off" PB_GNOME_TRUSTED_CALLER="$binary" \
    bash "$here/session.sh" "$compositor" "${stories[@]}" "$compositor" "$binary" "$@" 2>"$errors"
  case $? in
    0) ;;
    77) skipped "$compositor" "$(tail -1 "$errors")" ;;
    *) cat "$errors" >&2; status=1 ;;
  esac
done
exit "$status"
