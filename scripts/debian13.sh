#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The product on Debian 13, from a machine of another release: inside a
# trixie root, setup.sh --build-only, the release build and its unit tests, the
# package; then in a clean trixie root, the package installed with apt, its
# self-test, its purge. The desktop suites stay on the host. The bare root
# (debootstrap minbase), the same root set up, and the downloaded packages are
# kept under PB_DEBIAN13_CACHE and reused; each run works on copies of the roots.
# PB_DEBIAN13_MIRROR overrides the mirror (default: the host's own).
# Prints SKIPPED and why where the machine cannot run it, else ends with a
# ctest-style line counting the unit tests and the package checks.
# Braces: bash reads the whole stage before it starts, so a checkout or an
# edit during a run cannot change what the run does.
# shellcheck disable=SC2317  # the functions run from traps and step, not unreachable
# shellcheck disable=SC2016  # what runs inside the root is quoted for the root's shell
{
set -euo pipefail
budget=${PB_DEBIAN13_BUDGET:-2400}
# One bound for the whole stage: timeout runs it in a process group of its
# own, which the chroots inherit, so on expiry every process of the stage gets
# TERM and the trap below still unmounts and cleans up.
if [ -z "${PB_DEBIAN13_BOUNDED:-}" ]; then
  PB_DEBIAN13_BOUNDED=1 exec timeout --kill-after=120 "$budget" bash "$0" "$@"
fi
cd "$(dirname "$0")/.."
source_tree=$PWD
cache=${PB_DEBIAN13_CACHE:-/var/cache/paste-bridge}
bare=$cache/trixie
stage_start=$(date +%s)

skip() { echo "SKIPPED: the Debian 13 stage: $*"; exit 0; }
fail() { echo "FAILED: the Debian 13 stage: $* (times: ${times[*]:-none})" >&2; exit 1; }
current_step="the checks before it"
times=()
# timeout signals the stage twice (itself, then its group): the second must not cut the cleanup short.
trap 'trap "" TERM; echo "FAILED: the Debian 13 stage ran out of its $budget s during $current_step (times: ${times[*]:-none})" >&2; exit 124' TERM

# shellcheck disable=SC1091  # the host's own file
[ "$(. /etc/os-release && echo "${VERSION_ID:-}")" != 13 ] || skip "the host is Debian 13: the stages before this one ran on it"
[ "$(id -u)" -eq 0 ] || skip "it needs root (debootstrap, chroot, mounts)"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (scripts/setup.sh installs it)"
mirror=${PB_DEBIAN13_MIRROR:-$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)}
mirror=${mirror:-http://deb.debian.org/debian}
mirror=${mirror%/}
timeout 30 wget -q -O /dev/null "$mirror/dists/trixie/InRelease" \
  || skip "the Debian mirror $mirror does not answer for trixie"

mkdir -p "$cache"
cache=$(realpath "$cache"); bare=$cache/trixie
# One run at a time per cache: they share the bare root.
exec 9>"$cache/lock"
flock -w 3600 9 || fail "another run held $cache/lock for an hour"

work=$(mktemp -d "$cache/run.XXXXXX")
roots=()

source "$source_tree/scripts/debian13-roots.sh"
trap cleanup EXIT
ready=$cache/trixie-build
copy_root() {  # from destination
  cp -a "$1" "$2"
  cp /etc/resolv.conf "$2/etc/resolv.conf"
  mount_root "$2"
}

roots+=("$bare.new")  # debootstrap mounts /proc and /sys in there while it works
step "root creation" make_bare

# The bare root with setup.sh --build-only's packages, kept beside it: a second
# run on this machine only checks that setup.sh has nothing more to install.
ready_stamp="$(sha256sum scripts/setup.sh | cut -d' ' -f1) on $(cat "$bare/.complete") of $(stat -c %Y "$bare/.complete")"
build_root=$work/build-root
reused=false
if fresh "$ready" "$ready_stamp"; then
  echo "reusing $ready"; reused=true
  copy_root "$ready" "$build_root"
else
  rm -rf --one-file-system "$ready"
  copy_root "$bare" "$build_root"
fi
src=$build_root/src/paste-bridge
mkdir -p "$src"
# The working tree as it is, without build output or ignored files.
if git -C "$source_tree" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$source_tree" ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done \
    | tar --null -T - -cf - | tar -xf - -C "$src"
else
  tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$src"
fi

step "setup" in_root "$build_root" bash -c 'cd /src/paste-bridge && bash scripts/setup.sh --build-only
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ccache >/dev/null'
keep_ready() {  # the set-up root without the source, copied while nothing is mounted in it
  unmount_root "$build_root"
  rm -rf --one-file-system "$ready.new"
  cp -a "$build_root" "$ready.new"
  rm -rf "$ready.new/src"
  echo "$ready_stamp" >"$ready.new/.complete"
  mv "$ready.new" "$ready"
  mount_root "$build_root"
}
$reused || step "keeping the set-up root" keep_ready
step "build" in_root "$build_root" "${cached_build[@]}" bash -c \
  'cd /src/paste-bridge && cmake --preset release >/dev/null
   cmake --build --preset release -j "$(nproc)" >/tmp/build.log 2>&1 || { tail -40 /tmp/build.log; exit 1; }
   grep -cE "warning:|error:" /tmp/build.log | sed "s/$/ lines mention a warning or an error/"; tail -1 /tmp/build.log
   ccache -s | grep -m2 -E "^ *(Hits|Misses):" | sed "s/^ */compiler cache /"'
step "unit tests" in_root "$build_root" bash -c \
  'set -o pipefail; cd /src/paste-bridge && ctest --preset release -LE desktop -j "$(nproc)" 2>&1 | tee /tmp/ctest.log'
unit=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$build_root/tmp/ctest.log" | tail -1)
[ -n "$unit" ] || fail "ctest printed no summary"
unit_total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$unit")
unit_failed=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$unit")
[ "$unit_failed" -eq 0 ] || fail "$unit_failed of $unit_total unit tests failed"

step "package" in_root "$build_root" bash -c \
  'cd /src/paste-bridge && bash scripts/package.sh >/tmp/package.out && tail -1 /tmp/package.out'
deb=$(tail -1 "$build_root/tmp/package.out")
deb_name=$(basename "$deb")
[[ "$deb_name" == paste-bridge_*-1~deb13_*.deb ]] || fail "the package $deb_name does not carry the release (-1~deb13)"
echo "Depends: $(dpkg-deb -f "$build_root$deb" Depends)"
checks=0
step "lintian" in_root "$build_root" lintian --fail-on error,warning --tag-display-limit 0 "$deb"
checks=$((checks + 1))

# A clean root: apt brings what the package depends on, and nothing else is there.
clean_root=$work/clean-root
copy_root "$bare" "$clean_root"
cp "$build_root$deb" "$clean_root/tmp/"
installed() { in_root "$clean_root" dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" {print $2}'; }
install_check() {
  installed >"$work/before.list"
  in_root "$clean_root" apt-get update -qq
  in_root "$clean_root" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "/tmp/$deb_name" >/dev/null
  in_root "$clean_root" dpkg-query -W -f '${Status} ${Version}\n' paste-bridge
  echo "$(comm -13 "$work/before.list" <(installed) | wc -l) packages installed with it"
  # What it recommends is offered here too (its recommends pull systemd, which a
  # purge with --autoremove keeps: they are left out of the install).
  local recommended
  for recommended in $(dpkg-deb -f "$clean_root/tmp/$deb_name" Recommends | tr -d ','); do
    in_root "$clean_root" apt-cache show "$recommended" >/dev/null || { echo "apt offers no $recommended"; return 1; }
  done
}
step "install with apt" install_check
checks=$((checks + 1))
self_test() {
  local upstream=${deb_name#paste-bridge_}
  upstream=${upstream%%-*}
  in_root "$clean_root" paste-bridge --self-test </dev/null | tee "$work/self-test.out"
  grep -q '^PASS: ' "$work/self-test.out"
  in_root "$clean_root" paste-bridge --version </dev/null | tee "$work/version.out"
  grep -qx "paste-bridge $upstream (protocol [0-9.]*)" "$work/version.out" \
    || { echo "--version does not print version $upstream"; return 1; }
}
step "self-test" self_test
checks=$((checks + 1))
# Purged with what it brought, the root holds the packages it held before and none of our files.
purge_check() {
  in_root "$clean_root" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq --autoremove paste-bridge >/dev/null
  ! in_root "$clean_root" dpkg-query -W paste-bridge >/dev/null 2>&1 \
    || { echo "dpkg still knows paste-bridge after the purge"; return 1; }
  local file
  for file in usr/bin/paste-bridge usr/share/doc/paste-bridge usr/share/man/man1/paste-bridge.1.gz; do
    [ ! -e "$clean_root/$file" ] || { echo "/$file is left after the purge"; return 1; }
  done
  diff "$work/before.list" <(installed) || { echo "the purge left the packages above changed"; return 1; }
}
step "purge" purge_check
checks=$((checks + 1))

echo "Debian 13 stage times: ${times[*]} total $(( $(date +%s) - stage_start )) s"
echo "Debian 13 ($deb_name): $((unit_total + checks)) tests passed, 0 tests failed out of $((unit_total + checks))" \
  "($unit_total unit tests, $checks package checks)"
exit
}
