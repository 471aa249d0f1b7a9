#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs COMMAND inside a private headless KWin or GNOME Shell session with its XWayland, then ends it.
#   tests/wayland/session.sh kwin|gnome COMMAND [ARGS...]
# The compositor runs as nobody with a runtime dir of its own, beside a private session bus that
# both it and COMMAND (run as the caller, root) may join; GNOME Shell gets a private stand-in
# system bus too (it gives up without logind's). COMMAND gets WAYLAND_DISPLAY, DISPLAY (and
# XAUTHORITY where the X server wants one), DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR and
# PB_SESSION_APPLICATIONS (a directory on the compositor's XDG_DATA_DIRS for .desktop files).
# Exits 77, with the reason as the last line on stderr, when the compositor cannot start here.
set -uo pipefail
kind="${1:?usage: session.sh kwin|gnome COMMAND [ARGS...]}"
shift
cannot() { echo "$1" >&2; exit 77; }
[ "$(id -u)" = 0 ] || cannot "needs root to run the compositor as nobody"
case "$kind" in
  kwin) command -v kwin_wayland >/dev/null || cannot "kwin_wayland is not installed (package kwin-wayland)" ;;
  gnome) command -v gnome-shell >/dev/null || cannot "gnome-shell is not installed (package gnome-shell)" ;;
  *) echo "unknown compositor $kind" >&2; exit 2 ;;
esac
for tool in setpriv dbus-daemon xdpyinfo xhost; do
  command -v "$tool" >/dev/null || cannot "missing $tool: run scripts/setup.sh"
done

dir="$(mktemp -d /tmp/pb-wayland.XXXXXX)"
chmod 755 "$dir"
# GNOME Shell with our extension runs as the stories' user (root): the extension lets in only callers
# of its own user whose executable it can read, and the accessibility bus lets in root alone.
uid=65534
[ "$kind" = gnome ] && [ -n "${PB_GNOME_EXTENSIONS:-}" ] && uid=0
mkdir -m 700 "$dir/rt" "$dir/home"
chown "$uid:$uid" "$dir/rt" "$dir/home"
# Where a story puts the .desktop files that grant its programs KWin's restricted globals.
mkdir -p "$dir/share/applications"
[ -d /tmp/.X11-unix ] || install -d -m 1777 /tmp/.X11-unix
pids=() group= caps=()
cleanup() {
  # Where a story's failure needs the compositor's own word (GNOME Shell's JS errors, an extension's log).
  [ -n "${PB_COMPOSITOR_LOG:-}" ] && cp "$dir/compositor.log" "$PB_COMPOSITOR_LOG" 2>/dev/null
  # A compositor gone before the end took the user's session with it: say so, with its last words.
  if [ -n "${compositor:-}" ] && ! kill -0 "$compositor" 2>/dev/null; then
    echo "$kind exited during the run; the end of its log:" >&2
    grep -v -e xkbcomp -e 'X11 cannot support keycodes' -e 'Unsupported maximum keycode' "$dir/compositor.log" |
      tail -40 >&2
  fi
  if [ -n "$group" ]; then
    kill -- "-$group" 2>/dev/null
    # KWin writes its settings (kglobalaccel's among them) into HOME as it exits: gone before the directory is.
    for _ in $(seq 50); do kill -0 "$compositor" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$group" 2>/dev/null
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT

# A bus any user may join: the compositor is nobody, the bridge and the stories are root.
cat > "$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
bus() {  # NAME: starts a bus, sets NAME to its address
  local out
  out=$(dbus-daemon --config-file="$dir/bus.conf" --fork --print-address=1 --print-pid=1) || cannot "no private bus"
  printf -v "$1" '%s' "$(sed -n 1p <<<"$out")"
  pids+=("$(sed -n 2p <<<"$out")")
}
bus session_bus
environment=(PATH="$PATH" HOME="$dir/home" USER=nobody XDG_RUNTIME_DIR="$dir/rt" XDG_SESSION_TYPE=wayland
             DBUS_SESSION_BUS_ADDRESS="$session_bus" XDG_DATA_DIRS="$dir/share:/usr/local/share:/usr/share")
case "$kind" in
  kwin)
    # The packaged binary carries a file capability this machine's bounding set may lack, which
    # makes exec fail; a copy carries none. Its name must stay kwin_wayland (KWin's Qt platform
    # plugin checks it).
    mkdir "$dir/bin"
    cp /usr/bin/kwin_wayland "$dir/bin/kwin_wayland"
    # KWin grants its restricted globals by the client's executable, which it reads from
    # /proc/PID/exe: of a program run as root (the bridge and the user's tools here) only with this.
    caps=(--inh-caps +sys_ptrace --ambient-caps +sys_ptrace)
    command=("$dir/bin/kwin_wayland" --virtual --xwayland --width 1280 --height 800 --socket wayland-pb)
    # KWin 6 finds the .desktop files that grant fake input only through the applications menu, which KF6 does
    # not ship: in Plasma it is plasma-workspace's, named by XDG_MENU_PREFIX (startplasma sets it), as here.
    [ -f /etc/xdg/menus/plasma-applications.menu ] && environment+=(XDG_MENU_PREFIX=plasma-) ;;
  gnome)
    bus system_bus
    environment+=(DBUS_SYSTEM_BUS_ADDRESS="$system_bus")
    command=(gnome-shell --headless --wayland --virtual-monitor 1280x800 --wayland-display wayland-pb)
    # Extensions for this session only, in a data dir root alone may change (as a package's would be),
    # enabled before the Shell starts: it picks up extensions at start only.
    if [ -n "${PB_GNOME_EXTENSIONS:-}" ]; then
      install -d -m 755 "$dir/share/gnome-shell/extensions"
      uuids=()
      for extension in $PB_GNOME_EXTENSIONS; do
        cp -r "$extension" "$dir/share/gnome-shell/extensions/"
        uuids+=("'$(basename "$extension")'")
      done
      # The build's bridge may use ours here, as the installed one may everywhere.
      [ -n "${PB_GNOME_TRUSTED_CALLER:-}" ] &&
        printf '%s\n' "$PB_GNOME_TRUSTED_CALLER" >"$dir/share/gnome-shell/extensions/$(basename "${PB_GNOME_EXTENSIONS%% *}")/trusted-callers"
      chmod -R go-w "$dir/share"
      # Settings in a key file of the session's own: the bus's dconf service is not the Shell's user.
      install -d -o "$uid" -g "$uid" "$dir/home/.config" "$dir/home/.config/glib-2.0" "$dir/home/.config/glib-2.0/settings"
      printf '[org/gnome/shell]\nenabled-extensions=[%s]\n' "$(IFS=,; echo "${uuids[*]}")" \
        >"$dir/home/.config/glib-2.0/settings/keyfile"
      chown "$uid:$uid" "$dir/home/.config/glib-2.0/settings/keyfile"
      environment+=(XDG_DATA_DIRS="$dir/share:/usr/local/share:/usr/share" GSETTINGS_BACKEND=keyfile)
    fi ;;
esac
setsid env -i "${environment[@]}" setpriv --reuid="$uid" --regid="$uid" --clear-groups ${caps[@]+"${caps[@]}"} \
  "${command[@]}" \
  >"$dir/compositor.log" 2>&1 &
compositor=$!
group=$compositor

# Up once its socket answers and its XWayland (a child of it, found by the X lock file) answers.
display= auth=
for _ in $(seq 300); do
  kill -0 "$compositor" 2>/dev/null || cannot "$kind exited at start: $(tail -3 "$dir/compositor.log" | tr '\n' ' ')"
  if [ -S "$dir/rt/wayland-pb" ] && [ -z "$display" ]; then
    for lock in /tmp/.X*-lock; do
      [ -e "$lock" ] || continue  # none yet in a /tmp of its own (a root the session runs in)
      pid=$(tr -d ' \n' <"$lock" 2>/dev/null) || continue
      [ -n "$pid" ] && [ "$(ps -o pgid= -p "$pid" 2>/dev/null | tr -d ' ')" = "$group" ] || continue
      display=":$(basename "$lock" | sed -E 's/^\.X([0-9]+)-lock$/\1/')"
      break
    done
  fi
  if [ -n "$display" ]; then
    auth=$(find "$dir/rt" -maxdepth 1 -type f -name '*auth*' | head -1)
    if env -i DISPLAY="$display" ${auth:+XAUTHORITY="$auth"} setpriv --reuid="$uid" --regid="$uid" --clear-groups \
         xhost +si:localuser:root >/dev/null 2>&1 && DISPLAY="$display" xdpyinfo >/dev/null 2>&1; then
      break
    fi
  fi
  sleep 0.1
done
DISPLAY="$display" xdpyinfo >/dev/null 2>&1 ||
  cannot "$kind did not come up (display '${display}'): $(tail -3 "$dir/compositor.log" | tr '\n' ' ')"

export WAYLAND_DISPLAY="$dir/rt/wayland-pb" XDG_RUNTIME_DIR="$dir/rt" DISPLAY="$display" XDG_SESSION_TYPE=wayland
export DBUS_SESSION_BUS_ADDRESS="$session_bus" PB_SESSION_APPLICATIONS="$dir/share/applications"
unset XAUTHORITY
# The accessibility bus the session bus starts would otherwise sit at one path for every such
# session of this user (~/.cache/at-spi/bus), shared with any other running at once.
dbus-update-activation-environment DISPLAY XDG_RUNTIME_DIR WAYLAND_DISPLAY ||
  cannot "the session bus did not take the session's environment"
"$@"
