#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs COMMAND inside a private headless sway session with its XWayland, then ends the session.
#   tests/desktop/sway-session.sh COMMAND [ARGS...]
# sway 1.7 refuses to run as root, so the compositor runs as nobody (uid 65534) with a runtime
# dir of its own; COMMAND runs as the caller, with WAYLAND_DISPLAY (an absolute socket path),
# XDG_RUNTIME_DIR, DISPLAY (the session's XWayland, on a display number sway found free),
# SWAYSOCK and XDG_SESSION_TYPE=wayland set, and PB_SWAY_DIR naming the session's scratch dir.
# `$PB_AS_NOBODY CMD...` runs CMD as the compositor's user. Needs root (or to be uid 65534).
# No session bus is started: for one, run `sway-session.sh dbus-run-session -- COMMAND...` (inside, so
# that the accessibility bus it starts knows the session's display and runtime dir).
# No input device exists: the seat has no keyboard until a client makes a virtual one (wtype).
# Nothing may grab the keyboard of such a seat: sway 1.7 crashes.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
for tool in sway Xwayland setpriv xdpyinfo xhost; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh" >&2; exit 1; }
done
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
[ "$(id -u)" = 65534 ] && as_nobody=()

dir="$(mktemp -d /tmp/pb-sway.XXXXXX)"
chmod 755 "$dir"
mkdir -m 700 "$dir/rt" "$dir/home"
[ "$(id -u)" = 0 ] && chown 65534:65534 "$dir/rt" "$dir/home"
# X servers refuse a socket dir that is not sticky and world-writable; made by XWayland as
# nobody it would be neither, which breaks every later X server on the machine.
if [ ! -d /tmp/.X11-unix ] && [ "$(id -u)" = 0 ]; then install -d -m 1777 /tmp/.X11-unix; fi

cat > "$dir/sway.conf" <<EOF
output HEADLESS-1 resolution 1280x800 position 0,0
xwayland force
default_border none
focus_follows_mouse no
exec echo "\$DISPLAY" > $dir/rt/display.new && mv $dir/rt/display.new $dir/rt/display
EOF

sway_pid=
cleanup() {
  [ -n "$sway_pid" ] && kill "$sway_pid" 2>/dev/null && wait "$sway_pid" 2>/dev/null
  [ -z "${PB_SWAY_LOG:-}" ] || cp "$dir/sway.log" "$PB_SWAY_LOG"
  rm -rf "$dir"
}
trap cleanup EXIT

env -i PATH="$PATH" HOME="$dir/home" USER=nobody XDG_RUNTIME_DIR="$dir/rt" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_nobody[@]}" sway -c "$dir/sway.conf" >"$dir/sway.log" 2>&1 &
sway_pid=$!

# Up once its socket, its IPC socket and its XWayland answer.
socket= display=
for _ in $(seq 100); do
  kill -0 "$sway_pid" 2>/dev/null || { echo "sway exited:" >&2; cat "$dir/sway.log" >&2; exit 1; }
  socket=$(find "$dir/rt" -maxdepth 1 -type s -name 'wayland-[0-9]*' | head -1)
  [ -f "$dir/rt/display" ] && display=$(cat "$dir/rt/display")
  # XWayland lets in only its own user: the caller is let in too.
  if [ -n "$socket" ] && [ -n "$display" ] && env -i DISPLAY="$display" "${as_nobody[@]}" xhost "+si:localuser:$(id -un)" >/dev/null 2>&1 \
    && xdpyinfo -display "$display" >/dev/null 2>&1; then break; fi
  sleep 0.1
done
if [ -z "$socket" ] || [ -z "$display" ] || ! xdpyinfo -display "$display" >/dev/null 2>&1; then
  echo "sway did not come up (socket '${socket}', display '${display}'):" >&2; cat "$dir/sway.log" >&2; exit 1
fi

export WAYLAND_DISPLAY="$socket" XDG_RUNTIME_DIR="$dir/rt" DISPLAY="$display" XDG_SESSION_TYPE=wayland
export SWAYSOCK="$(find "$dir/rt" -maxdepth 1 -type s -name 'sway-ipc.*' | head -1)"
export PB_SWAY_DIR="$dir" PB_AS_NOBODY="${as_nobody[*]:-env}"
unset XAUTHORITY
"$@"
