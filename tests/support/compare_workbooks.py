#!/usr/bin/python3
"""Compares two .xlsx files cell for cell with openpyxl (cached values, not formulas), as
the same independent reader sees them: sheet names in order, then on every sheet each
cell's type (n number, s text, b boolean, e error, d date/time), value and the kind of its
number format (date, time, duration, percent, currency, fraction, scientific, text,
general, number). Prints one line per difference:
   SHEET!CELL what: EXPECTED | GOT
and nothing when they agree.
   compare_workbooks.py EXPECTED.xlsx GOT.xlsx"""
import datetime
import math
import re
import sys

import openpyxl
import openpyxl.worksheet._reader
from openpyxl.utils.datetime import CALENDAR_MAC_1904


class Serial:
    """A number under a date format, kept as the number: openpyxl's own conversion to dates
    goes wrong for the first days of 1900 and for times in 1904 workbooks."""
    def __init__(self, value):
        self.value = float(value)


openpyxl.worksheet._reader.from_excel = lambda value, epoch=None, timedelta=False: Serial(value)


def kind(code):
    code = code or "General"
    if code == "General":
        return "general"
    if code == "@":
        return "text"
    plain = re.sub(r'"[^"]*"|\\.', "", code.split(";")[0])
    bare = re.sub(r"\[[^\]]*\]", "", plain).lower()
    if re.search(r"\[(h+|m+|s+)\]", plain.lower()):
        return "duration"
    if re.search(r"[ydeg]", bare) or (re.search(r"m", bare) and not re.search(r"[hs]", bare)):
        return "date" if not re.search(r"[hs]", bare) else "datetime"
    if re.search(r"[hs]", bare):
        return "time"
    if "%" in bare:
        return "percent"
    if re.search(r"[$€£¥]|\[\$", code):
        return "currency"
    if "?/" in bare or "#/" in bare or "/" in bare and "?" in bare:
        return "fraction"
    if "e+" in bare or "e-" in bare:
        return "scientific"
    return "number"


def cells(path):
    book = openpyxl.load_workbook(path, data_only=True)
    out = []
    for ws in book.worksheets:
        found = {}
        for row in ws.iter_rows():
            for cell in row:
                v = cell.value
                if v is None or v == "":
                    continue
                if isinstance(v, bool):
                    t = "b"
                elif isinstance(v, Serial):
                    # As a serial day counted from 1900: a workbook on the 1904 system shows
                    # the same date at a serial 1,462 days lower, and the same time of day or
                    # duration at the same serial.
                    shift = book.epoch == CALENDAR_MAC_1904 and kind(cell.number_format) in (
                        "date", "datetime")
                    t, v = "d", round(v.value + (1462 if shift else 0), 9)
                elif isinstance(v, (int, float)):
                    t, v = "n", float(v)
                elif cell.data_type == "e":
                    t = "e"
                else:
                    t = "s"
                found[cell.coordinate] = (t, v, kind(cell.number_format))
        out.append((ws.title, found))
    return out


def main():
    expected, got = cells(sys.argv[1]), cells(sys.argv[2])
    names = ([n for n, _ in expected], [n for n, _ in got])
    if names[0] != names[1]:
        print(f"!sheets: {names[0]} | {names[1]}")
    for (name, a), (_, b) in zip(expected, got):
        for ref in sorted(set(a) | set(b), key=lambda r: (int(re.sub(r"\D", "", r)), r)):
            x, y = a.get(ref), b.get(ref)
            if x is None or y is None:
                print(f"{name}!{ref} cell: {x} | {y}")
                continue
            if x[0] != y[0]:
                print(f"{name}!{ref} type: {x[0]} {x[1]!r} | {y[0]} {y[1]!r}")
            elif x[1] != y[1] and not (x[0] in "nd" and math.isclose(x[1], y[1], rel_tol=1e-14)):
                print(f"{name}!{ref} value: {x[1]!r} | {y[1]!r}")
            if x[2] != y[2]:
                print(f"{name}!{ref} format: {x[2]} | {y[2]}")


main()
