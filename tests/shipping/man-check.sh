#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The manual page renders without a single groff warning, both through groff
# directly and through man(1), and has the sections a reader looks for.
# Usage: man-check.sh PAGE
set -euo pipefail
page=$1
warnings=$(groff -ww -man -Tutf8 -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "groff -ww: $warnings"; exit 1; }
rendered=$(MANWIDTH=80 man --warnings=w -l "$page" 2>"$page.err")
warnings=$(cat "$page.err"); rm -f "$page.err"
[ -z "$warnings" ] || { echo "man -l: $warnings"; exit 1; }
for section in NAME SYNOPSIS DESCRIPTION OPTIONS PROTOCOL "EXIT STATUS" SIGNALS ENVIRONMENT FILES EXAMPLES; do
  grep -q "^$section\$" <<<"$rendered" || { echo "no $section section"; exit 1; }
done
for name in PASTE_BRIDGE_LOG PASTE_BRIDGE_LOG_FILE --write-clipboard --self-test; do
  grep -q -- "$name" <<<"$rendered" || { echo "$name is not described"; exit 1; }
done
