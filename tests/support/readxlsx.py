#!/usr/bin/python3
"""Reads an .xlsx with openpyxl (an independent reader) and prints every sheet and cell:
   sheet NAME [active]
   ROW/COL:n:VALUE, ROW/COL:s:TEXT (newlines as \\n), ROW/COL:b:True|False or
   ROW/COL:d:ISO-DATE-OR-TIME; hidden sheets say so after their name"""
import datetime
import sys
import openpyxl

book = openpyxl.load_workbook(sys.argv[1], read_only=False)
for index, ws in enumerate(book.worksheets):
    print("sheet " + ws.title + (" active" if ws is book.active else "")
          + (" hidden" if ws.sheet_state != "visible" else ""))
    for row in ws.iter_rows():
        for cell in row:
            v = cell.value
            if v is None:
                continue
            if isinstance(v, bool):
                print(f"{cell.row}/{cell.column}:b:{v}")
            elif isinstance(v, (datetime.datetime, datetime.date, datetime.time)):
                print(f"{cell.row}/{cell.column}:d:{v.isoformat()}")
            elif isinstance(v, (int, float)):
                print(f"{cell.row}/{cell.column}:n:{float(v)!r}")
            else:
                print(f"{cell.row}/{cell.column}:s:" + str(v).replace("\n", "\\n"))
