#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the bridge's protocol and story test binaries with the transcript on,
# then checks every recorded line against the schema (schema_test.py).
# Usage: schema-check.sh SCHEMA MESSAGES_HEADER VERSION_HEADER TEST_BINARY...
set -euo pipefail
schema=$1 messages=$2 version=$3
shift 3
transcript=$(mktemp)
trap 'rm -f "$transcript"' EXIT
# A failing case is reported by its own test; here only the lines count (and
# schema_test.py fails when a kind of line goes missing).
for binary in "$@"; do
  PB_PROTOCOL_TRANSCRIPT=$transcript "$binary" --gtest_brief=1 >/dev/null 2>&1 \
    || echo "note: $(basename "$binary") had failing cases; its own tests report them"
done
/usr/bin/python3 "$(dirname "$0")/schema_test.py" "$schema" "$transcript" "$messages" "$version"
