#!/usr/bin/python3
"""Reads an .xlsx with openpyxl (an independent reader) and prints every sheet and cell:
   sheet NAME [active]
   ROW/COL:n:VALUE or ROW/COL:s:TEXT (newlines as \\n)"""
import sys
import openpyxl

book = openpyxl.load_workbook(sys.argv[1], read_only=False)
for index, ws in enumerate(book.worksheets):
    print("sheet " + ws.title + (" active" if ws is book.active else ""))
    for row in ws.iter_rows():
        for cell in row:
            v = cell.value
            if v is None:
                continue
            if isinstance(v, (int, float)):
                print(f"{cell.row}/{cell.column}:n:{float(v)!r}")
            else:
                print(f"{cell.row}/{cell.column}:s:" + str(v).replace("\n", "\\n"))
