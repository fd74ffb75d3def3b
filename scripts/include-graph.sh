#!/usr/bin/env bash
# The include graph of the tracked C and C++ files, checked against the
# layering of the tree:
#
#   1. Every include runs from a folder to itself or to a folder on a lower
#      floor. Floors, lowest first:
#        platform < foundation < net, script < tables < engine
#          < ui, companions < apps, resources < tests < bench
#      (resources holds the programs that draw resource files at build time).
#      Folders that share a floor (net and script, ui and companions, apps and
#      resources) do not include each other. Tests beside the code may also include
#      tests/support: *_test.cpp, *_fuzz.cpp, and headers that only tests
#      include.
#   2. No circle of files: no file reaches itself through its includes (a
#      header that, through others, includes itself again compiles only by
#      the grace of #pragma once, and its declarations then depend on which
#      header a source happens to include first).
#
# Includes are written from the root of the tree ("engine/scheduler/queue.h");
# one that names no tracked file (a generated header, a system one) is not an
# arrow. Prints every fault and exits 1 when there is one; `-v` also prints the
# arrows between folders with their counts.
set -euo pipefail
cd "$(dirname "$0")/.."

# The program comes in as an argument: the file list is its standard input.
program=$(cat <<'EOF'
import os
import re
import sys
from collections import Counter, defaultdict

verbose = "-v" in sys.argv[1:]
files = sorted(p for p in sys.stdin.read().split("\0") if p)
tracked = set(files)

FLOORS = {
    "platform": 0,
    "foundation": 1,
    "net": 2,
    "script": 2,
    "tables": 3,
    "engine": 4,
    "ui": 5,
    "companions": 5,
    "apps": 6,
    "resources": 6,
    "tests": 7,
    "bench": 8,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
TEST_SOURCE = re.compile(r"(_test|_fuzz)\.cpp$")


def folder(path):
    return path.split("/", 1)[0]


includes = []  # (file, line number, included file)
for path in files:
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.readlines()
    for number, line in enumerate(lines, 1):
        m = INCLUDE.match(line)
        if not m:
            continue
        target = m.group(1)
        if target not in tracked:
            beside = os.path.normpath(os.path.join(os.path.dirname(path), target))
            if beside not in tracked:
                continue
            target = beside
        includes.append((path, number, target))

# Test files: test and fuzz sources, then every header that only test files
# include, until no more join.
includers = defaultdict(set)
for path, _, target in includes:
    includers[target].add(path)
tests = {p for p in files if TEST_SOURCE.search(p)}
grown = True
while grown:
    grown = False
    for header, users in includers.items():
        if header not in tests and not header.endswith(".cpp") and users <= tests:
            tests.add(header)
            grown = True

faults = [f"{p}: folder '{folder(p)}' has no floor in scripts/include-graph.sh" for p in files if folder(p) not in FLOORS]
arrows = defaultdict(set)  # file -> files it includes
folder_arrows = Counter()
for path, number, target in includes:
    src, dst = folder(path), folder(target)
    if src not in FLOORS:
        continue
    folder_arrows[(src, dst)] += 1
    allowed = src == dst or FLOORS[src] > FLOORS.get(dst, 99)
    if not allowed and path in tests and target.startswith("tests/support/"):
        allowed = True
    if not allowed:
        faults.append(f"{path}:{number}: includes {target}, which is not below {src}/")
    if target != path:
        arrows[path].add(target)

# Circles: strongly connected components of more than one file (Tarjan's
# algorithm, iterative so that deep chains do not hit Python's recursion limit).
index = {}
low = {}
on_stack = set()
stack = []
circles = []
counter = 0
nodes = sorted(set(arrows) | {t for ts in arrows.values() for t in ts})
for root in nodes:
    if root in index:
        continue
    work = [(root, iter(sorted(arrows.get(root, ()))))]
    index[root] = low[root] = counter
    counter += 1
    stack.append(root)
    on_stack.add(root)
    while work:
        node, children = work[-1]
        advanced = False
        for child in children:
            if child not in index:
                index[child] = low[child] = counter
                counter += 1
                stack.append(child)
                on_stack.add(child)
                work.append((child, iter(sorted(arrows.get(child, ())))))
                advanced = True
                break
            if child in on_stack:
                low[node] = min(low[node], index[child])
        if advanced:
            continue
        work.pop()
        if work:
            parent = work[-1][0]
            low[parent] = min(low[parent], low[node])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                circles.append(sorted(component))

for members in circles:
    inside = set(members)
    ties = [f"{a} -> {b}" for a in members for b in sorted(arrows.get(a, ())) if b in inside]
    faults.append("circle of files: " + ", ".join(members) + " (" + "; ".join(ties) + ")")

if verbose:
    for (src, dst), count in sorted(folder_arrows.items()):
        print(f"{src} -> {dst}: {count}")
for fault in faults:
    print(fault)
print(f"include-graph: {len(files)} files, {sum(folder_arrows.values())} includes, "
      f"{len(circles)} circles, {len(faults)} faults")
sys.exit(1 if faults else 0)
EOF
)
git ls-files -z -- '*.h' '*.hpp' '*.c' '*.cc' '*.cpp' | python3 -c "$program" "$@"
