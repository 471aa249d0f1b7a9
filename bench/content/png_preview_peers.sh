#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times png_preview_tool beside the peer tools on the peer benchmark's image sets.
# Usage: bench/content/png_preview_peers.sh PEER_BENCH_DIR [TOOL] [peers.py options...]
#   PEER_BENCH_DIR  the peer benchmark (peers.py, make_images.py); it is copied to a
#                   scratch folder first, since it writes images/ and out/ beside itself
#   TOOL            default build/release/bench/png_preview_tool
# Example: bench/content/png_preview_peers.sh /path/to/peer-bench build/release/bench/png_preview_tool -r 3
# Extra tools for a before/after comparison: --extra 'before=/path/to/older/png_preview_tool'
set -euo pipefail
source=${1:?peer benchmark folder}
shift
tool=$(realpath "${1:-build/release/bench/png_preview_tool}")
[ $# -gt 0 ] && shift
scratch=${PB_PEER_SCRATCH:-${TMPDIR:-/tmp}/pb-png-peers}
mkdir -p "$scratch"
for f in "$source"/*; do
  case $(basename "$f") in images | out | build) ;; *) cp -r "$f" "$scratch"/ ;; esac
done
chmod -R u+w "$scratch"
cd "$scratch"
[ -d images/S100 ] || /usr/bin/python3 make_images.py >&2
exec /usr/bin/python3 peers.py --extra "ours=$tool" "$@"
