#!/usr/bin/env bash
# Runs the bridge's protocol and story test binaries with the transcript on,
# then checks every recorded line against the schema (schema_test.py).
# Usage: schema-check.sh SCHEMA MESSAGES_HEADER TEST_BINARY...
set -euo pipefail
schema=$1 messages=$2
shift 2
transcript=$(mktemp)
trap 'rm -f "$transcript"' EXIT
for binary in "$@"; do
  PB_PROTOCOL_TRANSCRIPT=$transcript "$binary" --gtest_brief=1 >"$transcript.log" 2>&1 \
    || { cat "$transcript.log"; rm -f "$transcript.log"; echo "$binary failed"; exit 1; }
done
rm -f "$transcript.log"
/usr/bin/python3 "$(dirname "$0")/schema_test.py" "$schema" "$transcript" "$messages"
