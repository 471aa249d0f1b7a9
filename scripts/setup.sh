#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs everything the build, the tests and the benchmarks need on Debian 12
# or 13. Idempotent: apt-get skips what is already there.
#   setup.sh               everything scripts/test.sh and scripts/demo.sh use
#   setup.sh --build-only  what the release build, its unit tests (ctest -LE
#                          desktop) and scripts/package.sh need: no clang, no
#                          desktop, compositor or browser (scripts/debian13.sh)
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
case "${1:-}" in
  "") build_only=false ;;
  --build-only) build_only=true ;;
  *) echo "usage: setup.sh [--build-only]" >&2; exit 2 ;;
esac
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -qq

# The release build with g++, its unit tests (the shipping ones read the manual
# page with groff and man, the schema with python3-jsonschema, the GNOME tap
# talks to a private bus of its own dbus-daemon), the package.
build_packages=(
  build-essential cmake ninja-build pkg-config
  libsimdjson-dev libutf8proc-dev liburiparser-dev
  libpng-dev libdeflate-dev zlib1g-dev
  libasio-dev libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev
  libxcb1-dev libxcb-xfixes0-dev libxcb-res0-dev
  libxcb-xtest0-dev libxcb-xinput-dev libxcb-keysyms1-dev libxcb-xkb-dev x11proto-dev
  libatspi2.0-dev libglib2.0-dev liblcms2-dev libisal-dev
  libwayland-dev libwayland-bin libxkbcommon-dev wayland-protocols
  python3 python3-jsonschema groff man-db dbus-daemon
  lintian dpkg-dev fakeroot file
)

if $build_only; then
  $SUDO apt-get install -y -qq --no-install-recommends "${build_packages[@]}" >/dev/null
  exit 0
fi

# clang is the release's default one (14 on Debian 12, 19 on 13), through its
# unversioned packages: they bring the sanitizer and libFuzzer runtimes, the
# plain clang++ the presets name and llvm-symbolizer, so nothing here names a
# version.
clang_packages=(clang libclang-rt-dev llvm)
for package in "${clang_packages[@]}"; do
  apt-cache show "$package" >/dev/null 2>&1 || {
    echo "setup: apt offers no $package on this release; it needs the default clang's unversioned packages" >&2
    exit 1
  }
done

# The desktops the suites and stories run on (X11, sway, KWin, GNOME Shell),
# their clipboard and keyboard tools, the browsers, and the tools of the
# benchmarks, the fixtures and the Debian 13 stage.
$SUDO apt-get install -y -qq --no-install-recommends \
  "${build_packages[@]}" git \
  "${clang_packages[@]}" \
  sway xwayland x11-xserver-utils wl-clipboard wtype kwin-wayland gnome-shell \
  xvfb xauth xclip x11-utils xdotool xinput openbox dbus dbus-x11 at-spi2-core \
  python3-gi gir1.2-gtk-3.0 python3-pil \
  python3-numpy libvips-tools libvips-dev imagemagick libspng-dev time gdb \
  chromium libnss3-tools firefox-esr copyq openssl iproute2 debootstrap libglib2.0-bin \
  >/dev/null
for tool in clang++ llvm-symbolizer; do
  command -v "$tool" >/dev/null || { echo "setup: $tool is missing after the install" >&2; exit 1; }
done
