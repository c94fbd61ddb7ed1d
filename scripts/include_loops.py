#!/usr/bin/env python3
"""Fails when source units include each other in a loop. A unit is a header with its .cpp
(src/cells/address.h and .cpp are one unit); an edge is a project include. Folders cannot
loop: each is a library that sees only the folders it links to."""
import os
import re
import sys

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
edges = {}
for folder, _, files in os.walk(root):
    for name in files:
        if not name.endswith((".h", ".cpp", ".inc")):
            continue
        path = os.path.join(folder, name)
        unit = os.path.relpath(os.path.splitext(path)[0], root)
        for line in open(path, encoding="utf-8", errors="replace"):
            m = re.match(r'\s*#include "([^"]+)"', line)
            if m:
                target = os.path.splitext(m.group(1))[0]
                if target != unit and os.path.exists(os.path.join(root, m.group(1))):
                    edges.setdefault(unit, set()).add(target)

# Tarjan's strongly connected components, iteratively.
index, low, stack, on, loops, counter = {}, {}, [], set(), [], [0]
def visit(start):
    work = [(start, iter(sorted(edges.get(start, ()))))]
    index[start] = low[start] = counter[0]; counter[0] += 1
    stack.append(start); on.add(start)
    while work:
        node, children = work[-1]
        for child in children:
            if child not in index:
                index[child] = low[child] = counter[0]; counter[0] += 1
                stack.append(child); on.add(child)
                work.append((child, iter(sorted(edges.get(child, ())))))
                break
            if child in on:
                low[node] = min(low[node], index[child])
        else:
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    top = stack.pop(); on.discard(top); component.append(top)
                    if top == node:
                        break
                if len(component) > 1:
                    loops.append(sorted(component))
for unit in sorted(edges):
    if unit not in index:
        visit(unit)
for loop in loops:
    print("include loop: " + " -> ".join(loop))
sys.exit(1 if loops else 0)
