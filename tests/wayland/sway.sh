#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A private headless sway for the Wayland suites, as nobody (sway refuses root),
# with a runtime directory that root processes reach too. Sourced by run.sh:
#   sway_start DIR   sets WAYLAND_DISPLAY and XDG_RUNTIME_DIR once the socket exists
#   sway_stop DIR    ends that sway, by its pid
sway_start() {
  local dir="$1" socket=""
  mkdir -p "$dir/rt" "$dir/home"
  chown -R 65534:65534 "$dir"
  chmod 700 "$dir/rt"
  # The config is copied where nobody can read it, whatever the checkout's permissions.
  cp "$(dirname "${BASH_SOURCE[0]}")/sway.conf" "$dir/sway.conf"
  chmod 644 "$dir/sway.conf"
  env -i PATH="$PATH" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/rt" \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    setpriv --reuid=65534 --regid=65534 --clear-groups sway -c "$dir/sway.conf" >"$dir/sway.log" 2>&1 &
  echo $! >"$dir/sway.pid"
  for _ in $(seq 100); do
    socket=$(cd "$dir/rt" && ls 2>/dev/null | grep -E '^wayland-[0-9]+$' | head -1 || true)
    [ -n "$socket" ] && [ -S "$dir/rt/$socket" ] && break
    kill -0 "$(cat "$dir/sway.pid")" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$socket" ]; then
    echo "sway did not start:" >&2
    cat "$dir/sway.log" >&2
    return 1
  fi
  export XDG_RUNTIME_DIR="$dir/rt" WAYLAND_DISPLAY="$socket"
}

sway_stop() {
  local dir="$1" pid
  pid=$(cat "$dir/sway.pid" 2>/dev/null) || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}
