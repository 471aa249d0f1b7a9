#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times `paste-bridge --write-clipboard` as a whole process on a bundle of the
# PNG files in a folder (a peer benchmark set), on a private Xvfb: median wall
# time and the largest peak RSS of RUNS runs, beside the inputs' total size.
#   bench/content/write_clipboard_run.sh SET_DIR [RUNS=5] [PASTE_BRIDGE=build/release/bridge/paste-bridge]
set -euo pipefail
set_dir=$(realpath "${1:?folder of PNG files}")
runs=${2:-5}
binary=$(realpath "${3:-build/release/bridge/paste-bridge}")
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 640x480x24 -nolisten tcp" "$0" "$set_dir" "$runs" "$binary"
fi
bundle=$(/usr/bin/python3 - "$set_dir" <<'PY'
import json, os, sys
folder = sys.argv[1]
files = sorted(os.path.realpath(os.path.join(folder, f)) for f in os.listdir(folder) if f.endswith(".png"))
print(json.dumps({"id": "bench", "files": files, "text": "Notes of the benchmark"}))
PY
)
input_bytes=$(/usr/bin/python3 -c 'import json,os,sys; print(sum(os.path.getsize(f) for f in json.loads(sys.argv[1])["files"]))' "$bundle")
times=() peak=0
for _ in $(seq "$runs"); do
  report=$( { /usr/bin/time -f '%e %M' "$binary" --write-clipboard <<<"$bundle" >/dev/null; } 2>&1 | tail -1)
  times+=("${report% *}")
  rss=${report#* }
  [ "$rss" -gt "$peak" ] && peak=$rss
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
printf '%s: %d files, %.1f MB in; median %s s, peak RSS %.1f MB (%.2f x the input)\n' "$(basename "$set_dir")" \
  "$(ls "$set_dir"/*.png | wc -l)" "$(echo "$input_bytes / 1000000" | bc -l)" "$median" \
  "$(echo "$peak / 1024" | bc -l)" "$(echo "$peak * 1024 / $input_bytes" | bc -l)"
