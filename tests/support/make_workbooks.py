#!/usr/bin/python3
"""Writes the workbooks the import is tested on, with openpyxl, into FOLDER:
   book.xlsx  three sheets (one hidden): dates, times, booleans, 20-digit IDs, leading
              zeros, large numbers, percentages, a formula (openpyxl caches no value),
              merged cells
   rich.xlsx  written part by part: shared strings with rich text runs and a phonetic
              reading, a cached formula value, an error value, a boolean, cells without
              references, and the 1904 date system
   legacy.xlsx formulas with text, boolean and error results, and 3,000 shared strings
LibreOffice then turns book.xlsx into book.ods and book.xls, and legacy.xlsx into
legacy.xls (see the tests)."""
import datetime
import sys

import openpyxl
import zipfile

folder = sys.argv[1]
book = openpyxl.Workbook()
data = book.active
data.title = "Data"
data.append(["ID", "Name", "When", "At", "Done", "Amount", "Share"])
data.append(["00123", "Zoë", datetime.date(2024, 3, 5), datetime.time(13, 45, 0), True, 1e300, 0.25])
data.append(["12345678901234567890", "日本", datetime.datetime(1999, 12, 31, 23, 59, 59),
             datetime.time(0, 0, 30), False, -7.5, 1])
data["C2"].number_format = "yyyy-mm-dd"
data["C3"].number_format = "yyyy-mm-dd hh:mm:ss"
data["D2"].number_format = "hh:mm:ss"
data["D3"].number_format = "hh:mm:ss"
data["G2"].number_format = "0%"
data["G3"].number_format = "0.00%"
data["A4"] = "plain"
data.merge_cells("B4:C4")
data["B4"] = "merged"

second = book.create_sheet("Second")
second.append(["x", "y"])
second.append([1, 2])
second.append(["sum", "=SUM(A2:B2)"])

hidden = book.create_sheet("Hidden")
hidden.append(["secret", 42])
hidden.sheet_state = "hidden"
book.save(folder + "/book.xlsx")

NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" ' \
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
parts = {
    "[Content_Types].xml": '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
    "xl/workbook.xml": f'<workbook {NS}><workbookPr date1904="1"/><sheets>'
                       '<sheet name="Rich &amp; Co" sheetId="1" r:id="rId1"/></sheets></workbook>',
    "xl/_rels/workbook.xml.rels":
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="worksheet" Target="/xl/worksheets/s1.xml"/></Relationships>',
    "xl/sharedStrings.xml": f'<sst {NS} count="2"><si><r><rPr><b/></rPr><t>bold</t></r>'
                            '<r><t xml:space="preserve"> and plain</t></r>'
                            '<rPh sb="0" eb="1"><t>READING</t></rPh></si><si><t>second</t></si></sst>',
    "xl/styles.xml": f'<styleSheet {NS}><numFmts count="1"><numFmt numFmtId="170" '
                     'formatCode="dd/mm/yyyy"/></numFmts><cellXfs count="2"><xf numFmtId="0"/>'
                     '<xf numFmtId="170"/></cellXfs></styleSheet>',
    "xl/worksheets/s1.xml": f'<worksheet {NS}><sheetData>'
        '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1" t="s"><v>1</v></c></row>'
        '<row r="3"><c r="A3"><f>1+1</f><v>2</v></c><c r="B3" t="e"><f>1/0</f><v>#DIV/0!</v></c>'
        '<c r="C3" t="b"><v>1</v></c><c r="D3" t="str"><f>"a"&amp;"b"</f><v>ab</v></c></row>'
        '<row><c><v>5</v></c><c s="1"><v>0</v></c><c t="inlineStr"><is><t>inline</t></is></c>'
        '<c><f>NOW()</f></c></row>'
        '</sheetData></worksheet>',
}
with zipfile.ZipFile(folder + "/rich.xlsx", "w", zipfile.ZIP_DEFLATED) as z:
    for name, xml in parts.items():
        z.writestr(name, '<?xml version="1.0" encoding="UTF-8"?>' + xml)

# legacy.xlsx, for LibreOffice to write as .xls: formulas whose results are text, a boolean
# and error values, and enough shared strings (some in Japanese) that their table runs on
# over several records, cutting strings in the middle.
legacy = openpyxl.Workbook()
formulas = legacy.active
formulas.title = "Formulas"
formulas.append(["=\"a\"&\"b\"", "=1=1", "=1/0", "=NA()", "=2+3", "=\"\""])
words = legacy.create_sheet("Words")
for i in range(3000):
    words.append([f"word number {i:05d} " + ("日本語のテキスト" if i % 2 else "plain latin text")])
legacy.save(folder + "/legacy.xlsx")
