#!/usr/bin/python3
"""Writes OUT.xlsx from TABLE: one row per line of TABLE, "CODE<TAB>VALUE<TAB>VALUE...".
Column A holds CODE as text; the values follow, each a number with CODE as its format.
A CODE of "#N" is built-in format N, referred to by number alone as the files that use it
do. The parts are written by hand: numbers keep every digit of the double, and format
codes reach the file exactly as given."""
import sys
import zipfile
from xml.sax.saxutils import escape

table, out = sys.argv[1], sys.argv[2]
rows = []
with open(table, encoding="utf-8") as f:
    for line in f.read().split("\n"):
        if line:
            code, *values = line.split("\t")
            rows.append((code, [float(v) for v in values]))

custom = {}   # code -> numFmtId
styles = {}   # numFmtId -> xf index
for code, _ in rows:
    if code.startswith("#") and code[1:].isdigit():
        fmt = int(code[1:])
    else:
        fmt = custom.setdefault(code, 164 + len(custom))
    styles.setdefault(fmt, len(styles) + 1)

NS = ('xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
      'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')
sheet = [f'<worksheet {NS}><sheetData>']
for r, (code, values) in enumerate(rows, 1):
    fmt = int(code[1:]) if code.startswith("#") and code[1:].isdigit() else custom[code]
    cells = [f'<c t="inlineStr"><is><t xml:space="preserve">{escape(code)}</t></is></c>']
    cells += [f'<c s="{styles[fmt]}"><v>{v!r}</v></c>' for v in values]
    sheet.append(f'<row r="{r}">{"".join(cells)}</row>')
sheet.append('</sheetData></worksheet>')

numfmts = "".join(f'<numFmt numFmtId="{i}" formatCode="{escape(c, {chr(34): "&quot;"})}"/>'
                  for c, i in custom.items())
xfs = '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>' + "".join(
    f'<xf numFmtId="{fmt}" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
    for fmt in styles)
parts = {
    "[Content_Types].xml":
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
        '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
        '</Types>',
    "_rels/.rels":
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
        '</Relationships>',
    "xl/workbook.xml": f'<workbook {NS}><sheets><sheet name="Formats" sheetId="1" r:id="rId1"/>'
                       '</sheets></workbook>',
    "xl/_rels/workbook.xml.rels":
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
        '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>'
        '</Relationships>',
    "xl/styles.xml":
        f'<styleSheet {NS}><numFmts count="{len(custom)}">{numfmts}</numFmts>'
        '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
        '<fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
        '<borders count="1"><border/></borders>'
        '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
        f'<cellXfs count="{len(styles) + 1}">{xfs}</cellXfs></styleSheet>',
    "xl/worksheets/sheet1.xml": "".join(sheet),
}
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items():
        z.writestr(name, '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' + text)
