#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs everything the build, the tests and the benchmarks need on Debian 12.
# Idempotent: apt-get skips what is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config git \
  clang-14 libclang-rt-14-dev llvm-14 \
  libsimdjson-dev libutf8proc-dev liburiparser-dev \
  libpng-dev libdeflate-dev zlib1g-dev \
  libasio-dev libgtest-dev libgmock-dev libbenchmark-dev \
  libssl-dev \
  libxcb1-dev libxcb-xfixes0-dev libxcb-res0-dev \
  libxcb-xtest0-dev libxcb-xinput-dev libxcb-keysyms1-dev libxcb-xkb-dev x11proto-dev \
  libatspi2.0-dev libglib2.0-dev liblcms2-dev libisal-dev \
  libwayland-dev libxkbcommon-dev libwayland-bin sway xwayland x11-xserver-utils wl-clipboard \
  xvfb xauth xclip x11-utils xdotool xinput openbox dbus dbus-x11 at-spi2-core \
  python3-gi gir1.2-gtk-3.0 python3-pil python3-jsonschema \
  python3-numpy libvips-tools libvips-dev imagemagick libspng-dev time gdb \
  chromium libnss3-tools firefox-esr copyq openssl iproute2 \
  lintian dpkg-dev fakeroot file groff man-db debootstrap \
  libwayland-dev libxkbcommon-dev wayland-protocols sway xwayland x11-xserver-utils wtype kwin-wayland gnome-shell \
  >/dev/null
