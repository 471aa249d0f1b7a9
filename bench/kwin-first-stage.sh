#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# KDE Plasma: the user's Ctrl+V to the first stage in a native window (Firefox and Chromium on the Claude
# fixture page), in a private headless KWin 5.27 session (as root: KWin runs as nobody).
#   bench/kwin-first-stage.sh BUILD_DIR [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: bench/kwin-first-stage.sh BUILD_DIR [ROUNDS]}" && pwd)"
tests="$here/../tests/wayland"
exec bash "$tests/session.sh" kwin bash "$tests/with-accessibility.sh" /usr/bin/python3 "$tests/stories.py" kwin \
  "$build/bridge/paste-bridge" --bench "${2:-20}"
