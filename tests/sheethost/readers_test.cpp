/*
 * Checks the spreadsheet readers against what spreadsheet applications show. A fixture makes
 * workbooks once per suite with a Python script and converts them with LibreOffice; the host must
 * open every maker's copy cell for cell, reopen its own saved .xlsx the same and write .csv as
 * shown. Other tests write .xlsx and .ods packages part by part through ZipStream to reach edge
 * cases: escapes, order, relationships, the 1904 count, formulas without a cached value (computed,
 * or kept as text with a note in the open record) and files refused by name with a reason. Last,
 * workbooks of several sheets read through ReadXlsx on several threads must give the same cells,
 * gathered formulas, notes and refusal as a reading in turn, with every tick on the caller's
 * thread.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "cells/numberformat.h"
#include "formulas/computeformulas.h"
#include "platform/failure.h"
#include "readers/source.h"
#include "readers/sourcefile.h"
#include "readers/xlsxread.h"
#include "sheethost/engine.h"
#include "sheethost/workbooksave.h"
#include "support/dump.h"
#include "support/processes.h"
#include "support/tempdir.h"
#include "zip/zipstream.h"

namespace melvantra::sheethost {
namespace {

using testing::Capture;
using testing::TempDir;

// Every sheet of a file as the host opens it: "sheet NAME [hidden]" and its cells.
std::string openAndDump(const std::string& path) {
    // A fresh Engine per call, so the state and records of one open never mix with the next.
    Engine engine;
    // WorkbooksOpen hands back the instance's workbook object; the cast reaches the host's Book to
    // list its sheets.
    auto book = std::dynamic_pointer_cast<Book>(engine.CreateInstance()->WorkbooksOpen(path));
    std::string out;
    for (const auto& sheet : book->sheets()) {
        out += "sheet " + sheet->name() + (sheet->visible() ? "" : " hidden") + "\n";
        out += testing::Dump(sheet->cells());
    }
    return out;
}

// The test workbooks: ours from openpyxl and by hand, and LibreOffice's copies of them.
struct Workbooks {
    TempDir dir;
    Workbooks() {
        // The script writes the source workbooks into dir, among them book.xlsx, rich.xlsx and
        // legacy.xlsx used below.
        Capture({"/usr/bin/python3", MELVANTRA_TESTS "/support/make_workbooks.py", dir.path()});
        // book.xlsx becomes lo/book.ods and lo/book.xls; lo/book.ods must exist before the next
        // line turns it into lo/book.xlsx, so the order of these calls matters.
        for (const char* format : {"ods", "xls"}) {
            convert(dir / "book.xlsx", format);
        }
        convert(dir / "lo/book.ods", "xlsx");
        // legacy.xlsx to lo/legacy.xls, the file the legacy test opens.
        convert(dir / "legacy.xlsx", "xls");
    }
    void convert(const std::string& file, const char* format) {
        int status = 0;
        // A profile inside the temporary folder keeps conversions apart from any user's
        // LibreOffice settings; a failed conversion is reported with the program's output, and the
        // suite goes on.
        const std::string log =
            Capture({"/usr/bin/soffice", "-env:UserInstallation=file://" + dir.path() + "/profile",
                     "--headless", "--convert-to", format, "--outdir", dir / "lo", file},
                    &status, true);
        EXPECT_EQ(WEXITSTATUS(status), 0) << log;
    }
};

// Made once for every test here: LibreOffice takes seconds to start.
class Readers : public ::testing::Test {
protected:
    // Created before the first test of the suite and deleted after the last, so LibreOffice runs
    // once for all.
    static void SetUpTestSuite() { s_workbooks = new Workbooks; }
    static void TearDownTestSuite() {
        delete s_workbooks;
        s_workbooks = nullptr;
    }
    static Workbooks* s_workbooks;
};
Workbooks* Readers::s_workbooks = nullptr;

// Expected cells of the Data sheet, one per line as row/column:type:value, with the number format
// appended when the cell has one; 00123 stays text and 45356 reads as a date under yyyy-mm-dd.
const std::string kData =
    "1/1:s:ID\n1/2:s:Name\n1/3:s:When\n1/4:s:At\n1/5:s:Done\n1/6:s:Amount\n1/7:s:Share\n"
    "2/1:s:00123\n2/2:s:Zoë\n2/3:n:45356:yyyy-mm-dd\n2/4:n:0.572917:hh:mm:ss\n2/5:b:1\n"
    "2/6:n:1e+300\n2/7:n:0.25:0%\n"
    "3/1:s:12345678901234567890\n3/2:s:日本\n3/3:n:36526:yyyy-mm-dd hh:mm:ss\n"
    "3/4:n:0.000347222:hh:mm:ss\n3/5:b:0\n3/6:n:-7.5\n3/7:n:1:0.00%\n"
    "4/1:s:plain\n4/2:s:merged\n";

TEST_F(Readers, WorkbooksFromEveryMakerOpenCellForCell) {
    Workbooks& w = *s_workbooks;
    // openpyxl caches no formula values: the formula is computed, as LibreOffice computes it.
    const std::string computed =
        "sheet Second\n1/1:s:x\n1/2:s:y\n2/1:n:1\n2/2:n:2\n3/1:s:sum\n"
        "3/2:n:3\nsheet Hidden hidden\n1/1:s:secret\n1/2:n:42\n";
    // The same workbook from openpyxl, and as LibreOffice saved it in .ods, .xlsx and .xls, must
    // open identically.
    for (const std::string& file : {w.dir / "book.xlsx", w.dir / "lo/book.ods",
                                    w.dir / "lo/book.xlsx", w.dir / "lo/book.xls"}) {
        SCOPED_TRACE(file);
        std::string dump = openAndDump(file);
        EXPECT_EQ(dump, "sheet Data\n" + kData + computed);
    }
    // Rich text runs join into one string, "bold and plain"; =NOW() comes out as a text cell, not
    // computed.
    EXPECT_EQ(openAndDump(w.dir / "rich.xlsx"),
              "sheet Rich & Co\n1/1:s:bold and plain\n1/3:s:second\n3/1:n:2\n3/2:e:#DIV/0!\n"
              "3/3:b:1\n3/4:s:ab\n4/1:n:5\n4/2:n:1462:dd/mm/yyyy\n4/3:s:inline\n4/4:s:=NOW()\n");
}

// .xls keeps formula results as records of their own, and cuts long tables of shared
// strings into pieces, sometimes in the middle of a string.
TEST_F(Readers, LegacyXlsKeepsFormulaResultsAndEveryString) {
    Workbooks& w = *s_workbooks;
    std::string expected =
        "sheet Formulas\n1/1:s:ab\n1/2:b:1\n1/3:e:#DIV/0!\n1/4:e:#N/A\n1/5:n:5\n"
        "sheet Words\n";
    // 3000 strings, odd ones with non-Latin text, enough to fill several pieces of the
    // shared-string table.
    for (int i = 0; i < 3000; ++i) {
        char number[8];
        // %05d pads to five digits; 8 bytes hold them and the terminating NUL.
        std::snprintf(number, sizeof number, "%05d", i);
        expected += std::to_string(i + 1) + "/1:s:word number " + number +
                    (i % 2 ? " 日本語のテキスト\n" : " plain latin text\n");
    }
    EXPECT_EQ(openAndDump(w.dir / "lo/legacy.xls"), expected);
}

TEST_F(Readers, OurOwnResultOpensAgainTheSame) {
    Workbooks& w = *s_workbooks;
    Engine engine;
    auto book = std::dynamic_pointer_cast<Book>(
        engine.CreateInstance()->WorkbooksOpen(w.dir / "lo/book.xlsx"));
    // Saves the reopened LibreOffice .xlsx with the host's own writer and reads that file back.
    SaveXlsx(*book, w.dir / "again.xlsx");
    std::string dump = openAndDump(w.dir / "again.xlsx");
    EXPECT_EQ(dump, "sheet Data\n" + kData +
                        "sheet Second\n1/1:s:x\n1/2:s:y\n2/1:n:1\n2/2:n:2\n3/1:s:sum\n3/2:n:3\n"
                        "sheet Hidden hidden\n1/1:s:secret\n1/2:n:42\n");
    // The .csv of the first sheet shows values as shown, dates the ISO way.
    SaveCsv(*book->sheets().front(), w.dir / "data.csv");
    // SaveCsv ends each row with \r\n.
    std::ifstream in(w.dir / "data.csv");
    std::string csv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Traces: 45356 under yyyy-mm-dd shows 2024-03-05, 0.572917 of a day shows 13:45:00, 1 under
    // 0.00% shows 100.00%, and row 4's two cells end without trailing commas.
    EXPECT_EQ(csv,
              "ID,Name,When,At,Done,Amount,Share\r\n"
              "00123,Zoë,2024-03-05,13:45:00,TRUE,1E+300,25%\r\n"
              "12345678901234567890,日本,1999-12-31 23:59:59,00:00:30,FALSE,-7.5,100.00%\r\n"
              "plain,merged\r\n");
}

// Serial 60 shows as 1900-02-29 and 61 as 1900-03-01, the leap day spreadsheets count; a negative
// serial under a date format shows only # marks.
TEST(NumberFormats, ShowValuesAsTheirFormatSays) {
    const struct {
        double value;
        const char* code;
        const char* shown;
    } cases[] = {
        {45356, "yyyy-mm-dd", "2024-03-05"},
        {45356.75, "dd/mm/yyyy hh:mm", "05/03/2024 18:00"},
        {45356, "d-mmm-yy", "5-Mar-24"},
        {45356, "dddd, mmmm d", "Tuesday, March 5"},
        {0.5729166666666666, "h:mm AM/PM", "1:45 PM"},
        {1.5, "[h]:mm:ss", "36:00:00"},
        {60, "yyyy-mm-dd", "1900-02-29"},
        {61, "yyyy-mm-dd", "1900-03-01"},
        {0.25, "0%", "25%"},
        {0.12345, "0.00%", "12.35%"},
        {1234567.891, "#,##0.00", "1,234,567.89"},
        {-1234.5, "#,##0.00;(#,##0.00)", "(1,234.50)"},
        {3.14159, "0.00", "3.14"},
        {42, "\"n=\"0", "n=42"},
        {1e300, "General", "1E+300"},
        {1e6, "General", "1000000"},
        {-5, "yyyy-mm-dd", "###########"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatValue(c.value, c.code), c.shown) << c.code;
    }
    // IsoDateTime ignores the pattern given and writes date and time the ISO way: 45356.75 is
    // 2024-03-05 at 18:00.
    EXPECT_EQ(IsoDateTime(45356.75, "dd/mm/yyyy hh:mm"), "2024-03-05 18:00:00");
    // Narrow columns: rounded, then scientific, then "#" marks; never cut.
    const struct {
        double value;
        std::size_t width;
        const char* shown;
    } narrow[] = {
        {4006381333931, 13, "4006381333931"},
        {4006381333931, 12, "4.006381E+12"},
        {4006381333931, 8, "4.01E+12"},
        {4006381333931, 5, "4E+12"},
        {4006381333931, 4, "####"},
        {3.14159265, 6, "3.1416"},
        {-0.000123456, 7, "-0.0001"},
        {123456, 6, "123456"},
        {1e300, 3, "###"},
        // Widths up to the 11 characters of a cell start from the full text's digits.
        {1000000, 11, "1000000"},
        {100000, 11, "100000"},
        {-1000000, 11, "-1000000"},
        {5000000000, 11, "5000000000"},
        {0.0001, 11, "0.0001"},
        {-0.0, 11, "0"},
        {123456789012, 11, "1.23457E+11"},
        {0.1 + 0.2, 11, "0.3"},
        {1.0 / 3, 11, "0.333333333"},
        {-2.0 / 3, 11, "-0.66666667"},
        {2.675, 4, "2.68"},  // the decimal 2.675, though the double is a hair below it
        {99999.96, 6, "100000"},
        {99999.96, 5, "1E+05"},
        {1e16, 11, "1E+16"},
        {1.5e-7, 11, "1.5E-07"},
        {0.0000123456789, 11, "1.23457E-05"},
        {12345678901234567.0, 30, "1.2345678901234568E+16"},
    };
    for (const auto& n : narrow) {
        EXPECT_EQ(FitGeneral(n.value, n.width), n.shown) << n.value << " in " << n.width;
    }
    // The full text: every digit the double holds, an exponent only below 1E-05 or from
    // 1E+16 on.
    const std::pair<double, const char*> general[] = {
        {100000, "100000"},
        {-1000000, "-1000000"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.0000099, "9.9E-06"},
        {1e15, "1000000000000000"},
        {9007199254740993.0, "9007199254740992"},
        {1e16, "1E+16"},
        {-1.5e300, "-1.5E+300"},
        {5e-324, "5E-324"},
        {1.7976931348623157e308, "1.7976931348623157E+308"},
        {123456789012345, "123456789012345"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-0.0, "0"},
        {0, "0"},
    };
    // 9007199254740993 is no double, so it reads as the nearest one, 9007199254740992; 0.1 + 0.2
    // shows every digit the double holds.
    for (const auto& [value, text] : general) {
        EXPECT_EQ(GeneralText(value), text) << text;
        EXPECT_EQ(FormatValue(value, "General"), text);
    }
    // The second argument scales by ten to that power, as both cases show: 0.000123 with 2 gives
    // 0.0123.
    EXPECT_EQ(GeneralText(0.07, 2), "7");  // 0.07 * 100 is 7.000000000000001
    EXPECT_EQ(GeneralText(0.000123, 2), "0.0123");
    EXPECT_EQ(IsoDateTime(0.5, "h:mm"), "12:00:00");
    // SerialFromIso fills the serial and sets the date and time flags for what the text held.
    double serial = 0;
    bool date = false, time = false;
    ASSERT_TRUE(SerialFromIso("2024-03-05T13:45:00", serial, date, time));
    EXPECT_NEAR(serial, 45356.572916, 1e-6);
    // An ISO duration gives only a fraction of a day: 13 h 45 min is about 0.5729 days.
    ASSERT_TRUE(SerialFromIso("PT13H45M00S", serial, date, time));
    EXPECT_NEAR(serial, 0.572916, 1e-6);
    // Text not in ISO form is rejected.
    EXPECT_FALSE(SerialFromIso("5 March", serial, date, time));
}

}  // namespace
}  // namespace melvantra::sheethost

namespace melvantra::sheethost {
namespace {

// A zip package written part by part, for what no writer makes on purpose.
std::string writePackage(const TempDir& dir, const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& parts) {
    const std::string path = dir / name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    {
        // ZipStream lives in its own block, so it is destroyed before fclose closes the file under
        // it; each part becomes one entry, in the order given.
        ZipStream zip(file);
        for (const auto& [part, text] : parts) {
            zip.beginEntry(part);
            zip.write(text);
            zip.endEntry();
        }
        // A false from finish is reported as a test failure.
        EXPECT_TRUE(zip.finish());
    }
    std::fclose(file);
    return path;
}

// An .xlsx of one sheet "S": its sheet data, shared strings and styles, and where the
// relationship puts the sheet part.
std::string xlsx(const TempDir& dir, const std::string& name, const std::string& sheetData,
                 const std::string& strings = "", const std::string& styles = "",
                 const std::string& workbookPr = "", const std::string& target = "worksheets/s.xml",
                 const std::string& id = "rId1") {
    // The main spreadsheet namespace as default and the relationships namespace as r, spliced into
    // each part's root element.
    const std::string ns =
        R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    // The relationship always has Id rId1, so any other id leaves the sheet unlinked, as the norel
    // case below uses.
    std::vector<std::pair<std::string, std::string>> parts = {
        {"xl/workbook.xml", "<workbook " + ns + ">" + workbookPr + "<sheets><sheet name=\"S\" " +
                                "sheetId=\"1\" r:id=\"" + id + "\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/)"
         R"(relationships/worksheet" Target=")" +
             target + "\"/></Relationships>"},
        {target.front() == '/' ? target.substr(1) : "xl/" + target,
         "<worksheet " + ns + "><sheetData>" + sheetData + "</sheetData></worksheet>"},
    };
    // A target starting with ../ names a part at the package root: ../data/sheet.xml is stored as
    // data/sheet.xml, replacing the xl/ path set above; /xl/own/sheet.xml loses its slash;
    // anything else goes under xl/.
    if (target.rfind("../", 0) == 0) {
        parts.back().first = target.substr(3);
    }
    // Shared strings and styles are written only when given, so most cases have no such parts.
    if (!strings.empty()) {
        parts.push_back({"xl/sharedStrings.xml", "<sst " + ns + ">" + strings + "</sst>"});
    }
    if (!styles.empty()) {
        parts.push_back({"xl/styles.xml", "<styleSheet " + ns + ">" + styles + "</styleSheet>"});
    }
    return writePackage(dir, name, parts);
}

std::string dumpSource(const std::string& path) {
    // Default settings; readAs names the kind of file detected and is printed first.
    const OpenedSource source = OpenSourceFile(path, {});
    std::string out = source.readAs + "\n";
    for (const OpenedSheet& sheet : source.sheets) {
        out += "sheet " + sheet.name + "\n" + testing::Dump(*sheet.cells);
    }
    return out;
}

const std::string kOds = "application/vnd.oasis.opendocument.spreadsheet";
// Opens the content document up to a table named T; each case appends its rows and closes the
// elements itself.
const std::string kOdsContent =
    R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body>)"
    R"(<office:spreadsheet><table:table table:name="T">)";

// Workbooks that stretch the formats, read as a spreadsheet application reads them.
TEST(WorkbookSources, ReadAsASpreadsheetApplicationReadsThem) {
    TempDir dir;
    // Head of every .xlsx case's expected dump.
    const std::string x = "Excel workbook (.xlsx)\nsheet S\n";
    const std::string long32768(32768, 'y');
    // Traces: _x005F_ turns into a plain underscore, so b_x005F_x0041_ reads b_x0041_; in the 1904
    // case date cells move by 1462, 0 becoming 1462 and 1 under mmmm 1463, while the [h]:mm and
    // h:mm cells keep 1.5 and 0.25; 1e999 stays text; 1048575 repeated rows put the last row at
    // 1048576.
    const std::pair<std::string, std::string> cases[] = {
        // _xHHHH_ escapes decoded, in shared and inline text; "_x005F_" keeps an underscore.
        {xlsx(
             dir, "escapes.xlsx",
             R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>)"
             R"(_xD83D__xDE00_ _x0001_</t></is></c><c r="C1" t="str"><f>"a"</f><v>a_x0042_</v></c></row>)",
             "<si><t>_x0041_b_x005F_x0041_ _xd800_</t></si>"),
         x + "1/1:s:Ab_x0041_ \xEF\xBF\xBD\n1/2:s:\xF0\x9F\x98\x80 \x01\n1/3:s:aB\n"},
        // Rows and cells out of order land where their references say; a cell written
        // twice keeps its later value.
        {xlsx(dir, "order.xlsx",
              R"(<row r="2"><c r="C2"><v>4</v></c><c r="A2"><v>3</v></c></row>)"
              R"(<row r="1"><c r="B1"><v>1</v></c><c r="B1"><v>2</v></c></row>)"),
         x + "1/2:n:2\n2/1:n:3\n2/3:n:4\n"},
        // The relationship decides where the sheet part is, not the folder.
        {xlsx(dir, "elsewhere.xlsx", R"(<row r="1"><c r="A1"><v>7</v></c></row>)", "", "", "",
              "../data/sheet.xml"),
         x + "1/1:n:7\n"},
        {xlsx(dir, "absolute.xlsx", R"(<row r="1"><c r="A1"><v>8</v></c></row>)", "", "", "",
              "/xl/own/sheet.xml"),
         x + "1/1:n:8\n"},
        // Counted from 1904: dates move to the 1900 count, times of day and durations stay.
        {xlsx(dir, "1904.xlsx",
              R"(<row r="1"><c r="A1" s="1"><v>0</v></c><c r="B1" s="2"><v>1.5</v></c>)"
              R"(<c r="C1" s="3"><v>0.25</v></c><c r="D1" s="4"><v>1</v></c></row>)",
              "",
              R"(<numFmts><numFmt numFmtId="164" formatCode="[h]:mm"/>)"
              R"(<numFmt numFmtId="165" formatCode="[$-409]mmmm"/></numFmts>)"
              R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/>)"
              R"(<xf numFmtId="20"/><xf numFmtId="165"/></cellXfs>)",
              R"(<workbookPr date1904="1"/>)"),
         x + "1/1:n:1462:yyyy-mm-dd\n1/2:n:1.5:[h]:mm\n1/3:n:0.25:h:mm\n1/4:n:1463:[$-409]mmmm\n"},
        // A value that is no number shows as the error a spreadsheet shows for one.
        {xlsx(dir, "nan.xlsx",
              R"(<row r="1"><c r="A1"><v>NaN</v></c><c r="B1"><v>INF</v></c>)"
              R"(<c r="C1"><v>-inf</v></c><c r="D1"><v>1e999</v></c></row>)"),
         x + "1/1:e:#NUM!\n1/2:e:#NUM!\n1/3:e:#NUM!\n1/4:s:1e999\n"},
        // An error value no spreadsheet application knows (a writer's own) is kept as the
        // text it shows: written back as an error, it would not read as one.
        {xlsx(dir, "errors.xlsx",
              R"(<row r="1"><c r="A1" t="e"><v>#N/A</v></c><c r="B1" t="e"><v>#SPILL!</v></c>)"
              R"(<c r="C1" t="e"><v>#"not a formula"</v></c></row>)"),
         x + "1/1:e:#N/A\n1/2:e:#SPILL!\n1/3:s:#\"not a formula\"\n"},
        // A flat OpenDocument spreadsheet is the same content in one XML document.
        {dir.write("flat.fods",
                   "<?xml version=\"1.0\"?>\n<office:document "
                   "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                   "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                   "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                   "office:mimetype=\"" +
                       kOds +
                       "\"><office:body><office:spreadsheet><table:table table:name=\"F\">"
                       "<table:table-row><table:table-cell office:value-type=\"float\" "
                       "office:value=\"2.5\"><text:p>2.5</text:p></table:table-cell>"
                       "<table:table-cell office:value-type=\"string\"><text:p>two</text:p>"
                       "</table:table-cell></table:table-row></table:table>"
                       "</office:spreadsheet></office:body></office:document>"),
         "flat OpenDocument spreadsheet (.fods)\nsheet F\n1/1:n:2.5\n1/2:s:two\n"},
        // Repeated empty rows and columns cost nothing.
        {writePackage(
             dir, "repeats.ods",
             {{"mimetype", kOds},
              {"content.xml",
               kOdsContent + R"(<table:table-row table:number-rows-repeated="1048575">)"
                             R"(<table:table-cell table:number-columns-repeated="16384"/>)"
                             R"(</table:table-row><table:table-row><table:table-cell )"
                             R"(office:value-type="float" office:value="1"/></table:table-row>)"
                             "</table:table></office:spreadsheet></office:body>"
                             "</office:document-content>"}}),
         "OpenDocument spreadsheet (.ods)\nsheet T\n1048576/1:n:1\n"},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        // A Failure from reading is reported with its description, so the remaining cases still
        // run.
        try {
            EXPECT_EQ(dumpSource(path), expected);
        } catch (const Failure& failure) {
            ADD_FAILURE() << failure.description;
        }
    }
}

// What cannot be read as it stands is refused by name, with the reason: never read as
// something else, cut or expanded in silence.
// The notes the host's open record keeps of a file.
std::vector<std::string> notesOf(const std::string& path) {
    // Opening through the host adds a record to engine.opened(); the last one belongs to path.
    Engine engine;
    engine.CreateInstance()->WorkbooksOpen(path);
    return engine.opened().back().notes;
}

// The default sheet name S matches the one sheet xlsx() writes.
std::string note(const std::string& cell, const std::string& why, const std::string& sheet = "S") {
    return "the formula in cell " + cell + " on the sheet \"" + sheet +
           "\" has no computed value and " + why + ": its text was imported";
}

// A formula without a computed value is computed as a spreadsheet application computes it,
// with no note; one the engine does not compute so keeps its text, and the file's record
// says which, naming sheet and cell, and why. B1 holds 1, B2 2 and B3 "Ab".
TEST(WorkbookSources, FormulasWithoutAComputedValueAreComputedOrTold) {
    // Row 1 holds 1 in B1, 2 in C1 and "Ab" in D1; each case puts its formula in E1, and F1 stays
    // empty.
    const std::string data = R"(<c r="B1"><v>1</v></c><c r="C1"><v>2</v></c>)"
                             R"(<c r="D1" t="inlineStr"><is><t>Ab</t></is></c>)";
    // Reasons the notes give, placed inside note()'s fixed wording.
    const std::string unlike = "works on values that are not computed here as a spreadsheet does";
    const std::string round = "works on numbers that agree to 15 digits, which spreadsheets round";
    struct Case {
        std::string formula;  // the <f> element's text for E1
        std::string cell;     // E1 as dumped
        std::string why;      // "" when computed
    };
    // Traces: 8/2/2 is (8/2)/2 = 2; -2^2 negates before raising, giving 4; SUM(B1:D1) skips the
    // text for 3, plus SUM(B1,4) = 5 makes 8; MAX 2 + MIN 1 + INT(-2.5) = -3 + LEN 2 gives 2;
    // IF(C1<2,...) is false since C1 is 2, so it gives D1.
    const Case cases[] = {
        {"B1+C1*2", "1/5:n:5", ""},
        // Grouped from the left and by precedence, as spreadsheets group them.
        {"8/2/2", "1/5:n:2", ""},
        {"2^3*2", "1/5:n:16", ""},
        {"3=1+1", "1/5:b:0", ""},
        {"F1^0", "1/5:s:=F1^0", unlike},
        {"-2^2", "1/5:n:4", ""},
        {"10-2-3", "1/5:n:5", ""},
        {"SUM(B1:D1)+SUM(B1,4)", "1/5:n:8", ""},
        // Spreadsheets take numbers that agree to 15 digits as equal; the engine does not.
        {"0.1+0.2=0.3", "1/5:s:=0.1+0.2=0.3", round},
        {"0.3-0.1-0.2", "1/5:s:=0.3-0.1-0.2", round},
        {"B1+0.2=C1", "1/5:b:0", ""},
        {"1/0", "1/5:e:#DIV/0!", ""},
        {"B1/F1", "1/5:e:#DIV/0!", ""},
        {"F1", "1/5:n:0", ""},
        {"D1&\"c\"", "1/5:s:Abc", ""},
        {"CONCATENATE(\"x\",D1,F1)", "1/5:s:xAb", ""},
        {"LEFT(D1,1)&LEN(D1)", "1/5:s:=LEFT(D1,1)&LEN(D1)", unlike},  // a number made text
        {"IF(B1>0,\"pos\",\"neg\")", "1/5:s:pos", ""},
        {"IF(C1<2,1,D1)", "1/5:s:Ab", ""},
        {"TRUE", "1/5:b:1", ""},
        {"MAX(B1,C1,-1)+MIN(B1,C1)+INT(-2.5)+LEN(D1)", "1/5:n:2", ""},
        {"D1=\"ab\"", "1/5:s:=D1=\"ab\"", unlike},  // letter case matters to the engine
        {"D1=\"Ab\"", "1/5:b:1", ""},
        {"D1+1", "1/5:s:=D1+1", unlike},
        {"F1=\"\"", "1/5:s:=F1=\"\"", unlike},
        {"MAX(B1:C1)", "1/5:s:=MAX(B1:C1)", unlike},
        {"LEN(\"日本\")", "1/5:s:=LEN(\"日本\")", unlike},
        {"VLOOKUP(1,B1:C1,1,0)", "1/5:s:=VLOOKUP(1,B1:C1,1,0)",
         "uses VLOOKUP, which is not computed here"},
        {"_xlfn.XLOOKUP(1,B1:C1,B1:C1)", "1/5:s:=_xlfn.XLOOKUP(1,B1:C1,B1:C1)",
         "refers to a name (_xlfn.XLOOKUP) or a function that is not computed here"},
        {"[1]Sheet1!A1", "1/5:s:=[1]Sheet1!A1",
         "cannot be read here (it may refer to another workbook, or to a sheet or name not in "
         "it)"},
        {"Other!A1", "1/5:s:=Other!A1",
         "cannot be read here (it may refer to another workbook, or to a sheet or name not in "
         "it)"},
        {"SUM(B:B)", "1/5:s:=SUM(B:B)", "refers to whole columns or rows, not computed here"},
        {"E1+1", "1/5:s:=E1+1", "refers to itself through other cells"},
        {"1E5", "1/5:s:=1E5", "is written in a way that is not computed here"},
    };
    TempDir dir;
    // Numbers the files, so each case has its own package.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        std::string escaped;
        // The formula goes inside <f>, so XML's special characters become entities.
        for (const char ch : c.formula) {
            escaped += ch == '"'   ? std::string("&quot;")
                       : ch == '&' ? "&amp;"
                       : ch == '<' ? "&lt;"
                       : ch == '>' ? "&gt;"
                                   : std::string(1, ch);
        }
        const std::string path =
            xlsx(dir, std::to_string(++n) + ".xlsx",
                 "<row r=\"1\">" + data + "<c r=\"E1\"><f>" + escaped + "</f></c></row>");
        // B1 to D1 must read as written; only E1 differs between cases.
        EXPECT_EQ(dumpSource(path),
                  "Excel workbook (.xlsx)\nsheet S\n1/2:n:1\n1/3:n:2\n1/4:s:Ab\n" + c.cell + "\n");
        // No note when computed; otherwise exactly one, naming E1 on sheet S with the case's
        // reason.
        EXPECT_EQ(notesOf(path), c.why.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{note("E1", c.why)});
    }
}

// A shared formula's cells without a value take its first cell's formula, with relative
// references moved along; a cached value stays as it is, even where computing would give
// another; a computed number keeps its cell's format; an array formula is told. Rows written
// out of order read the same.
TEST(WorkbookSources, SharedFormulasAreComputedCellByCellAndCachedValuesStay) {
    // Traces: B1 takes A1*10 = 10; B2 keeps its cached 7, not 20; B3 moves the formula to A3*10 =
    // 30; C1 keeps 99 though B3+1 gives 31; D1 computes 45001 and keeps style 1's date format;
    // C3's moved VLOOKUP refers to A3 and A2:A4 and stays text; D3's array formula stays text.
    const std::string rows[] = {
        R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B3" si="0">A1*10)"
        R"(</f></c><c r="C1"><f>B3+1</f><v>99</v></c><c r="D1" s="1"><f>A1+45000</f></c></row>)",
        R"(<row r="2"><c r="A2"><v>2</v></c><c r="B2"><f t="shared" si="0"/><v>7</v></c>)"
        R"(<c r="C2"><f t="shared" ref="C2:C3" si="1">VLOOKUP(A2,A1:A3,1,0)</f><v>2</v></c>)"
        R"(</row>)",
        R"(<row r="3"><c r="A3"><v>3</v></c><c r="B3"><f t="shared" si="0"/></c>)"
        R"(<c r="C3"><f t="shared" si="1"/></c><c r="D3"><f t="array" ref="D3">SUM(A1:A3*2))"
        R"(</f></c></row>)",
    };
    const std::string styles =
        R"(<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs>)";
    const std::string expected =
        "Excel workbook (.xlsx)\nsheet S\n1/1:n:1\n1/2:n:10\n1/3:n:99\n1/4:n:45001:yyyy-mm-dd\n"
        "2/1:n:2\n2/2:n:7\n2/3:n:2\n3/1:n:3\n3/2:n:30\n3/3:s:=VLOOKUP(A3,A2:A4,1,0)\n"
        "3/4:s:=SUM(A1:A3*2)\n";
    const std::vector<std::string> notes = {
        note("C3", "uses VLOOKUP, which is not computed here"),
        note("D3", "is an array formula, which is not computed here")};
    TempDir dir;
    for (const bool inOrder : {true, false}) {
        SCOPED_TRACE(inOrder ? "in order" : "out of order");
        // Out of order puts row 3, whose cells borrow shared formulas, before row 1, which defines
        // them.
        const std::string path =
            xlsx(dir, inOrder ? "ordered.xlsx" : "unordered.xlsx",
                 inOrder ? rows[0] + rows[1] + rows[2] : rows[2] + rows[0] + rows[1], "", styles);
        EXPECT_EQ(dumpSource(path), expected);
        // One note each for C3 and D3, in that order in both layouts.
        EXPECT_EQ(notesOf(path), notes);
    }
}

// An OpenDocument formula without a value (no office:value-type) is computed in its own
// syntax; one with a value keeps it.
TEST(WorkbookSources, OpenDocumentFormulasWithoutAValueAreComputed) {
    TempDir dir;
    // A1 is 2; B1 computes 2*3 + SUM(2;1) = 9; C1's VLOOKUP stays text with a note; D1 has a value
    // of 5 and keeps it rather than computing 8.
    const std::string path = writePackage(
        dir, "formulas.ods",
        {{"mimetype", kOds},
         {"content.xml",
          kOdsContent +
              R"(<table:table-row><table:table-cell office:value-type="float" office:value="2"/>)"
              R"x(<table:table-cell table:formula="of:=[.A1]*3+SUM([.A1];1)"/>)x"
              R"x(<table:table-cell table:formula="of:=VLOOKUP([.A1];[.A1:.B1];1;0)"/>)x"
              R"(<table:table-cell table:formula="of:=[.A1]*4" office:value-type="float" )"
              R"(office:value="5"/></table:table-row></table:table></office:spreadsheet>)"
              R"(</office:body></office:document-content>)"}});
    EXPECT_EQ(dumpSource(path),
              "OpenDocument spreadsheet (.ods)\nsheet T\n1/1:n:2\n1/2:n:9\n"
              "1/3:s:=VLOOKUP([.A1];[.A1:.B1];1;0)\n1/4:n:5\n");
    // The note names sheet T, the table's name.
    EXPECT_EQ(notesOf(path), std::vector<std::string>{
                                 note("C1", "uses VLOOKUP, which is not computed here", "T")});
}

TEST(WorkbookSources, WhatCannotBeReadIsRefusedByName) {
    TempDir dir;
    // Every cell of 1048576 rows by 16384 columns holds a value, written as one element through
    // repeats; only the fragment "MB of memory to open" of its reason is matched.
    const std::string row = R"(<table:table-row table:number-rows-repeated="1048576">)"
                            R"(<table:table-cell table:number-columns-repeated="16384" )"
                            R"(office:value-type="float" office:value="1"/></table:table-row>)";
    // norel points its sheet at rId9 while the only relationship is rId1; the long cases hold
    // 32768 and 40000 characters, past the limit the reason names; locked's manifest marks
    // content.xml as encrypted.
    const std::pair<std::string, std::string> cases[] = {
        {xlsx(dir, "norel.xlsx", "", "", "", "", "worksheets/s.xml", "rId9"),
         "it is a damaged workbook (the sheet \"S\" has no part in it)"},
        {xlsx(dir, "long.xlsx",
              R"(<row r="3"><c r="B3" t="inlineStr"><is><t>)" + std::string(32768, 'y') +
                  "</t></is></c></row>"),
         "the cell B3 on the sheet \"S\" is longer than 32,767 characters"},
        {writePackage(dir, "long.ods",
                      {{"mimetype", kOds},
                       {"content.xml", kOdsContent +
                                           "<table:table-row><table:table-cell "
                                           "office:value-type=\"string\"><text:p>" +
                                           std::string(40000, 'z') +
                                           "</text:p></table:table-cell></table:table-row>"
                                           "</table:table></office:spreadsheet></office:body>"
                                           "</office:document-content>"}}),
         "the cell A1 on the sheet \"T\" is longer than 32,767 characters"},
        {writePackage(dir, "locked.ods",
                      {{"mimetype", kOds},
                       {"META-INF/manifest.xml",
                        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:"
                        "xmlns:manifest:1.0\"><manifest:file-entry manifest:full-path="
                        "\"content.xml\"><manifest:encryption-data/></manifest:file-entry>"
                        "</manifest:manifest>"},
                       {"content.xml", "\x93\x11\xFE encrypted bytes"}}),
         "it is encrypted"},
        {writePackage(dir, "huge.ods",
                      {{"mimetype", kOds},
                       {"content.xml", kOdsContent + row +
                                           "</table:table></office:spreadsheet></office:body>"
                                           "</office:document-content>"}}),
         "MB of memory to open"},
        {dir.write("page.xls",
                   "\xEF\xBB\xBF<!DOCTYPE html>\n<html><body><table><tr><td>1</td>"
                   "</tr></table></body></html>"),
         "it looks like an HTML page, not text or a spreadsheet"},
        {dir.write("table.xls", "<table border=1><tr><td>1</td></tr></table>"),
         "it looks like an HTML page, not text or a spreadsheet"},
        {dir.write("old.xml",
                   "<?xml version=\"1.0\"?>\n<?mso-application progid=\"Excel.Sheet\"?>"
                   "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\">"
                   "</Workbook>"),
         "it looks like an XML Spreadsheet 2003 file, which this program does not read"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        // Only a Refusal is expected; it must carry the path given and a reason containing the
        // case's fragment.
        try {
            OpenSourceFile(path, {});
            ADD_FAILURE() << "opened";
        } catch (const Refusal& refusal) {
            EXPECT_EQ(refusal.path, path);
            EXPECT_NE(refusal.reason.find(reason), std::string::npos) << refusal.reason;
        }
    }
}

}  // namespace
}  // namespace melvantra::sheethost

namespace melvantra::sheethost {
namespace {

// A workbook of several sheets, for reading them side by side: sheet parts with numbers,
// shared and inline text, dates and formulas without a value (plain, shared, and on another
// sheet), some damaged on purpose.
enum class Damage { None, Reference, SharedString, Cut, NoPart };
// One sheet of book(): its row count, whether two middle rows are swapped, and the damage it
// carries.
struct BookSheet {
    int rows = 0;
    bool swapped = false;  // two rows written out of order
    Damage damage = Damage::None;
};

std::string sheetPart(const BookSheet& sheet) {
    std::vector<std::string> rows;
    // The damaged row sits two thirds in: row 666 of 1000, row 13 of 20.
    const int damagedRow = sheet.damage == Damage::None ? 0 : sheet.rows * 2 / 3;
    for (int r = 1; r <= sheet.rows; ++r) {
        const std::string n = std::to_string(r);
        const bool damaged = r == damagedRow;
        std::string row = "<row r=\"" + n + "\">";
        // Reference damage writes 1A, which is no cell reference, in place of column A's
        // reference.
        row += "<c r=\"" + (damaged && sheet.damage == Damage::Reference ? "1A" : "A" + n) +
               "\"><v>" + std::to_string(r * 3) + "</v></c>";
        // The index r % 3 points into the three shared strings; damage uses 99, beyond them.
        row += "<c r=\"B" + n + "\" t=\"s\"><v>" +
               (damaged && sheet.damage == Damage::SharedString ? "99" : std::to_string(r % 3)) +
               "</v></c>";
        // Style 1 is yyyy-mm-dd, so column C holds dates from serial 45001 on.
        row += "<c r=\"C" + n + "\" s=\"1\"><v>" + std::to_string(45000 + r) + "</v></c>";
        row += "<c r=\"D" + n + "\" t=\"inlineStr\"><is><t>x_x0041_" + n + "</t></is></c>";
        // E holds a formula without a value in a date style; F a shared formula defined in F1 over
        // the whole column.
        row += "<c r=\"E" + n + "\" s=\"1\"><f>A" + n + "*2</f></c>";
        row += r == 1 ? "<c r=\"F1\"><f t=\"shared\" ref=\"F1:F" + std::to_string(sheet.rows) +
                            "\" si=\"0\">A1+C1</f></c>"
                      : "<c r=\"F" + n + "\"><f t=\"shared\" si=\"0\"/></c>";
        // Every 200th row from row 1 refers to sheet S1 and adds a VLOOKUP, which is not computed
        // and gives a note; the row after refers to S1 only.
        if (r % 200 == 1) {
            row += "<c r=\"G" + n + "\"><f>S1!A" + n + "+VLOOKUP(1,A1:B2,2)</f></c>";
        } else if (r % 200 == 2) {
            row += "<c r=\"G" + n + "\"><f>S1!A" + n + "+1</f></c>";
        }
        rows.push_back(row + "</row>");
    }
    if (sheet.swapped) {
        // Swaps the two middle rows: rows 501 and 502 of 1000.
        std::swap(rows[rows.size() / 2], rows[rows.size() / 2 + 1]);
    }
    std::string part =
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        "<sheetData>";
    for (const std::string& row : rows) {
        part += row;
    }
    part += "</sheetData></worksheet>";
    // Cut keeps the first half of the XML, so the part ends mid-element.
    if (sheet.damage == Damage::Cut) {
        part.resize(part.size() / 2);
    }
    return part;
}

// Writes sheets S1, S2, … with S2 hidden; NoPart points the relationship at a part name that is
// never written.
std::string book(const TempDir& dir, const std::string& name,
                 const std::vector<BookSheet>& sheets) {
    const std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
    std::string workbook = "<workbook " + ns +
                           R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/)"
                           R"(2006/relationships"><sheets>)";
    std::string rels =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    std::vector<std::pair<std::string, std::string>> parts;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        workbook += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"" +
                    (i == 1 ? " state=\"hidden\"" : "") + "/>";
        rels += "<Relationship Id=\"rId" + n +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "worksheet\" Target=\"worksheets/" +
                (sheets[i].damage == Damage::NoPart ? "missing" : "sheet") + n + ".xml\"/>";
        parts.push_back({"xl/worksheets/sheet" + n + ".xml", sheetPart(sheets[i])});
    }
    parts.push_back({"xl/workbook.xml", workbook + "</sheets></workbook>"});
    parts.push_back({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
    // Three shared strings: alpha, be_x0074_a, and one in two rich runs, gam and ma, which read as
    // gamma.
    parts.push_back({"xl/sharedStrings.xml", "<sst " + ns +
                                                 "><si><t>alpha</t></si><si><t>be_x0074_a</t>"
                                                 "</si><si><r><t>gam</t></r><r><t>ma</t></r>"
                                                 "</si></sst>"});
    // Style 0 is general, style 1 format 164, yyyy-mm-dd.
    parts.push_back({"xl/styles.xml", "<styleSheet " + ns +
                                          "><numFmts><numFmt numFmtId=\"164\" formatCode=\""
                                          "yyyy-mm-dd\"/></numFmts><cellXfs><xf numFmtId=\"0\"/>"
                                          "<xf numFmtId=\"164\"/></cellXfs></styleSheet>"});
    return writePackage(dir, name, parts);
}

// All ReadXlsx gathered of formulas without a value, as text: the syntax as a number, each sheet's
// first store, the shared definitions and every cell, so two readings compare whole.
std::string describe(const UncachedFormulas& formulas) {
    std::ostringstream out;
    out << "syntax " << int(formulas.syntax) << "\n";
    for (std::size_t i = 0; i < formulas.sheetNames.size(); ++i) {
        out << "sheet " << formulas.sheetNames[i] << " from store " << formulas.firstStore[i]
            << "\n";
    }
    for (const SharedFormula& f : formulas.shared) {
        out << "shared " << f.sheet << " " << f.shared << " " << f.row << "/" << f.column << " "
            << f.text << "\n";
    }
    for (const UncachedFormula& f : formulas.cells) {
        out << "cell " << f.sheet << " " << f.row << "/" << f.column << " " << f.text << " "
            << f.shared << " " << f.array << " " << f.format << "\n";
    }
    return out.str();
}

// Everything a reading of the workbook gives: its sheets and cells once the formulas are
// computed, what it gathered of formulas without a value, the notes, or why it refused.
struct Reading {
    std::string cells;
    std::string formulas;
    std::vector<std::string> notes;
    // The refusal's description; when set, the other fields stay empty.
    std::string refusal;
};

// 400 rows per grid, so a 1000-row sheet spreads over three stores, the last shown as S1 (3).
constexpr GridSize kSmallGrid{400, 16384};

// Reads the file's bytes into memory for ZipArchive, then runs ReadXlsx with the grid, tick and
// thread setting; a Refusal ends the reading with only its description.
Reading readBook(const std::string& path, const SheetThreads& threads,
                 const std::function<void()>& tick = {}) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ZipArchive zip(bytes, path);
    Reading reading;
    UncachedFormulas uncached;
    std::vector<OpenedSheet> sheets;
    try {
        sheets = ReadXlsx(zip, path, kSmallGrid, tick, &uncached, threads);
    } catch (const Refusal& refusal) {
        reading.refusal = refusal.description;
        return reading;
    }
    reading.formulas = describe(uncached);
    std::vector<std::shared_ptr<CellStore>> stores;
    for (const OpenedSheet& sheet : sheets) {
        // ComputeUncachedFormulas writes results into the stores, which OpenedSheet holds as
        // const.
        stores.push_back(std::const_pointer_cast<CellStore>(sheet.cells));
    }
    // Computed after every sheet is read, since formulas refer across sheets; the notes gathered
    // here are compared too.
    ComputeUncachedFormulas(uncached, stores, kSmallGrid.rows, reading.notes);
    for (const OpenedSheet& sheet : sheets) {
        reading.cells += "sheet " + sheet.name + (sheet.hidden ? " hidden" : "") + "\n" +
                         testing::Dump(*sheet.cells);
    }
    return reading;
}

// In turn: one thread.
constexpr SheetThreads kInTurn{0, 1};
// Every sheet but the small one counts as large.
const SheetThreads kSideBySide[] = {{10000, 2}, {10000, 3}, {10000, 8}};

// A side-by-side reading must match in all four respects.
void expectSameReading(const Reading& sideBySide, const Reading& inTurn) {
    EXPECT_EQ(sideBySide.refusal, inTurn.refusal);
    EXPECT_EQ(sideBySide.cells, inTurn.cells);
    EXPECT_EQ(sideBySide.formulas, inTurn.formulas);
    EXPECT_EQ(sideBySide.notes, inTurn.notes);
}

TEST(WorkbookSheetsSideBySide, ReadAsInTurn) {
    TempDir dir;
    // A small sheet between large ones; one large sheet with two rows swapped.
    const std::string path = book(dir, "book.xlsx", {{1000}, {20}, {1000, true}, {800}, {900}});
    const auto caller = std::this_thread::get_id();
    bool tickedElsewhere = false;
    // A tick from any worker thread sets the flag; all must come on the caller's.
    const std::function<void()> tick = [&] {
        tickedElsewhere |= std::this_thread::get_id() != caller;
    };
    const Reading inTurn = readBook(path, kInTurn);
    ASSERT_EQ(inTurn.refusal, "");
    // What is compared holds what matters: sheets past the grid, every sheet's formulas,
    // notes, and the swapped rows in order.
    EXPECT_NE(inTurn.cells.find("sheet S1 (3)\n"), std::string::npos);
    EXPECT_NE(inTurn.cells.find("sheet S2 hidden\n"), std::string::npos);
    // Stores: S1 takes 0 to 2, S2 3, S3 4 to 6, S4 7 and 8, so S5 starts at 9.
    EXPECT_NE(inTurn.formulas.find("sheet S5 from store 9\n"), std::string::npos);
    // Sheet 4 counted from 0 is S5; row 899, column 4 counted from 0 is E900, holding A900*2.
    EXPECT_NE(inTurn.formulas.find("cell 4 899/4 A900*2"), std::string::npos);
    // Row 302: A is 302 * 3 = 906, and B is shared string 302 % 3 = 2, the rich-text gamma.
    EXPECT_NE(inTurn.cells.find("302/1:n:906\n302/2:s:gamma\n"), std::string::npos);
    EXPECT_FALSE(inTurn.notes.empty());
    for (const SheetThreads& threads : kSideBySide) {
        SCOPED_TRACE(threads.threads);
        expectSameReading(readBook(path, threads, tick), inTurn);
    }
    EXPECT_FALSE(tickedElsewhere);
}

TEST(WorkbookSheetsSideBySide, TheFirstDamagedSheetIsRefusedAsInTurn) {
    TempDir dir;
    using enum Damage;
    // Each case damages one or two sheets, among them a small, hidden, swapped or last sheet; side
    // by side, the refusal must be the description a reading in turn gives.
    const std::vector<BookSheet> cases[] = {
        {{1000}, {20}, {1000, false, Reference}, {800}, {900}},
        {{1000}, {20}, {1000, true, SharedString}, {800}, {900, false, Reference}},
        {{1000}, {20, false, Reference}, {1000}, {800, false, Cut}, {900}},
        {{1000}, {20}, {1000}, {800}, {900, false, Cut}},
        {{1000}, {20}, {1000}, {800, false, NoPart}, {900, false, SharedString}},
        {{1000, false, SharedString}, {20}, {1000, false, Cut}, {800}, {900}},
    };
    int n = 0;
    for (const auto& sheets : cases) {
        const std::string path = book(dir, std::to_string(++n) + ".xlsx", sheets);
        SCOPED_TRACE(path);
        const Reading inTurn = readBook(path, kInTurn);
        EXPECT_NE(inTurn.refusal, "");
        for (const SheetThreads& threads : kSideBySide) {
            SCOPED_TRACE(threads.threads);
            expectSameReading(readBook(path, threads), inTurn);
        }
    }
}

// The caller's tick may raise (a window giving up on the file): reading stops there, and
// what the tick raised comes out once every thread has stopped.
TEST(WorkbookSheetsSideBySide, WhatTheTickRaisesStopsTheReading) {
    TempDir dir;
    // Four sheets of 10,000 rows, so every setting in kSideBySide reads them side by side.
    const std::string path = book(dir, "book.xlsx", {{10000}, {10000}, {10000}, {10000}});
    struct GiveUp {};
    // Throws at the first tick; GiveUp passes out of readBook, which catches only Refusal.
    const std::function<void()> tick = [] { throw GiveUp{}; };
    for (const SheetThreads& threads : kSideBySide) {
        EXPECT_THROW(readBook(path, threads, tick), GiveUp);
    }
}

}  // namespace
}  // namespace melvantra::sheethost
