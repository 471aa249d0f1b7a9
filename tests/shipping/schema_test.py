#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks docs/protocol.schema.json against what the bridge really does.

1. A table of hand-made lines: for each kind of command and event, one line
   the schema must accept and one deliberately broken line it must refuse.
2. A transcript recorded by the bridge's tests (PB_PROTOCOL_TRANSCRIPT, see
   tests/support/ProtocolTranscript.h): every line the bridge wrote must be a
   valid event, every command it acted on a valid command, every line its
   decoder refused an invalid one; and every kind must occur at least once.
3. The schema's message list equals the bridge's message catalogue.

4. The schema's $id carries the protocol version the bridge prints.

Usage: schema_test.py SCHEMA TRANSCRIPT MESSAGES_HEADER VERSION_HEADER
"""
import json
import re
import sys
from collections import Counter

import jsonschema

BUNDLE = '{"id":"b1","files":["/tmp/a.png","/tmp/b.png"],"text":"Notes"}'
GONE = "The copied annotations are no longer on the clipboard. Copy them again."

# command or event, kind, a line the schema accepts, the same line broken, what is broken
CASES = [
    ("command", "arm", '{"type":"arm","bundle":%s}' % BUNDLE,
     '{"type":"arm","bundle":{"id":"b1","files":["shot.png"],"text":""}}', "relative path"),
    ("command", "arm", '{"type":"arm","bundle":%s}' % BUNDLE,
     '{"type":"arm","bundle":{"id":"b1","files":["/tmp/a.PNG"],"text":""}}', "extension in capitals"),
    ("command", "arm", '{"type":"arm","bundle":%s}' % BUNDLE,
     '{"type":"arm","bundle":{"id":"","files":["/tmp/a.png"],"text":""}}', "empty id"),
    ("command", "arm", '{"type":"arm","bundle":%s}' % BUNDLE,
     '{"type":"arm","bundle":{"id":"b1","files":[],"text":""}}', "no files"),
    ("command", "arm", '{"type":"arm","bundle":%s}' % BUNDLE,
     '{"type":"arm","bundle":{"id":"b1","files":[%s],"text":""}}' % ",".join(['"/a.png"'] * 501), "501 files"),
    ("command", "arm", '{"type":"arm","bundle":%s}' % BUNDLE, '{"type":"arm","bundle":{"id":"b1","files":["/a.png"]}}',
     "bundle without text"),
    ("command", "arm", '{"type":"arm","bundle":%s}' % BUNDLE,
     '{"type":"arm","bundle":{"id":"b1","files":["/a.png"],"text":"%s"}}' % ("x" * 2_100_001), "notes over the limit"),
    ("command", "paste", '{"type":"paste","requestId":"r1","bundle":%s}' % BUNDLE,
     '{"type":"paste","requestId":5,"bundle":%s}' % BUNDLE, "numeric requestId"),
    ("command", "paste", '{"type":"paste","requestId":"r1","bundle":%s}' % BUNDLE,
     '{"type":"paste","bundle":%s}' % BUNDLE, "no requestId"),
    ("command", "disarm", '{"type":"disarm","extra":1}', '{"type":"disarm","bundle":{"id":"b1","files":5,"text":""}}',
     "malformed bundle on a command that does not use it"),
    ("command", "enable", '{"type":"enable","requestId":null}', '{"type":"enable","requestId":7}', "numeric requestId"),
    ("command", "status", '{"type":"status"}', '{"type":"Status"}', "name in capitals"),
    ("command", "quit", '{"type":"quit"}', '{"type":"quit "}', "name with a space"),
    ("command", "command", '{"type":"status"}', '{"type":1}', "numeric type"),
    ("command", "command", '{"type":"status"}', '["status"]', "not an object"),
    ("event", "status", '{"type":"status","trusted":true,"ready":true}', '{"type":"status","trusted":false,"ready":true}',
     "ready without trust"),
    ("event", "status", '{"type":"status","trusted":false,"ready":false}', '{"type":"status","trusted":"no","ready":false}',
     "text for a boolean"),
    ("event", "status", '{"type":"status","trusted":true,"ready":false}', '{"type":"status","trusted":"yes","ready":false}',
     "text for a boolean (it is a well-formed status command, so only the event entry point refuses it)"),
    ("event", "status", '{"type":"status","trusted":false,"ready":false,"reason":"no-display"}',
     '{"type":"status","trusted":true,"ready":true,"reason":"no-display"}', "a reason while all is well"),
    ("event", "status", '{"type":"status","trusted":true,"ready":false,"reason":"shortcut-taken"}',
     '{"type":"status","trusted":true,"ready":false,"reason":"Shortcut taken"}', "a reason that is not a code"),
    ("event", "paste-result", '{"type":"paste-result","requestId":"r1","success":true,"count":2}',
     '{"type":"paste-result","requestId":"r1","success":true,"count":2,"message":"%s"}' % GONE,
     "success with a message"),
    ("event", "paste-result", '{"type":"paste-result","requestId":"r1","success":false,"count":0,"message":"%s"}' % GONE,
     '{"type":"paste-result","requestId":"r1","success":false,"count":0}', "failure without a message"),
    ("event", "paste-result", '{"type":"paste-result","requestId":"r1","success":false,"count":0,"message":"%s"}' % GONE,
     '{"type":"paste-result","requestId":"r1","success":false,"count":3,"message":"%s"}' % GONE,
     "failure with a count"),
    ("event", "paste-result",
     '{"type":"paste-result","requestId":"r1","success":false,"count":0,"message":"%s","reason":"not-png"}' % GONE,
     '{"type":"paste-result","requestId":"r1","success":true,"count":1,"reason":"not-png"}', "success with a reason"),
    ("event", "paste-result",
     '{"type":"paste-result","requestId":"r1","success":false,"count":0,"message":"%s","reason":"file-missing"}' % GONE,
     '{"type":"paste-result","requestId":"r1","success":false,"count":0,"message":"%s","reason":"File Missing"}' % GONE,
     "a reason that is not a code"),
    ("event", "error", '{"type":"error","message":"%s"}' % GONE, '{"type":"error","message":"Something went wrong."}',
     "a message outside the catalogue"),
    ("event", "pasted", '{"type":"pasted","count":1}', '{"type":"pasted","count":0}', "nothing pasted"),
    ("event", "pasted", '{"type":"pasted","count":1}', '{"type":"pasted","count":1,"requestId":"r1"}', "an extra key"),
]
EVENT_KINDS = {"status", "paste-result", "error", "pasted"}
COMMAND_KINDS = {"arm", "paste", "disarm", "enable", "status", "quit"}


def validator(schema, anchor):
    """The schema entered where a host enters it: by the anchor of one direction."""
    sub = dict(schema)
    sub["$ref"] = "#" + anchor
    sub.pop("anyOf", None)
    return jsonschema.Draft202012Validator(sub)


def valid(check, line):
    try:
        value = json.loads(line)
    except ValueError:
        return False
    return check.is_valid(value)


def main():
    schema_path, transcript_path, messages_path, version_path = sys.argv[1:5]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    commands, events = validator(schema, "command"), validator(schema, "event")
    failures = []

    for side, kind, good, broken, why in CASES:
        check = events if side == "event" else commands
        if not valid(check, good):
            failures.append(f"table: the good {kind} line is refused: {good}")
        if valid(check, broken):
            failures.append(f"table: the broken {kind} line ({why}) is accepted: {broken[:200]}")

    seen = Counter()
    with open(transcript_path, "rb") as f:
        for number, raw in enumerate(f, 1):
            record, _, line = raw.rstrip(b"\n").partition(b"\t")
            record, line = record.decode(), line.decode("utf-8", "replace")
            where = f"transcript line {number} ({record})"
            if record == "out":
                if not valid(events, line):
                    failures.append(f"{where}: the bridge wrote a line the schema refuses: {line[:300]}")
                    continue
                seen["event " + json.loads(line)["type"]] += 1
            elif record == "command":
                if not valid(commands, line):
                    failures.append(f"{where}: the bridge acted on a command the schema refuses: {line[:300]}")
                    continue
                seen["command " + json.loads(line)["type"]] += 1
            elif record == "dropped":
                if valid(commands, line):
                    failures.append(f"{where}: the bridge dropped a command the schema accepts: {line[:300]}")
                seen["dropped"] += 1
            else:
                failures.append(f"{where}: unknown record kind")
    expected = {"event " + k for k in EVENT_KINDS} | {"command " + k for k in COMMAND_KINDS} | {"dropped"}
    for missing in sorted(expected - set(seen)):
        failures.append(f"transcript: no '{missing}' line was recorded; the tests no longer exercise it")

    with open(messages_path, encoding="utf-8") as f:
        header = f.read()
    catalogue = set(re.findall(r'"((?:[^"\\]|\\.)*)"', re.sub(r'"\s*\n\s*"', "", header)))
    catalogue = {text for text in catalogue if " " in text}
    listed = set(schema["$defs"]["message"]["enum"])
    if catalogue != listed:
        failures.append(f"messages: only in the bridge {sorted(catalogue - listed)}, only in the schema {sorted(listed - catalogue)}")

    with open(version_path, encoding="utf-8") as f:
        version = re.search(r'protocolVersion = "([^"]+)"', f.read()).group(1)
    if schema["$id"] != "urn:paste-bridge:protocol:" + version:
        failures.append(f"version: the schema's $id is {schema['$id']}, the bridge speaks protocol {version}")

    for failure in failures:
        print("FAIL", failure)
    print(f"{len(CASES)} table cases; transcript: " + ", ".join(f"{k} {v}" for k, v in sorted(seen.items())))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
