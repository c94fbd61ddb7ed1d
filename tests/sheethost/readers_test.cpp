#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <map>

#include "cells/numberformat.h"
#include "platform/failure.h"
#include "readers/sourcefile.h"
#include "sheethost/engine.h"
#include "sheethost/workbooksave.h"
#include "support/dump.h"
#include "support/processes.h"
#include "support/tempdir.h"

namespace melvantra::sheethost {
namespace {

using testing::Capture;
using testing::TempDir;

// Every sheet of a file as the host opens it: "sheet NAME [hidden]" and its cells.
std::string openAndDump(const std::string& path) {
    Engine engine;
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
        Capture({"/usr/bin/python3", MELVANTRA_TESTS "/support/make_workbooks.py", dir.path()});
        for (const char* format : {"ods", "xls"}) {
            convert(dir / "book.xlsx", format);
        }
        convert(dir / "lo/book.ods", "xlsx");
        convert(dir / "legacy.xlsx", "xls");
    }
    void convert(const std::string& file, const char* format) {
        int status = 0;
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
    static void SetUpTestSuite() { s_workbooks = new Workbooks; }
    static void TearDownTestSuite() {
        delete s_workbooks;
        s_workbooks = nullptr;
    }
    static Workbooks* s_workbooks;
};
Workbooks* Readers::s_workbooks = nullptr;

const std::string kData =
    "1/1:s:ID\n1/2:s:Name\n1/3:s:When\n1/4:s:At\n1/5:s:Done\n1/6:s:Amount\n1/7:s:Share\n"
    "2/1:s:00123\n2/2:s:Zoë\n2/3:n:45356:yyyy-mm-dd\n2/4:n:0.572917:hh:mm:ss\n2/5:b:1\n"
    "2/6:n:1e+300\n2/7:n:0.25:0%\n"
    "3/1:s:12345678901234567890\n3/2:s:日本\n3/3:n:36526:yyyy-mm-dd hh:mm:ss\n"
    "3/4:n:0.000347222:hh:mm:ss\n3/5:b:0\n3/6:n:-7.5\n3/7:n:1:0.00%\n"
    "4/1:s:plain\n4/2:s:merged\n";

TEST_F(Readers, WorkbooksFromEveryMakerOpenCellForCell) {
    Workbooks& w = *s_workbooks;
    // openpyxl caches no formula values: the formula's text stands in.
    EXPECT_EQ(openAndDump(w.dir / "book.xlsx"),
              "sheet Data\n" + kData +
                  "sheet Second\n1/1:s:x\n1/2:s:y\n2/1:n:1\n2/2:n:2\n3/1:s:sum\n"
                  "3/2:s:=SUM(A2:B2)\nsheet Hidden hidden\n1/1:s:secret\n1/2:n:42\n");
    const std::string computed =
        "sheet Second\n1/1:s:x\n1/2:s:y\n2/1:n:1\n2/2:n:2\n3/1:s:sum\n"
        "3/2:n:3\nsheet Hidden hidden\n1/1:s:secret\n1/2:n:42\n";
    for (const std::string& file :
         {w.dir / "lo/book.ods", w.dir / "lo/book.xlsx", w.dir / "lo/book.xls"}) {
        SCOPED_TRACE(file);
        std::string dump = openAndDump(file);
        EXPECT_EQ(dump, "sheet Data\n" + kData + computed);
    }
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
    for (int i = 0; i < 3000; ++i) {
        char number[8];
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
    SaveXlsx(*book, w.dir / "again.xlsx");
    std::string dump = openAndDump(w.dir / "again.xlsx");
    EXPECT_EQ(dump, "sheet Data\n" + kData +
                        "sheet Second\n1/1:s:x\n1/2:s:y\n2/1:n:1\n2/2:n:2\n3/1:s:sum\n3/2:n:3\n"
                        "sheet Hidden hidden\n1/1:s:secret\n1/2:n:42\n");
    // The .csv of the first sheet shows values as shown, dates the ISO way.
    SaveCsv(*book->sheets().front(), w.dir / "data.csv");
    std::ifstream in(w.dir / "data.csv");
    std::string csv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(csv,
              "ID,Name,When,At,Done,Amount,Share\r\n"
              "00123,Zoë,2024-03-05,13:45:00,TRUE,1E+300,25%\r\n"
              "12345678901234567890,日本,1999-12-31 23:59:59,00:00:30,FALSE,-7.5,100.00%\r\n"
              "plain,merged\r\n");
}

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
    for (const auto& [value, text] : general) {
        EXPECT_EQ(GeneralText(value), text) << text;
        EXPECT_EQ(FormatValue(value, "General"), text);
    }
    EXPECT_EQ(GeneralText(0.07, 2), "7");  // 0.07 * 100 is 7.000000000000001
    EXPECT_EQ(GeneralText(0.000123, 2), "0.0123");
    EXPECT_EQ(IsoDateTime(0.5, "h:mm"), "12:00:00");
    double serial = 0;
    bool date = false, time = false;
    ASSERT_TRUE(SerialFromIso("2024-03-05T13:45:00", serial, date, time));
    EXPECT_NEAR(serial, 45356.572916, 1e-6);
    ASSERT_TRUE(SerialFromIso("PT13H45M00S", serial, date, time));
    EXPECT_NEAR(serial, 0.572916, 1e-6);
    EXPECT_FALSE(SerialFromIso("5 March", serial, date, time));
}

}  // namespace
}  // namespace melvantra::sheethost
