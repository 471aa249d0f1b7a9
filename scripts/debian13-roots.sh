# SPDX-License-Identifier: Apache-2.0
# What the Debian 13 stages (scripts/debian13.sh, scripts/debian13-desktops.sh)
# share: their roots' mounts and clean-up, running and timing a step inside
# them, and the bare trixie root both start from. Sourced; the stage sets
# cache, bare, ready, mirror, work, roots and fail first.
# shellcheck shell=bash disable=SC2317,SC2154,SC2034
unmount_root() {  # root: processes left inside it first, then the mounts, deepest first
  local root=$1 pid
  for pid in /proc/[0-9]*; do
    [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] && kill -KILL "${pid#/proc/}" 2>/dev/null
  done
  { findmnt -rn -o TARGET | grep -F "$root/" || true; } | sort -r | while read -r target; do
    umount "$target" 2>/dev/null || umount -l "$target" || true
  done
  ! findmnt -rn -o TARGET | grep -qF "$root/"
}
cleanup() {
  local root
  for root in ${roots[@]+"${roots[@]}"}; do
    unmount_root "$root" || { echo "still mounted under $root; left in place" >&2; return; }
    if mountpoint -q "$root"; then umount "$root" || { echo "$root still mounted; left in place" >&2; return; }; fi
  done
  rm -rf --one-file-system "$work"
}
mount_root() {  # root
  roots+=("$1")
  mount -t proc proc "$1/proc"
  mount --rbind /sys "$1/sys"; mount --make-rslave "$1/sys"
  mount --rbind /dev "$1/dev"; mount --make-rslave "$1/dev"
  # Downloaded packages outlive the run, so a second one fetches little.
  mkdir -p "$cache/apt-archives/partial"
  mount --bind "$cache/apt-archives" "$1/var/cache/apt/archives"
  # So is the compiler's cache: the desktops stage's build of the bridge is the Debian 13 stage's, found
  # there (CCACHE_DIR=/ccache, CCACHE_BASEDIR=/src inside), and a second run compiles what changed.
  mkdir -p "$cache/ccache-trixie" "$1/ccache"
  mount --bind "$cache/ccache-trixie" "$1/ccache"
}
# The build's environment inside a root: with the compiler's cache above.
cached_build=(env CCACHE_DIR=/ccache CCACHE_BASEDIR=/src CMAKE_CXX_COMPILER_LAUNCHER=ccache)
in_root() {  # root command...: with a clean environment
  local root=$1; shift
  chroot "$root" /usr/bin/env -i \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TERM=dumb "$@"
}
# CPU seconds of the processes this shell has waited for: on a machine shared
# with other work the wall time says little, the CPU time says what it costs.
# (times must run in this shell: a subshell's has no children.)
cpu_seconds() {  # file written by times
  tail -1 "$1" | awk '{ for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } printf "%d", s }'
}
step() {  # name command...: runs and times one step, fails the stage with its name
  local name=$1 started status; shift
  echo "== $name"
  current_step=$name
  started=$(date +%s)
  times >"$work/times.before"
  set +e; (set -e; "$@"); status=$?; set -e
  times >"$work/times.after"
  times+=("$name $(( $(date +%s) - started )) s (CPU $(( $(cpu_seconds "$work/times.after") - $(cpu_seconds "$work/times.before") )) s),")
  echo "   $name: $(( $(date +%s) - started )) s"
  [ "$status" -eq 0 ] || fail "$name failed (exit status $status)"
}

# A cached root is used while its stamp names the recipe that made it and it is
# younger than a week (the packages in it stay that old: apt-get install does
# not upgrade what is there).
max_age_days=${PB_DEBIAN13_MAX_AGE_DAYS:-7}
fresh() {  # root stamp
  [ -f "$1/.complete" ] && [ "$(cat "$1/.complete")" = "$2" ] \
    && [ -z "$(find "$1/.complete" -mtime +"$max_age_days")" ]
}
bare_stamp="debootstrap --variant=minbase trixie $mirror"
make_bare() {
  fresh "$bare" "$bare_stamp" && { echo "reusing $bare"; return; }
  findmnt -rn -o TARGET | grep -qF "$cache/trixie" && fail "something is mounted under $cache/trixie"
  rm -rf --one-file-system "$bare" "$bare.new" "$ready"
  debootstrap --variant=minbase trixie "$bare.new" "$mirror" >"$work/debootstrap.log" 2>&1 \
    || { tail -20 "$work/debootstrap.log"; return 1; }
  cat >"$bare.new/etc/apt/sources.list" <<EOF
deb $mirror trixie main
deb $mirror trixie-updates main
deb ${mirror%/debian}/debian-security trixie-security main
EOF
  # No service starts inside a root.
  printf '#!/bin/sh\nexit 101\n' >"$bare.new/usr/sbin/policy-rc.d"
  chmod +x "$bare.new/usr/sbin/policy-rc.d"
  rm -f "$bare.new"/var/cache/apt/archives/*.deb
  echo "$bare_stamp" >"$bare.new/.complete"
  mv "$bare.new" "$bare"
}
