#!/usr/bin/env python3
"""Checks a .csv that melvantra-import --header-once (or another tool) wrote from gen_data.py
files against a plain concatenation of those files without their repeated headers: the
same number of lines, and line for line the same fields, numbers compared as numbers
("1519.20" is "1519.2").
  csv_concat_check.py FOLDER OUT.csv      (the folder's *.csv in name order)
  csv_concat_check.py FILE... OUT.csv     (those files in the order given)"""
import glob
import os
import sys


def same_field(a, b):
    if a == b:
        return True
    try:
        return float(a) == float(b)
    except ValueError:
        return False


def concatenation(paths):
    header = None
    for path in paths:
        with open(path, encoding="utf-8", newline="") as f:
            for i, line in enumerate(f):
                line = line.rstrip("\r\n")
                if i == 0:
                    if header is None:
                        header = line
                        yield line
                    elif line == header:
                        continue
                    else:
                        yield line
                else:
                    yield line


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    inputs, out = sys.argv[1:-1], sys.argv[-1]
    if len(inputs) == 1 and os.path.isdir(inputs[0]):
        inputs = sorted(glob.glob(os.path.join(inputs[0], "*.csv")))
    lines = 0
    with open(out, encoding="utf-8", newline="") as f:
        ours = (line.rstrip("\r\n") for line in f)
        for expected, got in zip(concatenation(inputs), ours):
            lines += 1
            a, b = expected.split(","), got.split(",")
            if len(a) != len(b) or not all(same_field(x, y) for x, y in zip(a, b)):
                print(f"line {lines} differs:\n  {expected}\n  {got}")
                return 1
    with open(out, "rb") as f:
        total = sum(1 for _ in f)
    expected_total = sum(1 for _ in concatenation(inputs))
    print(f"{total} lines written, {expected_total} expected; {lines} compared, all equal")
    return 0 if total == expected_total == lines else 1


if __name__ == "__main__":
    sys.exit(main())
