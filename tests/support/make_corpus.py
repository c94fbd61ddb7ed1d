#!/usr/bin/python3
"""Writes the source workbooks of the differential test into FOLDER: with openpyxl and
xlsxwriter (shared strings, and inline strings row by row as its constant-memory mode writes
them), gnumeric's ssconvert (an .xlsx of the openpyxl workbook, an .xls of the xlsxwriter
one), the cases a writer makes on purpose (number formats with locale and currency tags, dates, times
and durations in both date systems, booleans, every error value, merged cells, hidden sheets,
very long text, formulas without cached values), and part by part what no writer makes on
purpose (every built-in number format id, shared and array formulas with cached values, rich
and phonetic text, _xHHHH_ escapes, rows and cells out of order, a sheet part outside
xl/worksheets/, a package without styles or shared strings)."""
import datetime
import os
import subprocess
import sys
import zipfile

import openpyxl
import xlsxwriter

folder = sys.argv[1]

# Values with formats of every kind, one per row: the same value under each format.
formats = [
    "General", "0", "0.00", "#,##0.00", "0%", "0.00%", "0.00E+00", "# ?/?", "# ??/??", "@",
    "[Red]-0.00", "#,##0 ;(#,##0)", "[$-409]mmmm d, yyyy", "[$€-407] #,##0.00",
    "#,##0.00 [$USD]", "[$¥-411]#,##0", '"$"#,##0.00', 'yyyy"年"m"月"d"日"', "[h]:mm:ss",
    "[mm]:ss", "mm:ss.0", "hh:mm AM/PM", "d-mmm-yy", "yyyy-mm-dd hh:mm:ss", "dddd", "mmm",
    "0.0,,\"M\"", "#,##0.00_);[Red](#,##0.00)", "[>=100]\"big\";\"small\"",
]
values = [0, 1, -1.5, 0.25, 1.75, 36.5, 45356.5625, 1234567.891, 60, 0.999988426]


def fill_formats(sheet):
    sheet.append(["format"] + [f"v{i}" for i in range(len(values))])
    for code in formats:
        row = [code] + values
        sheet.append(row)
        for cell in sheet[sheet.max_row][1:]:
            cell.number_format = code


book = openpyxl.Workbook()
fill_formats(book.active)
book.active.title = "Formats"
kinds = book.create_sheet("Kinds")
kinds.append(["bool", True, False])
kinds.append(["errors", "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"])
kinds.append(["dates", datetime.date(1900, 1, 1), datetime.date(1900, 3, 1),
              datetime.datetime(2024, 2, 29, 23, 59, 59), datetime.time(12, 30),
              datetime.timedelta(hours=36), datetime.timedelta(minutes=-90)])
kinds.append(["text", "00123", "  spaced  ", "line\nbreak", "tab\there", "Zoë 日本 😀",
              "=not a formula", "_x0041_ literal"])
kinds.append(["long", "y" * 32767])
kinds.append(["merged", "across"])
kinds.merge_cells("B6:D6")
kinds.append(["big", 1e300, -1e-300, 2 ** 53 + 1, 0.1 + 0.2, 123456789012345678])
# Enough text outside the Basic Multilingual Plane that .xls records of shared strings are
# cut inside some of its characters.
wide = book.create_sheet("Wide")
for i in range(1500):
    wide.append([f"w{i} " + "\U0001F600" * (i % 7 + 1) + "日本"])
hidden = book.create_sheet("Hidden")
hidden.append(["secret", 42])
hidden.sheet_state = "hidden"
book.save(folder + "/openpyxl.xlsx")

# Formulas without cached values (openpyxl writes none): computed here as LibreOffice computes
# them, across sheets, except one whose function the engine does not have.
calc = openpyxl.Workbook()
data = calc.active
data.title = "Data"
for row in [["n", "word"], [2, "Hello"], [3, "x"], [0.1, "Ab"]]:
    data.append(row)
sheet = calc.create_sheet("Calc Sheet")
for row in [
        ["=SUM(Data!A2:A4)", "=Data!A2*Data!A3-1", "=8/2/2", "=2^3*2", "=-2^2", "=3=1+1"],
        ["=Data!B2&\" world\"", "=IF(Data!A2>2,\"big\",\"small\")", "=LEN(Data!B4)",
         "=1/0", "=Data!A2<Data!A3", "=A1+B1*2"],
        ["=Data!A4+0.2", "=TRUE", "=MAX(Data!A2,Data!A3)+MIN(1,2)", "=INT(-2.5)",
         "=CONCATENATE(Data!B2,\"-\",Data!B4)", "='Calc Sheet'!A1*10"],
        ["=VLOOKUP(3,Data!A2:B4,2,0)"]]:
    sheet.append(row)
sheet["A5"] = "=Data!A4*3"
sheet["A5"].number_format = "0.00"
calc.save(folder + "/formulas.xlsx")

mac = openpyxl.Workbook()
mac.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
fill_formats(mac.active)
mac.active.append(["dates", datetime.date(2024, 3, 5), datetime.time(6, 0),
                   datetime.timedelta(hours=36)])
mac.save(folder + "/mac1904.xlsx")

# xlsxwriter: formulas with the values it is told to cache, rich text, dates and durations
# under its own formats, in either string layout and either date system.
for name, options in [("xlsxwriter", {}), ("xlsxwriter_inline", {"constant_memory": True}),
                      ("xlsxwriter1904", {"date_1904": True})]:
    xw = xlsxwriter.Workbook(f"{folder}/{name}.xlsx", options)
    sheet = xw.add_worksheet("Kinds")
    bold = xw.add_format({"bold": True})
    number_styles = [xw.add_format({"num_format": code}) for code in
               ["yyyy-mm-dd", "[h]:mm", "hh:mm:ss", "0.00%", "#,##0.00 [$€-407]", "# ?/?"]]
    sheet.write_row(0, 0, ["text", "Zoë 日本 😀", "line\nbreak", "  spaced  ", "00123"])
    sheet.write_row(1, 0, ["numbers", 0, -1.5, 1e300, 0.1 + 0.2, 123456789012345678])
    sheet.write(2, 0, "formats")
    for column, (value, fmt) in enumerate(zip(
            [datetime.date(2024, 2, 29), datetime.timedelta(hours=36),
             datetime.time(13, 0), 0.125, 1234.5, 1.75], number_styles)):
        sheet.write(2, column + 1, value, fmt)
    sheet.write_row(3, 0, ["bool", True, False])
    sheet.write_formula(4, 0, "=1+2", None, 3)
    sheet.write_formula(4, 1, '="a"&"b"', None, "ab")
    sheet.write_formula(4, 2, "=1/0", None, "#DIV/0!")
    sheet.write_formula(4, 3, "=1<2", None, True)
    sheet.write_rich_string(5, 0, bold, "bold", " plain")
    sheet.merge_range(6, 0, 6, 2, "merged")
    sheet.write(7, 0, "y" * 32767)
    hidden = xw.add_worksheet("Hidden")
    hidden.write_row(0, 0, ["secret", 42])
    hidden.hide()
    xw.close()

# gnumeric's writers, where gnumeric is installed. Its .xls is made from the xlsxwriter
# workbook: from the one with the Wide sheet it writes a shared string cut across records
# with a wrong length, which LibreOffice reads as garbage and we refuse as damaged.
if os.path.exists("/usr/bin/ssconvert"):
    for export, source, name in [("Gnumeric_Excel:xlsx2", "openpyxl", "gnumeric.xlsx"),
                                 ("Gnumeric_Excel:excel_biff8", "xlsxwriter", "gnumeric_biff.xls")]:
        subprocess.run(["/usr/bin/ssconvert", "--export-type=" + export,
                        f"{folder}/{source}.xlsx", f"{folder}/{name}"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

NS = ('xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
      'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')
RELS = '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
WS = REL + "/worksheet"
TYPES = ('<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
         'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
         '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-'
         'officedocument.spreadsheetml.sheet.main+xml"/>{}</Types>')
SHEET_TYPE = ('<Override PartName="/{}" ContentType="application/vnd.openxmlformats-'
              'officedocument.spreadsheetml.worksheet+xml"/>')


def package(name, sheets, strings=None, styles=None):
    """sheets: (sheet name, part name, sheet data XML)"""
    parts = {
        "_rels/.rels": RELS + '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/'
                       'officeDocument/2006/relationships/officeDocument" '
                       'Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": f'<workbook {NS}><sheets>' + "".join(
            f'<sheet name="{s[0]}" sheetId="{i + 1}" r:id="rId{i + 1}"/>'
            for i, s in enumerate(sheets)) + '</sheets></workbook>',
        "xl/_rels/workbook.xml.rels": RELS + "".join(
            f'<Relationship Id="rId{i + 1}" Type="{WS}" Target="/{s[1]}"/>'
            for i, s in enumerate(sheets)) +
            (f'<Relationship Id="rIdS" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>'
             if strings is not None else "") +
            (f'<Relationship Id="rIdY" Type="{REL}/styles" Target="styles.xml"/>'
             if styles is not None else "") + "</Relationships>",
        "[Content_Types].xml": TYPES.format("".join(SHEET_TYPE.format(s[1]) for s in sheets)),
    }
    for s in sheets:
        parts[s[1]] = f'<worksheet {NS}><sheetData>{s[2]}</sheetData></worksheet>'
    if strings is not None:
        parts["xl/sharedStrings.xml"] = f'<sst {NS}>{strings}</sst>'
        parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
            "</Types>", '<Override PartName="/xl/sharedStrings.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>')
    if styles is not None:
        parts["xl/styles.xml"] = f'<styleSheet {NS}>{styles}</styleSheet>'
        parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
            "</Types>", '<Override PartName="/xl/styles.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>')
    with zipfile.ZipFile(f"{folder}/{name}", "w", zipfile.ZIP_DEFLATED) as z:
        for part, xml in parts.items():
            z.writestr(part, '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' + xml)


# Every built-in number format id, East Asian ones included, on the same two values.
ids = list(range(0, 82))
package("builtin.xlsx",
        [("Ids", "xl/worksheets/sheet1.xml", "".join(
            f'<row r="{i + 1}"><c r="A{i + 1}"><v>{fid}</v></c>'
            f'<c r="B{i + 1}" s="{i}"><v>45356.5625</v></c>'
            f'<c r="C{i + 1}" s="{i}"><v>-0.75</v></c></row>' for i, fid in enumerate(ids)))],
        styles='<fonts count="1"><font/></fonts><fills count="1"><fill/></fills>'
               '<borders count="1"><border/></borders><cellStyleXfs count="1"><xf/>'
               f'</cellStyleXfs><cellXfs count="{len(ids)}">' +
               "".join(f'<xf numFmtId="{fid}" applyNumberFormat="1"/>' for fid in ids) +
               "</cellXfs>")

# What writers other than ours put in sheet data: formulas with cached values (plain,
# shared, array), rich and phonetic text, escapes, cells and rows out of order, inline
# strings, a part outside xl/worksheets/, and no styles at all.
package("handmade.xlsx",
        [("Formulas", "xl/worksheets/sheet1.xml",
          '<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B3" si="0">A1*2'
          '</f><v>2</v></c><c r="C1"><f t="array" ref="C1:C2">A1:A2*10</f><v>10</v></c></row>'
          '<row r="2"><c r="A2"><v>2</v></c><c r="B2"><f t="shared" si="0"/><v>4</v></c>'
          '<c r="C2"><v>20</v></c></row>'
          '<row r="3"><c r="A3" t="str"><f>"a"&amp;"b"</f><v>ab</v></c>'
          '<c r="B3" t="e"><f t="shared" si="0"/><v>#VALUE!</v></c>'
          '<c r="C3" t="b"><f>TRUE()</f><v>1</v></c><c r="D3" t="e"><f>1/0</f><v>#DIV/0!</v>'
          '</c></row>'),
         ("Text", "xl/sheets/text.xml",
          '<row r="2"><c r="B2" t="s"><v>1</v></c><c r="A2" t="s"><v>0</v></c></row>'
          '<row r="1"><c r="A1" t="inlineStr"><is><r><t>in</t></r><r><t>line</t></r></is></c>'
          '<c r="B1" t="s"><v>2</v></c><c r="C1" t="inlineStr"><is><t>_x0041__x000A_z</t>'
          '</is></c></row>')],
        strings='<si><r><rPr><b/></rPr><t>bold</t></r><r><t xml:space="preserve"> plain</t>'
                '</r><rPh sb="0" eb="1"><t>READING</t></rPh><phoneticPr fontId="0"/></si>'
                '<si><t>日本語</t><rPh sb="0" eb="3"><t>ニホンゴ</t></rPh></si>'
                '<si><t>_x0048_i_x005F_x0041_</t></si>')
