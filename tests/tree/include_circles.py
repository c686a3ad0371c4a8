#!/usr/bin/env python3
"""Finds circles of includes between the tree's units.

A unit is a header and its source file (app/MyThread.h and app/MyThread.cpp):
a header whose source includes a header that includes it back is a circle,
even though no single file includes itself. Only our own includes count
("name.h" found in one of the folders scanned).

  include_circles.py ROOT      prints each circle, exit 1 if there is one
  include_circles.py --self-test
"""
import os
import re
import sys
import tempfile

FOLDERS = ("app", "cli", "device", "sim", "texts", "worker")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def units(root):
    """Maps each unit (folder/stem) to the set of headers its files include."""
    found = {}
    headers = {}
    for folder in FOLDERS:
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            continue
        for name in sorted(os.listdir(base)):
            stem, ext = os.path.splitext(name)
            if ext not in (".h", ".cpp", ".c"):
                continue
            unit = f"{folder}/{stem}"
            with open(os.path.join(base, name), encoding="utf-8") as f:
                found.setdefault(unit, set()).update(INCLUDE.findall(f.read()))
            if ext == ".h":
                headers.setdefault(name, []).append(unit)
    graph = {}
    for unit, includes in found.items():
        targets = set()
        for inc in includes:
            for target in headers.get(os.path.basename(inc), []):
                if target != unit:
                    targets.add(target)
        graph[unit] = targets
    return graph


def circles(graph):
    """The strongly connected components of more than one unit (Tarjan)."""
    index, low, stack, on_stack, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                out.append(sorted(component))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return sorted(out)


def self_test():
    def tree(files):
        root = tempfile.mkdtemp()
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        return root

    # The window's old circle: the header includes the worker's, the
    # worker's source includes the window's header back.
    circle = tree({
        "app/Window.h": '#include "Worker.h"\n',
        "app/Window.cpp": '#include "Window.h"\n',
        "app/Worker.h": "#pragma once\n",
        "app/Worker.cpp": '#include "Worker.h"\n#include "Window.h"\n',
        "worker/job.h": "#pragma once\n",
    })
    clean = tree({
        "app/Window.h": '#include "Worker.h"\n',
        "app/Worker.h": '#include "job.h"\n',
        "app/Worker.cpp": '#include "Worker.h"\n#include <vector>\n',
        "worker/job.h": "#pragma once\n",
    })
    failures = []
    if circles(units(circle)) != [["app/Window", "app/Worker"]]:
        failures.append(f"circle not found: {circles(units(circle))}")
    if circles(units(clean)) != []:
        failures.append(f"circle found where none is: {circles(units(clean))}")
    for failure in failures:
        print("self-test:", failure)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    found = circles(units(argv[1]))
    for component in found:
        print("circle of includes:", " -> ".join(component))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
