#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What a user installs and a host developer codes against, checked without
# root or network: the Debian package builds, lintian finds no error or
# warning, Depends names exactly the packages of the libraries the binary
# loads, the package holds its files with one version throughout and its
# binary passes its self-test; then the shipping tests (manual page, protocol
# schema against the bridge's own lines, host example against the headless
# bridge). Ends with one summary line.
set -euo pipefail
cd "$(dirname "$0")/.."

deb=$(bash scripts/package.sh | tail -1)
echo "package: $deb"
lintian --fail-on error,warning --tag-display-limit 0 "$deb"

# The version is project()'s plus the revision of the release built on (0.1.0-1~deb12).
version=$(dpkg-deb -f "$deb" Version)
upstream=${version%-*}
revision="1~deb$(. /etc/os-release && echo "${VERSION_ID:-}")"
grep -q "^project(paste-bridge VERSION $upstream " CMakeLists.txt || { echo "package version $version is not project()'s"; exit 1; }
[ "$version" = "$upstream-$revision" ] || { echo "package version $version does not end in -$revision, this release's"; exit 1; }
[ "$(basename "$deb")" = "paste-bridge_${version}_$(dpkg --print-architecture).deb" ] \
  || { echo "package file $(basename "$deb") does not carry version $version"; exit 1; }

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for file in usr/bin/paste-bridge usr/share/man/man1/paste-bridge.1.gz usr/share/doc/paste-bridge/copyright \
            usr/share/doc/paste-bridge/changelog.Debian.gz usr/share/doc/paste-bridge/protocol.md \
            usr/share/doc/paste-bridge/protocol.schema.json usr/share/doc/paste-bridge/host-guide.md \
            usr/share/doc/paste-bridge/examples/host.py \
            usr/share/gnome-shell/extensions/paste-bridge@paste-bridge.org/extension.js \
            usr/share/gnome-shell/extensions/paste-bridge@paste-bridge.org/metadata.json \
            usr/share/applications/paste-bridge-kwin.desktop; do
  [ -f "$unpacked/$file" ] || { echo "the package lacks /$file"; exit 1; }
done
zcat "$unpacked/usr/share/man/man1/paste-bridge.1.gz" | grep -q "^\.TH .*\"paste-bridge $upstream\"" \
  || { echo "the manual page does not carry version $upstream"; exit 1; }
zcat "$unpacked/usr/share/doc/paste-bridge/changelog.Debian.gz" | head -1 | grep -q "^paste-bridge ($version)" \
  || { echo "the changelog does not start with version $version"; exit 1; }
"$unpacked/usr/bin/paste-bridge" --self-test </dev/null | grep -q '^PASS: '
"$unpacked/usr/bin/paste-bridge" --version </dev/null | grep -qx "paste-bridge $upstream (protocol [0-9.]*)" \
  || { echo "--version does not print version $upstream"; exit 1; }
# KWin grants its fake input to the executable this names, exactly.
grep -qx "Exec=/usr/bin/paste-bridge" "$unpacked/usr/share/applications/paste-bridge-kwin.desktop" \
  || { echo "the KWin .desktop file does not name /usr/bin/paste-bridge"; exit 1; }
# The accessibility bus is a service shlibdeps cannot see.
[ "$(dpkg-deb -f "$deb" Recommends)" = at-spi2-core ] || { echo "the package does not recommend at-spi2-core"; exit 1; }

# Depends: one package for every library the binary needs, and nothing else.
needed=$(objdump -p "$unpacked/usr/bin/paste-bridge" | awk '$1 == "NEEDED" {print $2}')
expected=$(for lib in $needed; do
  path=$(ldconfig -p | awk -v lib="$lib" '$1 == lib && /x86-64/ {print $NF; exit}')
  [ -n "$path" ] || { echo "no $lib on this machine" >&2; exit 1; }
  # dpkg knows a file under the path it shipped it at, /lib or /usr/lib.
  { dpkg -S "$path" || dpkg -S "${path#/usr}" || dpkg -S "/usr$path"; } 2>/dev/null | head -1 | cut -d: -f1
done | sort -u)
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -E 's/^ *([^ (]+).*/\1/' | sort -u)
if [ "$expected" != "$depends" ]; then
  echo "Depends: $(echo $depends)"
  echo "needed:  $(echo $expected)"
  exit 1
fi

cmake --preset release >/dev/null
nice -n 10 cmake --build --preset release -j 2 \
  --target paste-bridge bridge_tests bridge_process_tests execution_tests pb_manual >/dev/null
ctest --preset release -L shipping
echo "shipping checks passed: $(basename "$deb"), Depends: $(echo $depends)"
