#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package of paste-bridge with CPack: the binary built with
# Debian's hardening flags, Depends computed by dpkg-shlibdeps, the version
# from project() in CMakeLists.txt. Prints the package's path as its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPB_TESTS=OFF -DPB_BENCH=OFF >/dev/null
echo "building (a few minutes)…" >&2
nice -n 10 cmake --build "$build" -j 2 --target paste-bridge pb_manual pb_gnome_extension >&2
rm -f "$build"/paste-bridge_*.deb
(cd "$build" && cpack -G DEB >&2)
ls "$PWD/$build"/paste-bridge_*.deb
