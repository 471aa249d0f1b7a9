#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The product on Debian 13's desktops, from a machine of another release: in a
# trixie root with GNOME Shell, KWin, XWayland and the browsers, the release
# build of the bridge, its Shell extension and the stories' keyboards, then the
# Wayland stories (tests/wayland/run.sh) against Debian 13's own compositors.
# The desktop root is kept under PB_DEBIAN13_CACHE beside scripts/debian13.sh's
# roots (its bare root and its set-up root are reused when they are there and
# fresh) and each run works on an overlay of it, so a second run installs
# nothing. PB_DEBIAN13_MIRROR overrides the mirror (default: the host's own);
# PB_DESKTOPS lists the compositors (default: kwin gnome).
# Prints SKIPPED and why where the machine cannot run it, else the stories'
# gtest-style lines and, last, a ctest-style line counting them.
#   scripts/debian13-desktops.sh [--only TEXT]...
# shellcheck disable=SC2317  # the functions run from traps and step, not unreachable
# shellcheck disable=SC2016  # what runs inside the root is quoted for the root's shell
{
set -euo pipefail
budget=${PB_DEBIAN13_DESKTOPS_BUDGET:-2700}
# One bound for the whole stage, with the chroots in its process group (see scripts/debian13.sh).
if [ -z "${PB_DEBIAN13_DESKTOPS_BOUNDED:-}" ]; then
  PB_DEBIAN13_DESKTOPS_BOUNDED=1 exec timeout --kill-after=120 "$budget" bash "$0" "$@"
fi
cd "$(dirname "$0")/.."
source_tree=$PWD
cache=${PB_DEBIAN13_CACHE:-/var/cache/paste-bridge}
desktops=${PB_DESKTOPS:-kwin gnome}
stage_start=$(date +%s)

skip() { echo "SKIPPED: the Debian 13 desktops stage: $*"; exit 0; }
fail() { echo "FAILED: the Debian 13 desktops stage: $* (times: ${times[*]:-none})" >&2; exit 1; }
current_step="the checks before it"
times=()
trap 'trap "" TERM; echo "FAILED: the Debian 13 desktops stage ran out of its $budget s during $current_step (times: ${times[*]:-none})" >&2; exit 124' TERM

# shellcheck disable=SC1091  # the host's own file
[ "$(. /etc/os-release && echo "${VERSION_ID:-}")" != 13 ] \
  || skip "the host is Debian 13: tests/wayland/run.sh runs its desktops directly"
[ "$(id -u)" -eq 0 ] || skip "it needs root (debootstrap, chroot, mounts)"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (scripts/setup.sh installs it)"
grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null || skip "the kernel offers no overlay file system"
mirror=${PB_DEBIAN13_MIRROR:-$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)}
mirror=${mirror:-http://deb.debian.org/debian}
mirror=${mirror%/}
timeout 30 wget -q -O /dev/null "$mirror/dists/trixie/InRelease" \
  || skip "the Debian mirror $mirror does not answer for trixie"

mkdir -p "$cache"
cache=$(realpath "$cache")
bare=$cache/trixie ready=$cache/trixie-build desktop=$cache/trixie-desktops
# One run at a time per cache, this stage's and scripts/debian13.sh's: they share the roots.
exec 9>"$cache/lock"
flock -w 3600 9 || fail "another run held $cache/lock for an hour"

work=$(mktemp -d "$cache/desktops-run.XXXXXX")
roots=()

source "$source_tree/scripts/debian13-roots.sh"
trap cleanup EXIT

# What the stories need beside the build: the compositors with their XWayland,
# the browsers, the accessibility bus and the tools the stories and
# tests/wayland/session.sh call. No recommends: each one needed is named here.
desktop_packages=(
  gnome-shell kwin-wayland xwayland
  chromium firefox-esr libnss3-tools openssl
  dbus dbus-bin at-spi2-core python3-gi gir1.2-gtk-3.0 gir1.2-atspi-2.0 python3-pyatspi
  wl-clipboard wtype xclip xdotool x11-utils x11-xserver-utils xauth
  libglib2.0-bin procps iproute2 ccache
)

roots+=("$bare.new")
step "root creation" make_bare

# The desktop root: setup.sh --build-only's packages (from scripts/debian13.sh's set-up root when
# that is fresh) and the desktops. Rebuilt when setup.sh, the package list or the bare root change.
desktop_stamp="$(sha256sum scripts/setup.sh | cut -d' ' -f1) ${desktop_packages[*]} plasma-applications.menu on $(cat "$bare/.complete") of $(stat -c %Y "$bare/.complete")"
ready_stamp="$(sha256sum scripts/setup.sh | cut -d' ' -f1) on $(cat "$bare/.complete") of $(stat -c %Y "$bare/.complete")"
make_desktop() {
  local from=$bare
  fresh "$ready" "$ready_stamp" && from=$ready
  echo "from $from"
  rm -rf --one-file-system "$desktop.new"
  cp -a "$from" "$desktop.new"
  cp /etc/resolv.conf "$desktop.new/etc/resolv.conf"
  mkdir -p "$desktop.new/src/paste-bridge"
  cp scripts/setup.sh "$desktop.new/src/paste-bridge/setup.sh"
  mount_root "$desktop.new"
  in_root "$desktop.new" bash /src/paste-bridge/setup.sh --build-only
  in_root "$desktop.new" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${desktop_packages[@]}" >"$work/install.log" 2>&1 \
    || { tail -30 "$work/install.log"; return 1; }
  grep -iE '^(E|W):' "$work/install.log" || true
  # KWin 6 grants fake input through KF6's application cache, which finds .desktop files only through the
  # session's applications menu; KF6 ships none: a Plasma session has plasma-workspace's, named by
  # XDG_MENU_PREFIX=plasma- (startplasma sets it). That one file, not Plasma (tests/wayland/session.sh uses it).
  in_root "$desktop.new" bash -c 'cd /tmp && apt-get download -qq plasma-workspace \
    && dpkg-deb --fsys-tarfile plasma-workspace_*.deb | tar -x -C / ./etc/xdg/menus/plasma-applications.menu \
    && rm plasma-workspace_*.deb'
  in_root "$desktop.new" dpkg-query -W -f '${Package} ${Version}\n' gnome-shell mutter-common kwin-wayland xwayland chromium firefox-esr
  unmount_root "$desktop.new"
  rm -rf "$desktop.new/src"
  # KWin refuses an X11 socket directory without the sticky bit, as one another user's XWayland made.
  install -d -m 1777 "$desktop.new/tmp/.X11-unix"
  echo "$desktop_stamp" >"$desktop.new/.complete"
  rm -rf --one-file-system "$desktop"
  mv "$desktop.new" "$desktop"
  du -sh "$desktop" | cut -f1 | sed 's/^/desktop root: /'
}
if fresh "$desktop" "$desktop_stamp"; then
  echo "reusing $desktop"
else
  roots+=("$desktop.new")
  step "desktop root" make_desktop
fi

# Each run on an overlay: the kept root stays as it was made.
root=$work/root
mkdir -p "$root" "$work/upper" "$work/overlay-work"
mount -t overlay overlay -o "lowerdir=$desktop,upperdir=$work/upper,workdir=$work/overlay-work" "$root"
roots+=("$root")
mount_root "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
src=$root/src/paste-bridge
mkdir -p "$src"
if git -C "$source_tree" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$source_tree" ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done \
    | tar --null -T - -cf - | tar -xf - -C "$src"
else
  tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$src"
fi

# What the stories run: the bridge, its Shell extension, the user's keyboards on each desktop; compiled
# already by scripts/debian13.sh when that ran first (the compiler's cache).
step "build" in_root "$root" "${cached_build[@]}" bash -c \
  'cd /src/paste-bridge && cmake --preset release >/dev/null
   cmake --build --preset release -j "$(nproc)" \
     --target paste-bridge pb_gnome_extension wayland_user_keyboard kde_user_keys >/tmp/build.log 2>&1 \
     || { tail -40 /tmp/build.log; exit 1; }
   grep -cE "warning:|error:" /tmp/build.log | sed "s/$/ lines mention a warning or an error/"; tail -1 /tmp/build.log
   ccache -s | grep -m2 -E "^ *(Hits|Misses):" | sed "s/^ */compiler cache /"'

stories() {
  in_root "$root" env PB_WAYLAND_COMPOSITORS="$desktops" \
    bash /src/paste-bridge/tests/wayland/run.sh /src/paste-bridge/build/release "$@" 2>&1 | tee "$work/stories.log"
}
step "stories ($desktops)" stories "$@"
passed=$(grep -cE '^\[       OK \]' "$work/stories.log" || true)
failed=$(grep -cE '^\[   FAIL   \]' "$work/stories.log" || true)
skipped=$({ grep -E '^\[  SKIPPED \] [0-9]+ tests' "$work/stories.log" || true; } | awk '{s += $3} END {print s + 0}')
echo "Debian 13 desktops stage times: ${times[*]} total $(( $(date +%s) - stage_start )) s"
echo "Debian 13 desktops ($desktops): $passed tests passed, $failed tests failed out of $((passed + failed))" \
  "($skipped skipped)"
[ "$failed" -eq 0 ] || exit 1
exit
}
