#!/usr/bin/env python3
"""Checks that no source includes a header of a folder above its own.

Usage: check_layers.py SOURCE_DIR LAYERS_FILE

LAYERS_FILE is written by the configuration (cmake/layers.cmake): lines
"layer FOLDER:DEP DEP ..." ("*" stands on anything) and "edge ..." (the
link graph, already checked there). Every C and C++ file of the tree
belongs to the longest folder of the table that holds it; each of its
quoted includes that names a file of another folder must name a folder its
own may stand on. Test sources (names with "test", files under testdata/)
may include a higher folder, as their targets may link it. Exit status 0
when every include points down, 1 with one line per offence otherwise.
"""
import os
import re
import sys

SOURCE_ENDINGS = (".c", ".cc", ".cpp", ".h", ".hpp")
SKIPPED = {".git", "build", "run", "node_modules"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_layers(path):
    layers = {}
    with open(path) as f:
        for line in f:
            if not line.startswith("layer "):
                continue
            folder, _, deps = line[len("layer "):].strip().partition(":")
            layers[folder] = deps.split()
    return layers


def folder_of(path, layers):
    best = ""
    for folder in layers:
        if (path == folder or path.startswith(folder + "/")) and len(folder) > len(best):
            best = folder
    return best


def is_test_source(rel):
    name = os.path.basename(rel)
    return "test" in name or "/testdata/" in "/" + rel or name.startswith("fake_")


def allowed(layers, folder, dep):
    deps = layers.get(folder, [])
    return folder == dep or "*" in deps or dep in deps


def main():
    root, layers_file = sys.argv[1], sys.argv[2]
    layers = read_layers(layers_file)
    problems = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if d not in SKIPPED and not d.startswith(".")]
        for name in filenames:
            if not name.endswith(SOURCE_ENDINGS):
                continue
            rel = os.path.relpath(os.path.join(dirpath, name), root)
            folder = folder_of(rel, layers)
            if not folder:
                problems.append("%s: its folder is not in cmake/layers.cmake" % rel)
                continue
            if is_test_source(rel):
                continue
            with open(os.path.join(dirpath, name), errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or "/" not in m.group(1):
                        continue
                    dep = folder_of(m.group(1), layers)
                    if dep and not allowed(layers, folder, dep):
                        problems.append("%s:%d: %s/ includes %s (%s/ may not stand on %s/)"
                                        % (rel, number, folder, m.group(1), folder, dep))
    for p in problems:
        print(p)
    if problems:
        print("%d include(s) point up or sideways" % len(problems))
        return 1
    print("every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
