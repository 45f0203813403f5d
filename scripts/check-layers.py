#!/usr/bin/env python3
"""Lists the includes that run up a layer and fails on one that
docs/ARCHITECTURE.md does not name (its table under "Reaches upward"), or on
a named one that is gone.

  scripts/check-layers.py

Layers, lowest first; a folder includes from its own layer and below.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Include prefix (as written in #include "...") and the source folder it
# names, with the layer of each.
LAYERS = [
    ("platform/", "platform/", 0),
    ("netrelay/", "netrelay/", 0),
    ("native/", "native/", 0),
    ("utils/", "src/utils/", 1),
    ("secure.hpp", "src/secure.", 1),
    ("enhance/", "src/enhance/", 2),
    ("clash/", "src/clash/", 3),
    ("core/", "src/core/", 4),
    ("hybrid/", "src/hybrid/", 5),
    ("main/", "src/main/", 6),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|([^|]*)\|", re.MULTILINE)


def layer_of_include(name):
    for prefix, _, layer in LAYERS:
        if name.startswith(prefix):
            return layer
    return None


def layer_of_file(path):
    for _, folder, layer in LAYERS:
        if path.startswith(folder):
            return layer
    return None


def documented():
    text = (ROOT / "docs/ARCHITECTURE.md").read_text(encoding="utf-8")
    start = text.find("### Reaches upward")
    if start < 0:
        sys.exit('check-layers: docs/ARCHITECTURE.md has no "### Reaches upward" table')
    end = text.find("\n#", start + 1)
    section = text[start:] if end < 0 else text[start:end]
    allowed = set()
    for file, includes in ROW.findall(section):
        for name in re.findall(r"`([^`]+)`", includes):
            allowed.add((file, name))
    return allowed


def upward():
    found = set()
    for top in ("src", "platform", "netrelay", "native"):
        for path in sorted((ROOT / top).rglob("*")):
            if path.suffix not in (".cpp", ".hpp", ".h", ".cc"):
                continue
            rel = path.relative_to(ROOT).as_posix()
            own = layer_of_file(rel)
            if own is None:
                continue
            for name in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
                target = layer_of_include(name)
                if target is not None and target > own:
                    found.add((rel, name))
    return found


def main():
    allowed = documented()
    found = upward()
    status = 0
    for file, name in sorted(found):
        if (file, name) in allowed:
            print(f"layers: {file} includes {name} (documented)")
        else:
            print(f"layers: {file} includes {name}: up a layer and not documented", file=sys.stderr)
            status = 1
    for file, name in sorted(allowed - found):
        print(f"layers: documented reach {file} -> {name} is gone; drop it from "
              "docs/ARCHITECTURE.md", file=sys.stderr)
        status = 1
    if status:
        print("layers: move the shared piece down, or document the reach and why in "
              "docs/ARCHITECTURE.md", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
