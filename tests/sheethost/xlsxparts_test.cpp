/*
 * Tests the XLSX writer by building workbooks through the engine's calls and saving each one
 * twice, once with SaveXlsx and once with the bench libxlsxwriter writer. The two archives must
 * hold the same part names with byte-identical contents. Workbooks are built by opening CSV text
 * in a second instance, copying its used range, pasting it at a cell, then naming, selecting and
 * hiding sheets. Parts are listed and extracted by running unzip, and the last test also runs
 * soffice and python3. Other tests check the number and text formatters directly, and check that a
 * saved file reads back with the same bits through OpenSourceFile.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <limits>

#include "bench/support/referencewriter.h"
#include "readers/source.h"
#include "sheethost/combine.h"
#include "sheethost/engine.h"
#include "sheethost/workbooksave.h"
#include "support/processes.h"
#include "support/tempdir.h"
#include "writers/xlsxsave.h"

namespace melvantra::sheethost {
namespace {

using testing::Capture;
using testing::TempDir;

// Passed as the creation time to both writers, so any stamp they write agrees and the parts can be
// compared byte for byte.
constexpr std::time_t kCreated = 1767225600;  // 2026-01-01

// The workbook a test builds: sheets of CSV text, each pasted at a spot of its own sheet.
struct SheetSpec {
    // Set on the sheet after its paste.
    std::string name;
    std::string csv;
    // Cell where the pasted block's top-left lands, in the numbering Cells takes; the defaults put
    // it at the first cell.
    long row = 1;
    long column = 1;
    // Applied only after the active sheet has been selected.
    bool hidden = false;
};

// The first spec reuses the new workbook's active sheet, and each later one is added with
// SheetsAdd on sheet i of the 1-based Sheets numbering, the one made just before it. An empty csv
// skips the paste and leaves that sheet blank. `active` is 1-based: 1 selects the first sheet.
std::shared_ptr<Book> build(Engine& engine, const TempDir& dir, const std::vector<SheetSpec>& specs,
                            int active) {
    auto app = engine.CreateInstance();
    auto book = std::dynamic_pointer_cast<Book>(app->WorkbooksAdd());
    // The CSV files are opened in an instance separate from the one that owns the workbook being
    // built.
    auto source = engine.CreateInstance();
    for (std::size_t i = 0; i < specs.size(); ++i) {
        auto sheet = i == 0 ? book->ActiveSheet() : book->SheetsAdd(book->Sheets(int(i)));
        if (!specs[i].csv.empty()) {
            // Each sheet gets its own file, in0.csv, in1.csv and so on, so no earlier file is
            // overwritten.
            source->WorkbooksOpen(dir.write("in" + std::to_string(i) + ".csv", specs[i].csv))
                ->ActiveSheet()
                ->UsedRange()
                ->Copy();
            sheet->Cells(specs[i].row, specs[i].column)->Select();
            sheet->Paste();
        }
        sheet->SetName(specs[i].name);
    }
    book->Sheets(active)->Select();
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (specs[i].hidden) {
            book->Sheets(int(i) + 1)->SetVisible(false);
        }
    }
    return book;
}

// unzip -Z1 prints one entry name per line. Text after the last newline is dropped, and the sort
// makes the comparison ignore the order of entries in the archive.
std::vector<std::string> partNames(const std::string& zip) {
    const std::string listing = Capture({"/usr/bin/unzip", "-Z1", zip});
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t nl; (nl = listing.find('\n', start)) != std::string::npos; start = nl + 1) {
        names.push_back(listing.substr(start, nl - start));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// unzip -p writes the entry's bytes to standard output with no extra text.
std::string part(const std::string& zip, const std::string& name) {
    return Capture({"/usr/bin/unzip", "-p", zip, name});
}

// Ours is checked with unzip -tq, then both archives must list the same names. ASSERT_EQ stops the
// test before any contents are compared if the names differ.
void expectSameParts(const std::shared_ptr<Book>& book, const TempDir& dir) {
    const std::string ours = dir / "ours.xlsx";
    const std::string reference = dir / "reference.xlsx";
    SaveXlsx(*book, ours, {}, kCreated);
    lxw_workbook_options options{};
    // In constant-memory mode libxlsxwriter writes rows as it goes and stores text inline instead
    // of in a shared string table, so ours has to produce that same layout.
    options.constant_memory = LXW_TRUE;
    ASSERT_EQ(bench::WriteWithLibxlsxwriter(*book, reference, &options, kCreated), LXW_NO_ERROR);
    int status = 0;
    const std::string test = Capture({"/usr/bin/unzip", "-tq", ours}, &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << test;
    const auto names = partNames(ours);
    ASSERT_EQ(names, partNames(reference));
    for (const std::string& name : names) {
        const std::string a = part(ours, name);
        const std::string b = part(reference, name);
        // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch prints only the first 2000 bytes of
        // each part instead of parts that may run to megabytes.
        EXPECT_TRUE(a == b) << name << " differs:\n"
                            << a.substr(0, 2000) << "\n---\n"
                            << b.substr(0, 2000);
    }
}

TEST(XlsxParts, EqualLibxlsxwritersForTheSameCells) {
    // A single cell of 32767 bytes.
    std::string longText(32767, 'L');
    std::string many;
    // Each record holds a quoted field with a newline inside, so it spans two lines. For example,
    // i = 5 gives 5,x5,"line then 5" on the next line.
    for (int i = 0; i < 3000; ++i) {
        many +=
            std::to_string(i) + ",x" + std::to_string(i) + ",\"line\n" + std::to_string(i) + "\"\n";
    }
    const struct Case {
        const char* name;
        std::vector<SheetSpec> sheets;
        // 1-based index of the sheet to select, as build takes it.
        int active;
    } cases[] = {
        {"one cell", {{"Sheet1", "42\n"}}, 1},
        {"an empty workbook", {{"Sheet1", ""}}, 1},
        {"several sheets, the second active and one hidden",
         {{"First", "a,b\n1,2\n"}, {"Second", "x\n", 3, 2}, {"Hidden", "h\n", 1, 1, true}},
         2},
        {"unicode, long and multi-line text",
         {{"Text", "Zoë ünïcödé 日本 😀,\"two\nlines\",\"tab\there\"\n" + longText +
                       ", lead,trail ,  \n\"a\rb\",\"<&>\",\"q\"\"uote\"\n"}},
         1},
        {"numbers at the 15-digit edge",
         {{"Numbers", "123456789012345,-0.000125,1e300,0.1,999999999999999,1E-300,100,-7.5\n"}},
         1},
        {"empty rows and columns in the middle", {{"Gaps", "a,,,b\n\n\n,c\n,,,,,,d\n", 5, 3}}, 1},
        {"a block empty at its edges", {{"Edges", ",,,\n,,x,\n,y,,\n,,,\n", 2, 2}}, 1},
        {"names needing escapes", {{"A & B <x> \"q\" 'y' z", "1\n"}, {"Ça", "2\n"}}, 1},
        {"thousands of rows", {{"Rows", many}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Engine engine;
        // A fresh TempDir and Engine per case, so no files or instances carry over between cases.
        expectSameParts(build(engine, dir, c.sheets, c.active), dir);
    }
}

// A sheet of several chunks' XML, written in blocks of rows on the workers: pasted blocks
// that overlap in rows and start within a chunk, a gap, then rows of long text, so that the
// cuts between blocks of rows fall everywhere.
TEST(XlsxParts, ASheetOfManyChunksFromBlocksSideBySide) {
    std::string left, right, wide;
    // left fills columns 1 to 3 of rows 1 to 20000, with text that needs escaping. right is two
    // columns, where to_string of the bool gives "1" or "0".
    for (int i = 0; i < 20000; ++i) {
        left += std::to_string(i) + ",a" + std::to_string(i % 97) + " & <b>," + std::to_string(i) +
                ".25\n";
        right += "r" + std::to_string(i) + "," + std::to_string(i % 3 == 0) + "\n";
    }
    // 60 rows, each with four text cells of 30000 + i bytes, which is most of the sheet's size.
    for (int i = 0; i < 60; ++i) {
        const std::string text(30000 + i, static_cast<char>('a' + i % 26));
        wide += text + "," + text + "," + text + "," + text + "," + std::to_string(i) + "\n";
    }
    TempDir dir;
    Engine engine;
    auto app = engine.CreateInstance();
    auto book = std::dynamic_pointer_cast<Book>(app->WorkbooksAdd());
    auto source = engine.CreateInstance();
    auto sheet = book->ActiveSheet();
    const struct {
        // Refers to the strings declared above, which outlive the array.
        const std::string& csv;
        long row, column;
    } pastes[] = {{left, 1, 1}, {right, 5003, 5}, {wide, 40000, 2}};
    int file = 0;
    for (const auto& p : pastes) {
        source->WorkbooksOpen(dir.write("in" + std::to_string(file++) + ".csv", p.csv))
            ->ActiveSheet()
            ->UsedRange()
            ->Copy();
        sheet->Cells(p.row, p.column)->Select();
        sheet->Paste();
    }
    expectSameParts(book, dir);
    // 8u << 20 is 8 MiB. This proves the sheet part really spans many chunks.
    EXPECT_GT(part(dir / "ours.xlsx", "xl/worksheets/sheet1.xml").size(), 8u << 20);
}

// Sheets of blocks pasted one below the other, as an import stacks them, then combined.
std::shared_ptr<Book> stacked(
    Engine& engine, const TempDir& dir,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& sheets) {
    // Blocks on one sheet always start in column 1.
    auto app = engine.CreateInstance();
    auto book = std::dynamic_pointer_cast<Book>(app->WorkbooksAdd());
    auto source = engine.CreateInstance();
    int file = 0;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        auto sheet = i == 0 ? book->ActiveSheet() : book->SheetsAdd(book->Sheets(int(i)));
        long row = 1;
        for (const std::string& csv : sheets[i].second) {
            auto used =
                source->WorkbooksOpen(dir.write("in" + std::to_string(file++) + ".csv", csv))
                    ->ActiveSheet()
                    ->UsedRange();
            used->Copy();
            sheet->Cells(row, 1)->Select();
            sheet->Paste();
            // The next block starts right below this one. For example, a has 3 rows, so b is
            // pasted at row 4, and its header row becomes an ordinary data row unless combining
            // removes it.
            row += used->RowsCount();
        }
        sheet->SetName(sheets[i].first);
    }
    // The first sheet is active, so sheet1.xml in each case is the sheet the checks below inspect.
    book->Sheets(1)->Select();
    return book;
}

// A sheet that starts with one header row: frozen, filtered over the written block, and the
// hidden name of the filter's range, as libxlsxwriter writes them.
TEST(XlsxParts, AFrozenFilteredHeaderRowAsLibxlsxwriterWritesIt) {
    // a and b share the header id,name,when. b's second column holds a longer text.
    const std::string a = "id,name,when\n1,x,2024\n2,y,2025\n";
    const std::string b = "id,name,when\n3,a rather longer name than most,2026\n";
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::vector<std::string>>> sheets;
        // Applied to the stacked book before saving. nullptr leaves the blocks as pasted.
        void (*combine)(Book&);
        // Whether the first sheet should come out both frozen and with an autofilter starting at
        // A1.
        bool frozen;
    } cases[] = {
        {"one header row", {{"Data", {a, b}}}, OneHeaderRow, true},
        {"several sheets, names that need quotes",
         {{"b", {a, b}}, {"A & B", {b, a}}, {"Ça", {a}}},
         OneHeaderRow,
         true},
        {"columns matched by name", {{"Data", {a, "when,id\n2027,9\n"}}}, MatchColumnsByName, true},
        {"a first row of numbers is no header",
         {{"Data", {"1,2\n3,4\n", "1,2\n5,6\n"}}},
         OneHeaderRow,
         false},
        {"stacked, not combined", {{"Data", {a, b}}}, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Engine engine;
        const auto book = stacked(engine, dir, c.sheets);
        if (c.combine != nullptr) {
            c.combine(*book);
        }
        expectSameParts(book, dir);
        const std::string sheet = part(dir / "ours.xlsx", "xl/worksheets/sheet1.xml");
        // The pane state and the autofilter are expected together or not at all.
        EXPECT_EQ(sheet.find("state=\"frozen\"") != std::string::npos, c.frozen);
        EXPECT_EQ(sheet.find("<autoFilter ref=\"A1:") != std::string::npos, c.frozen);
        // Every case, frozen or not, must give the first column a width.
        EXPECT_NE(sheet.find("<cols><col min=\"1\" max=\"1\" width="), std::string::npos);
    }
}

TEST(XlsxParts, AFullSheetOfAMillionRows) {
    TempDir dir;
    std::string csv;
    // Reserved up front, so building the roughly 8 MB of CSV text does not reallocate repeatedly.
    csv.reserve(20 << 20);
    // Rows 1 through 1048576 (2^20). Every third row has a second column holding t.
    for (int r = 1; r <= 1048576; ++r) {
        csv += std::to_string(r);
        csv += r % 3 == 0 ? ",t\n" : "\n";
    }
    Engine engine;
    expectSameParts(build(engine, dir, {{"Full", csv}}, 1), dir);
}

// Every number is written as the shortest text that reads back as the same double, so a
// saved workbook read again holds the same bits.
TEST(XlsxParts, NumbersAndTextAsXmlCarriesThem) {
    // The exponent form uses a capital E, a sign and at least two digits. 1e15 is written in
    // digits and 1e16 in exponent form, yet 123456789012345678.0 stays in digits, so the form is
    // not chosen by magnitude alone.
    const std::pair<double, const char*> numbers[] = {
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {1e-7, "1E-07"},
        {1e20, "1E+20"},
        {1e15, "1000000000000000"},
        {-0.0, "-0"},
        {1e16, "1E+16"},
        {123456.789, "123456.789"},
        {2.5e-5, "2.5E-05"},
        {0.1 + 0.2, "0.30000000000000004"},
        {DBL_MAX, "1.7976931348623157E+308"},
        {-DBL_MAX, "-1.7976931348623157E+308"},
        {DBL_MIN, "2.2250738585072014E-308"},
        {std::numeric_limits<double>::denorm_min(), "5E-324"},
        {123456789012345678.0, "123456789012345680"},
        {42, "42"},
    };
    auto store = std::make_shared<CellStore>();
    for (const auto& [value, text] : numbers) {
        SCOPED_TRACE(text);
        EXPECT_EQ(XlsxNumber(value), text);
        double back = 0;
        const std::string written = XlsxNumber(value);
        std::from_chars(written.data(), written.data() + written.size(), back);
        // The bits are compared rather than the doubles, so -0 cannot pass as 0.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value));
        // One number per row. endRow closes each row, and finish must come before the store is
        // placed and read.
        store->addNumber(value);
        store->endRow();
    }
    // Saved and read again by the engine's reader: the same bits, cell by cell.
    store->finish();
    SheetCells cells;
    // Puts the store's single column at the top-left of the sheet.
    cells.place({0, 0, store->rows(), 1}, {{store, 0, 0, {0, 0, store->rows(), 1}}});
    TempDir dir;
    // A one-sheet book described in place, with no engine involved.
    SaveXlsx({{{"Numbers", false, &cells}}, 0}, dir / "numbers.xlsx", {}, kCreated);
    const OpenedSource read = OpenSourceFile(dir / "numbers.xlsx", {});
    ASSERT_EQ(read.sheets.size(), 1u);
    // Rows here are 0-based, one per entry of numbers.
    for (long row = 0; row < static_cast<long>(std::size(numbers)); ++row) {
        SCOPED_TRACE(numbers[row].second);
        ASSERT_EQ(read.sheets[0].cells->type(row, 0), CellType::Number);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(read.sheets[0].cells->number(row, 0)),
                  std::bit_cast<std::uint64_t>(numbers[row].first));
    }
    // In element text, control bytes become _xHHHH_ escapes and &, < and > become entities, while
    // the double quote, tab and 0x7f byte are kept as they are.
    const std::pair<std::string, std::string> texts[] = {
        {"a\x01\x1f\x7f&<>\"\tb", "<t>a_x0001__x001F_\x7f&amp;&lt;&gt;\"\tb</t>"},
        {"end\n", "<t xml:space=\"preserve\">end\n</t>"},  // white space at either end is kept
        {"a\rb", "<t>a_x000D_b</t>"},
        // Text that reads as an escape keeps its meaning; a lone underscore stays as it is.
        {"_x0041_ _x000d_ _x12_ a_b", "<t>_x005F_x0041_ _x005F_x000d_ _x12_ a_b</t>"},
        {"_x0041\x1c", "<t>_x005F_x0041_x001C_</t>"},  // the escape that follows makes one
        // U+FFFE and U+FFFF cannot stand in XML; U+FFFD and U+10000 can.
        {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD\xF0\x90\x80\x80",
         "<t>_xFFFE__xFFFF_\xEF\xBF\xBD\xF0\x90\x80\x80</t>"},
        // Bytes that are not UTF-8 (a lone surrogate among them) are read as Windows-1252.
        {"caf\xE9 \xED\xA0\x80 \x80 \xC3\xA9",
         "<t>caf\xC3\xA9 \xC3\xAD\xC2\xA0\xE2\x82\xAC \xE2\x82\xAC \xC3\x83\xC2\xA9</t>"},
    };
    for (const auto& [text, xml] : texts) {
        std::string out;
        AppendXlsxText(out, text);
        EXPECT_EQ(out, xml);
    }
    std::string name;
    // With the flag set, the quote becomes &quot; and even a tab is escaped, as _x0009_.
    AppendXmlText(name, "a\"_x0041_\t\xEF\xBF\xBF", true);
    EXPECT_EQ(name, "a&quot;_x005F_x0041__x0009__xFFFF_");
}

}  // namespace
}  // namespace melvantra::sheethost

namespace melvantra::sheethost {
namespace {

// LibreOffice opens what we write and reads the same values as our own CSV of the sheet.
TEST(XlsxParts, LibreOfficeReadsTheSameValues) {
    TempDir dir;
    Engine engine;
    const auto book =
        build(engine, dir,
              {{"Data",
                "name,n\nZoë 日本,123456789012345\n\"two\nlines\",-0.000125\n,\ngap,,1e300\n"
                "007,=1+1\n"
                // Escapes: LibreOffice applies the rule, so it reads back exactly these.
                "_x000D_,_x0041_x,a\xEF\xBF\xBE\xEF\xBF\xBF"
                "b\n"}},
              1);
    // Saved without a fixed creation time, since only values are compared here.
    SaveXlsx(*book, dir / "ours.xlsx");
    // Our own CSV of the same sheet is the expected side of the comparison.
    SaveCsv(*book->active(), dir / "ours.csv");
    int status = 0;
    // A user profile inside the temp directory keeps LibreOffice from using the one in the home
    // directory. The third argument to Capture is passed as true only for this call.
    const std::string log =
        Capture({"/usr/bin/soffice", "-env:UserInstallation=file://" + dir.path() + "/profile",
                 "--headless", "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76",
                 "--outdir", dir / "lo", dir / "ours.xlsx"},
                &status, true);
    ASSERT_EQ(WEXITSTATUS(status), 0) << log;
    // Every field that parses as a float is compared as a number, so different spellings of one
    // value match. Empty fields at the end of each row are dropped before comparing.
    const std::string compare =
        Capture({"/usr/bin/python3", "-c",
                 "import csv,sys\n"
                 "def rows(p):\n"
                 "  out=[]\n"
                 "  for r in csv.reader(open(p,encoding='utf-8',newline='')):\n"
                 "    vals=[]\n"
                 "    for v in r:\n"
                 "      try: vals.append(float(v))\n"
                 "      except ValueError: vals.append(v)\n"
                 "    while vals and vals[-1]=='': vals.pop()\n"
                 "    out.append(vals)\n"
                 "  return out\n"
                 "a,b=rows(sys.argv[1]),rows(sys.argv[2])\n"
                 "print('same' if a==b else repr(a)+'\\n'+repr(b))\n",
                 dir / "ours.csv", dir / "lo/ours.csv"});
    EXPECT_EQ(compare, "same\n");
}

}  // namespace
}  // namespace melvantra::sheethost
