#!/usr/bin/env bash
# The main job on a machine without a desktop: builds the bridge and runs it
# through a short scripted conversation with a host, printing both sides.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target paste-bridge >/dev/null
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
printf 'png' >"$shots/one.png"
conversation=(
  '{"type":"status"}'
  '{"type":"arm","bundle":{"id":"demo","files":["'"$shots"'/one.png"],"text":"Café"}}'
  '{"type":"paste","requestId":"demo-1","bundle":{"id":"demo","files":["'"$shots"'/missing.png"],"text":""}}'
  '{"type":"paste","requestId":"demo-2","bundle":{"id":"demo","files":["'"$shots"'/one.png"],"text":"Café"}}'
  'not json at all'
  '{"type":"quit"}'
)
echo "host -> bridge:"
printf '  %s\n' "${conversation[@]}"
echo "bridge -> host:"
printf '%s\n' "${conversation[@]}" | ./build/release/bridge/paste-bridge | sed 's/^/  /'
echo "exit status: ${PIPESTATUS[1]}"
