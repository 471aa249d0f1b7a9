#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package of paste-bridge with CPack: the binary built with
# Debian's hardening flags, Depends computed by dpkg-shlibdeps, the version
# from project() in CMakeLists.txt plus a revision naming the Debian release it
# runs on, as backports do (0.1.0-1~deb13): the package only runs there, since
# its library names differ between releases. Prints the package's path as its
# last line.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/package
# shellcheck disable=SC1091  # the release's own file
release=$(. /etc/os-release && echo "${ID:-}:${VERSION_ID:-}:${VERSION_CODENAME:-}")
IFS=: read -r distro version_id codename <<<"$release"
[[ "$distro" == debian && "$version_id" =~ ^[0-9]+$ ]] \
  || { echo "package.sh: /etc/os-release names ${distro:-no system} ${version_id:-without a release number}; it builds on a numbered Debian release (12, 13)" >&2; exit 1; }
# The GNOME Shell extension in the form of the release's own Shell (43 on Debian
# 12: legacy, 48 on Debian 13: module), also where no Shell is installed to ask.
shell_form=()
shell_major=$(apt-cache policy gnome-shell 2>/dev/null | awk '/Candidate:/ {split($2, v, /[.:]/); print (v[2] != "" && $2 ~ /:/) ? v[2] : v[1]}')
if [[ "$shell_major" =~ ^[0-9]+$ ]]; then
  if [ "$shell_major" -ge 45 ]; then shell_form=(-DPB_GNOME_SHELL_FORM=module); else shell_form=(-DPB_GNOME_SHELL_FORM=legacy); fi
fi
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPB_TESTS=OFF -DPB_BENCH=OFF \
  -DPB_DEBIAN_REVISION="1~deb$version_id" -DPB_DEBIAN_DISTRIBUTION="${codename:-unstable}" "${shell_form[@]}" >/dev/null
echo "building (a few minutes)…" >&2
nice -n 10 cmake --build "$build" -j 2 --target paste-bridge pb_manual pb_gnome_extension >&2
rm -f "$build"/paste-bridge_*.deb
(cd "$build" && cpack -G DEB >&2)
ls "$PWD/$build"/paste-bridge_*.deb
