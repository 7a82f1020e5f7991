#!/usr/bin/env python3
"""Fails when an engine library includes a header of a library above it.

The order is the one CMakeLists.txt states: its halvarn_subsystem() calls, lowest first. A
source file belongs to the library of the longest subsystem folder holding it; a file of a
library may include headers of its own library and of the libraries listed before it. Files in
a ui/ folder belong to the window library of their folder: they may include the engine headers
of their folder's library and below (window libraries among themselves are not ordered here).
The engine never includes a window header; a program's *_main.cpp belongs to no library. Usage: check_include_order.py [source root]
"""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
root = os.path.abspath(root)

# halvarn_subsystem(<folder> [NAME <name>] LIBS ...), in the order written.
subsystem = re.compile(r"^\s*halvarn_subsystem\(\s*([\w/]+)(?:\s+NAME\s+(\w+))?", re.M)
with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
    order = [(m.group(1), m.group(2) or m.group(1)) for m in subsystem.finditer(f.read())]
if not order:
    sys.exit("check_include_order: no halvarn_subsystem() calls in CMakeLists.txt")
level = {folder: index for index, (folder, _) in enumerate(order)}
name = dict(order)
# Longest folders first, so that "platform/jpegls_filter/x.h" is not taken for "platform".
folders = sorted(level, key=len, reverse=True)


def owner(path):
    """(library folder, is a window file) of a path relative to the root; None outside."""
    for folder in folders:
        if path.startswith(folder + "/"):
            rest = path[len(folder) + 1:]
            return folder, rest.startswith("ui/")
    return None


include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
problems = []
for folder in folders:
    for directory, _, files in os.walk(os.path.join(root, folder)):
        for file in sorted(files):
            if not file.endswith((".h", ".cpp")) or file.endswith("_main.cpp"):
                continue  # a program's main is no library's
            path = os.path.relpath(os.path.join(directory, file), root)
            mine, window = owner(path)
            if mine != folder:
                continue  # a deeper library's file, seen from its own folder
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in include.finditer(text):
                target = owner(m.group(1))
                if target is None:
                    continue  # generated headers, headers beside the file
                theirs, theirs_window = target
                line = text.count("\n", 0, m.start()) + 1
                if theirs_window and not window:
                    problems.append(f"{path}:{line}: engine code includes the window header \"{m.group(1)}\"")
                elif not theirs_window and level[theirs] > level[mine]:
                    problems.append(f"{path}:{line}: halvarn_{name[mine]} includes \"{m.group(1)}\" of "
                                    f"halvarn_{name[theirs]}, which CMakeLists.txt lists above it")

for problem in problems:
    print(problem)
if problems:
    sys.exit(f"check_include_order: {len(problems)} include(s) against the library order")
print(f"check_include_order: {len(order)} libraries, every include points downward")
