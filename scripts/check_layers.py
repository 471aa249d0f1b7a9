#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when a file includes a header of a higher layer, or the logic includes a backend.

Layers, lowest first: platform; protocol and destination (side by side, neither
sees the other); content; execution; bridge; demo. A folder may include its own
headers and those of lower layers. Backends (platform/<name>/) are seen only by
the desktop factory (platform/desktop/), the entry point (bridge/main.cpp) and
the demo; a backend sees the service interfaces and its own folder.
"""
import pathlib
import re
import sys

RANK = {"platform": 0, "protocol": 1, "destination": 1, "content": 2, "execution": 3, "bridge": 4, "demo": 5}
# Who may include which backend folder, besides the backend itself.
BACKEND_USERS = {
    "platform/desktop/": {"x11", "headless", "atspi", "asio", "wayland", "dbus", "sway", "gnome", "kde"},
    "bridge/main.cpp": {"desktop", "asio"},
    "demo/": {"sim"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def backend_of(path):
    parts = path.split("/")
    return parts[1] if parts[0] == "platform" and len(parts) > 2 else None


def allowed_backends(source):
    for prefix, backends in BACKEND_USERS.items():
        if source == prefix or (prefix.endswith("/") and source.startswith(prefix)):
            return backends
    return set()


def faults(root):
    for path in sorted(root.rglob("*")):
        if path.suffix not in {".h", ".cpp"}:
            continue
        source = path.relative_to(root).as_posix()
        folder = source.split("/")[0]
        if folder not in RANK:
            continue
        for included in INCLUDE.findall(path.read_text(errors="replace")):
            target = included.split("/")[0]
            if target not in RANK:
                continue
            if target != folder and RANK[target] >= RANK[folder]:
                yield f"{source} includes {included}: {target}/ is not below {folder}/"
            backend = backend_of(included)
            if backend and backend != backend_of(source) and backend not in allowed_backends(source):
                yield f"{source} includes {included}: the backend {backend}/ is not for this file"


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    found = list(faults(root))
    for fault in found:
        print(fault)
    print(f"layering: {len(found)} upward or backend include(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
