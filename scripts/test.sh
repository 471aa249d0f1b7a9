#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds and runs every test: the release build, then again under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer,
# then each fuzz target for a bounded time. Ends with one tally line.
set -euo pipefail
cd "$(dirname "$0")/.."
# Includes point down the layers only; cheap, so it runs before anything is built.
/usr/bin/python3 scripts/check_layers.py
jobs=$(nproc)
fuzz_seconds=${PB_FUZZ_SECONDS:-30}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# Each stage's wall time, printed at the end: the command has a time budget to keep.
times=() stage_name="" stage_start=$SECONDS
stage() {  # name of the stage that starts now
  [ -z "$stage_name" ] || times+=("$stage_name: $((SECONDS - stage_start)) s")
  stage_name=$1 stage_start=$SECONDS
}

suite() {  # preset
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  # The suites that need a desktop run below, once each on a private one; here they would only skip.
  ctest --preset "$1" -j "$jobs" -LE desktop 2>&1 | tee "$logs/$1.log"
}

stage "release build and unit tests"
suite release
stage "package checks"
# The Debian package, its lintian report and dependencies, the manual page, the schema.
bash scripts/ship-check.sh
stage "ASan+UBSan build and unit tests"
suite asan
stage "TSan build and unit tests"
TSAN_OPTIONS="halt_on_error=1" suite tsan

stage "X11, AT-SPI and Wayland clipboard suites (release, ASan)"
# The X11 backend against a real X server and real clipboard peers.
for preset in release asan; do
  bash tests/x11/run.sh "build/$preset" 2>&1 | tee "$logs/x11-$preset.gtest"
  bash tests/atspi/run.sh "build/$preset" 2>&1 | tee "$logs/atspi-$preset.gtest"
  bash tests/wayland/run-clipboard.sh "build/$preset" 2>&1 | tee "$logs/wayland-clipboard-$preset.gtest"
done
stage "X11 and Wayland clipboard suites (TSan)"
# The X11 backend's own threads (the tap, the marker watch, the clipboard server) under ThreadSanitizer.
TSAN_OPTIONS="halt_on_error=1" bash tests/x11/run.sh build/tsan 2>&1 | tee "$logs/x11-tsan.gtest"
# The Wayland clipboard's serving thread, the same way.
TSAN_OPTIONS="halt_on_error=1" bash tests/wayland/run-clipboard.sh build/tsan 2>&1 | tee "$logs/wayland-clipboard-tsan.gtest"
stage "end-to-end stories"
# The whole product on a real desktop: the host, xdotool as the user, Chromium and Firefox.
bash tests/e2e/run.sh build/release 2>&1 | tee "$logs/e2e-release.gtest"
# Wayland sessions: headless sway, KWin and GNOME Shell, each with its XWayland.
for preset in release asan; do
  bash tests/wayland/run.sh "build/$preset" 2>&1 | tee "$logs/wayland-$preset.gtest"
done

stage "fuzzing"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
# Every target has its seed corpus in fuzz/corpus/<target>.
for seeds in fuzz/corpus/*/; do
  name=$(basename "$seeds")
  target="build/fuzz/fuzz/$name"
  work="$logs/corpus-$name"
  mkdir -p "$work"
  echo "fuzzing $name for ${fuzz_seconds}s"
  "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$work" "$seeds" >"$logs/$name.log" 2>&1 \
    || { tail -40 "$logs/$name.log"; echo "fuzz target $name failed"; exit 1; }
done

stage "Debian 13"
# The product built and unit-tested inside a Debian 13 root, its package installed there.
bash scripts/debian13.sh 2>&1 | tee "$logs/debian13.log"

stage "Debian 13 desktops"
# The Wayland stories against Debian 13's GNOME Shell 48 and KWin 6.3, in a trixie root.
bash scripts/debian13-desktops.sh 2>&1 | tee "$logs/debian13-desktops.log"

stage ""
printf '%s\n' "${times[@]}"
passed=0 failed=0 skipped=0
for log in "$logs"/*.log; do
  # A log's last summary counts: the Debian 13 stage's own line follows ctest's there.
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
  [ -n "$line" ] || continue
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
  # ctest counts a skipped test among the passed ones; it lists it under "did not run".
  skip=$(grep -cE '^[[:space:]]*[0-9]+ - .* \((Skipped|Disabled)\)$' "$log" || true)
  passed=$((passed + total - bad - skip)); failed=$((failed + bad)); skipped=$((skipped + skip))
done
sum() { sed -nE "s/^\[  $1 *\] ([0-9]+) tests?.*/\1/p" "$2" | awk '{s+=$1} END {if (NR) print s}'; }  # one line per suite binary
for log in "$logs"/*.gtest; do
  ok=$(sum PASSED "$log") bad=$(sum FAILED "$log") skip=$(sum SKIPPED "$log")
  passed=$((passed + ${ok:-0})); failed=$((failed + ${bad:-0})); skipped=$((skipped + ${skip:-0}))
  [ -n "$ok$bad" ] || failed=$((failed + 1))
done
grep -h '^SKIPPED: ' "$logs"/*.log || true
echo "$passed passed, $skipped skipped, $failed failed"
[ "$failed" -eq 0 ]
