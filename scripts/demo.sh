#!/usr/bin/env bash
# The main job on a machine without a desktop: builds the bridge and runs its
# real logic on the simulated desktop through one story (the host copies and
# arms three screenshots with notes, the user presses Command-V in Claude's
# composer in a browser, the staged paste runs, the clipboard comes back),
# then lets the real binary answer a short scripted host conversation.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target paste-bridge paste-bridge-demo >/dev/null
./build/release/demo/paste-bridge-demo

echo
echo "The real binary on this machine's own desktop services:"
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
printf 'png' >"$shots/one.png"
conversation=(
  '{"type":"status"}'
  '{"type":"paste","requestId":"demo-1","bundle":{"id":"demo","files":["'"$shots"'/missing.png"],"text":""}}'
  '{"type":"paste","requestId":"demo-2","bundle":{"id":"demo","files":["'"$shots"'/one.png"],"text":"Café"}}'
  'not json at all'
  '{"type":"quit"}'
)
printf '  host -> %s\n' "${conversation[@]}"
printf '%s\n' "${conversation[@]}" | ./build/release/bridge/paste-bridge | sed 's/^/  bridge -> /'
echo "  exit status: ${PIPESTATUS[1]}"
