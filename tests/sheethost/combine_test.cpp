/*
 * Tests the commands that reshape an imported workbook: dropping repeated header rows, lining
 * columns up by header name, adding a source column or a Files sheet, undoing through snapshots,
 * and deciding which sheets form one table that a single .csv holds. Imported runs a real
 * ImportFiles inside its constructor, through an Engine whose show callback stores the shown
 * instance. Tests then work on book(), the last book shown, and compare dumps. A dump has one
 * "row/column:kind:value" line for each filled cell, counted from 1, so empty cells leave no line.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "filelist/filelist.h"
#include "import/importrun.h"
#include "platform/failure.h"
#include "sheethost/combine.h"
#include "sheethost/workbooksave.h"
#include "support/dump.h"
#include "support/fakes.h"
#include "support/tempdir.h"

namespace melvantra::sheethost {
namespace {

using testing::Dump;

// A real import of the given files, top to bottom on one sheet.
struct Imported {
    // The imported files stay on disk as long as the run does, so paths written by SourceAs::Path
    // can be built from dir.
    testing::TempDir dir;
    // Set only by the engine's show callback; shown is declared before engine, so it already
    // exists when that callback can run.
    std::shared_ptr<Instance> shown;
    Engine engine;
    testing::FakeDialogs dialogs;
    testing::CountingEventLoop events;
    testing::FakeWindow window;
    FileList list;

    Imported(const std::vector<std::pair<std::string, std::string>>& files, GridSize grid = {},
             bool oneSheet = true, bool topToBottom = true)
        : engine([&] {
              EngineOptions options;
              options.grid = grid;
              options.show = [this](const auto& instance) { shown = instance; };
              return options;
          }()) {
        // Files are written and listed in the order given, and that is the order the import stacks
        // them in.
        for (const auto& [name, content] : files) {
            AddFileToList(list, dir.write(name, content));
        }
        // The lambdas read list and the two flags when the import asks, and supply the count, each
        // item's text, the layout answers and all items.
        ImportContext context{
            engine,
            dialogs,
            events,
            window,
            window,
            {[this] { return list.count(); }, [this](int i) { return list.text(i); },
             [oneSheet] { return oneSheet; }, [topToBottom] { return topToBottom; },
             [this] { return list.items(); }}};
        // The import finishes before the constructor returns, so every test starts with a shown
        // book.
        ImportFiles(context);
    }
    Book& book() const { return *shown->lastBook(); }
    // Each sheet's cells follow a "sheet NAME" line, so changes to sheet names and sheet counts
    // show up as well.
    std::string dump() const {
        std::string out;
        for (const auto& sheet : book().sheets()) {
            out += "sheet " + sheet->name() + "\n" + Dump(sheet->cells());
        }
        return out;
    }
};

const std::pair<std::string, std::string> kA{"a.csv", "id,name\n1,x\n2,y\n"};
const std::pair<std::string, std::string> kB{"b.csv", "id,name\n3,z\n"};
// kReordered swaps the columns, kPartial has only name, kWider puts colour between id and name,
// and kNoHeader starts with numbers, so it has no header row.
const std::pair<std::string, std::string> kReordered{"c.csv", "name,id\nw,4\n"};
const std::pair<std::string, std::string> kPartial{"d.csv", "name\nv\n"};
const std::pair<std::string, std::string> kWider{"e.csv", "id,colour,name\n5,red,u\n"};
const std::pair<std::string, std::string> kNoHeader{"f.csv", "6,t\n"};

TEST(Combine, OneHeaderRowDropsRepeatedHeadersOnly) {
    Imported run({kA, kB, kReordered});
    ASSERT_TRUE(CanOneHeaderRow(run.book()));
    // b's header, equal to the first one, goes: row 4 holds 3,z. c's reordered header name,id
    // stays at row 5, so only headers equal to the first one are dropped.
    OneHeaderRow(run.book());
    EXPECT_EQ(run.dump(),
              "sheet Sheet1\n1/1:s:id\n1/2:s:name\n2/1:n:1\n2/2:s:x\n3/1:n:2\n3/2:s:y\n"
              "4/1:n:3\n4/2:s:z\n5/1:s:name\n5/2:s:id\n6/1:s:w\n6/2:n:4\n");
    // The command can run once: after it, nothing is left to drop.
    EXPECT_FALSE(CanOneHeaderRow(run.book()));  // once
    // Changing the book marks it as unsaved.
    EXPECT_FALSE(run.book().saved());
}

TEST(Combine, ColumnsByNameLineUpReorderedPartialAndWiderHeaders) {
    Imported run({kA, kReordered, kPartial, kWider});
    MatchColumnsByName(run.book());
    // Columns follow the first header (id, name), and colour is appended as column 3. d's v lands
    // in name's column with no id cell (5/2 only), and e's red moves to column 3.
    EXPECT_EQ(run.dump(),
              "sheet Sheet1\n1/1:s:id\n1/2:s:name\n1/3:s:colour\n"
              "2/1:n:1\n2/2:s:x\n3/1:n:2\n3/2:s:y\n4/1:n:4\n4/2:s:w\n5/2:s:v\n"
              "6/1:n:5\n6/2:s:u\n6/3:s:red\n");

    Imported refused({kA, kNoHeader});
    try {
        MatchColumnsByName(refused.book());
        FAIL() << "a block without a header was lined up";
    } catch (const Failure& failure) {
        // The failure names the file whose block has no header.
        EXPECT_NE(failure.description.find("f.csv\" does not start with a header row"),
                  std::string::npos);
    }
}

TEST(Combine, SourceColumnWithAndWithoutOneHeader) {
    Imported alone({kA, kNoHeader});
    // Row 1 is a's header with Source put in front of it. f.csv has no header, so its only row,
    // 6,t, is data, labelled with its file name.
    AddSourceColumn(alone.book(), SourceAs::Name);
    EXPECT_EQ(alone.dump(),
              "sheet Sheet1\n1/1:s:Source\n1/2:s:id\n1/3:s:name\n2/1:s:a.csv\n2/2:n:1\n2/3:s:x\n"
              "3/1:s:a.csv\n3/2:n:2\n3/3:s:y\n4/1:s:f.csv\n4/2:n:6\n4/3:s:t\n");

    Imported byName({kA, kPartial});
    MatchColumnsByName(byName.book());
    // SourceAs::Path writes each file's full path in place of its name.
    AddSourceColumn(byName.book(), SourceAs::Path);
    const std::string d = byName.dir / "d.csv";
    EXPECT_EQ(byName.dump(),
              "sheet Sheet1\n1/1:s:Source\n1/2:s:id\n1/3:s:name\n2/1:s:" + (byName.dir / "a.csv") +
                  "\n2/2:n:1\n2/3:s:x\n3/1:s:" + (byName.dir / "a.csv") +
                  "\n3/2:n:2\n3/3:s:y\n4/1:s:" + d + "\n4/3:s:v\n");
    // A book that already has a source column cannot take another one.
    EXPECT_FALSE(CanAddSourceColumn(byName.book()));
}

// A 10-row grid spills onto further sheets: each starts with the header once.
TEST(Combine, ContinuationSheetsStartWithTheHeaderToo) {
    const std::string rows = "id,name\n1,a\n2,b\n3,c\n";
    // Four files of four rows each make 16 rows, more than a 10-row grid holds, so the import goes
    // on to a second sheet.
    Imported run({{"p.csv", rows}, {"q.csv", rows}, {"r.csv", rows}, {"s.csv", rows}},
                 GridSize{10, 10});
    ASSERT_GE(run.book().sheets().size(), 2u);
    Imported byName(
        {{"p.csv", rows}, {"q.csv", "name,id\nd,4\n"}, {"r.csv", rows}, {"s.csv", rows}},
        GridSize{10, 10});
    OneHeaderRow(run.book());
    MatchColumnsByName(byName.book());
    for (Book* book : {&run.book(), &byName.book()}) {
        for (const auto& sheet : book->sheets()) {
            const std::string dump = Dump(sheet->cells());
            if (!dump.empty()) {
                // rfind with position 0 succeeds only when the dump starts with that header.
                EXPECT_EQ(dump.rfind("1/1:s:id\n1/2:s:name\n", 0), 0u) << sheet->name() << dump;
                // "1/1:s:id\n" takes up 9 characters, so a search from offset 10 finds only a
                // second id header cell.
                EXPECT_EQ(dump.find("s:id\n", 10), std::string::npos) << sheet->name() << dump;
            }
        }
    }
}

TEST(Combine, FilesSheetListsEveryFileAndUndoTakesCommandsBack) {
    // The second file is refused, and kB after it is still imported.
    Imported run({kA, {"broken.csv", std::string("\x89PNG\r\n\x1a\n", 8) + "data"}, kB});
    const std::string before = run.dump();
    // A snapshot is taken before each command, so Restore can step back one command at a time.
    const BookSnapshot plain = TakeSnapshot(run.book());
    OneHeaderRow(run.book());
    const BookSnapshot oneHeader = TakeSnapshot(run.book());
    AddFilesSheet(run.book());
    const std::string files = Dump(run.book().sheets().back()->cells());
    EXPECT_EQ(run.book().sheets().back()->name(), "Files");
    EXPECT_NE(files.find("1/1:s:Path\n1/2:s:Status\n1/3:s:Detected as\n1/4:s:Rows\n"
                         "1/5:s:Columns\n1/6:s:Placed at\n"),
              std::string::npos);
    // a.csv's row: 3 rows and 2 columns, placed at A1:B3.
    EXPECT_NE(files.find("2/2:s:imported\n2/3:s:text, UTF-8, comma-separated\n2/4:n:3\n2/5:n:2\n"
                         "2/6:s:Sheet1!A1:B3\n"),
              std::string::npos);
    EXPECT_NE(files.find("3/2:s:refused: it looks like a PNG image"), std::string::npos);
    // b.csv's header was dropped, so its one data row sits right after a's three rows, at A4:B4.
    EXPECT_NE(files.find("4/6:s:Sheet1!A4:B4\n"), std::string::npos);  // after its header went
    // The command line's report is built from the same rows: they agree cell for cell.
    const std::vector<FileRow> rows = FileRows(run.book());
    ASSERT_EQ(rows.size(), 3u);
    // The expected dump is rebuilt from FileRows. Detected as and Placed at get no cell when they
    // are empty, as for the refused file, and Notes has only its heading because every row's notes
    // are empty.
    std::string fromRows =
        "1/1:s:Path\n1/2:s:Status\n1/3:s:Detected as\n1/4:s:Rows\n"
        "1/5:s:Columns\n1/6:s:Placed at\n1/7:s:Notes\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string at = std::to_string(i + 2) + "/";
        fromRows += at + "1:s:" + rows[i].path + "\n" + at +
                    "2:s:" + (rows[i].imported ? "imported" : "refused: " + rows[i].reason) + "\n";
        fromRows += rows[i].detected.empty() ? "" : at + "3:s:" + rows[i].detected + "\n";
        fromRows += at + "4:n:" + std::to_string(rows[i].rows) + "\n" + at +
                    "5:n:" + std::to_string(rows[i].columns) + "\n";
        fromRows += rows[i].placedAt.empty() ? "" : at + "6:s:" + rows[i].placedAt + "\n";
        EXPECT_TRUE(rows[i].notes.empty());
    }
    EXPECT_EQ(files, fromRows);
    EXPECT_FALSE(rows[1].imported);
    EXPECT_EQ(rows[1].reason.rfind("it looks like a PNG image", 0), 0u);
    // Going back to oneHeader removes the Files sheet. Going back to plain then restores the
    // repeated headers, so one header row can be dropped again.
    Restore(run.book(), oneHeader);
    EXPECT_EQ(run.book().sheets().size(), 1u);
    EXPECT_TRUE(CanAddFilesSheet(run.book()));
    Restore(run.book(), plain);
    EXPECT_EQ(run.dump(), before);
    EXPECT_TRUE(CanOneHeaderRow(run.book()));
}

// Which results start with one header row (frozen and filtered when saved), and which went
// on from sheet to sheet as one table that a single .csv holds whole.
TEST(Combine, HeaderRowsAndSheetsThatContinueOneTable) {
    // Ten rows and five columns a sheet: a sheet is full at nine rows, or four columns, so
    // the third file goes on to Sheet2 (side by side, the second).
    const GridSize grid{10, 5};
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.csv", "id,name\n1,x\n2,y\n3,z\n"},
        {"b.csv", "id,name\n4,x\n5,y\n6,z\n"},
        {"c.csv", "id,name\n7,x\n8,y\n9,z\n"}};
    // The expected file has CRLF line endings and only the first header.
    const std::string all =
        "id,name\r\n1,x\r\n2,y\r\n3,z\r\n4,x\r\n5,y\r\n6,z\r\n"
        "7,x\r\n8,y\r\n9,z\r\n";
    const struct {
        const char* name;
        bool oneSheet;
        bool topToBottom;
        std::function<void(Book&)> combine;
        std::string headers;  // for each sheet: 'h' starts with one header row, '-' not
        std::string csv;      // the whole workbook as one .csv, "" when refused
    } cases[] = {
        {"one header row, continued", true, true, OneHeaderRow, "hh", all},
        {"columns matched by name, continued", true, true, MatchColumnsByName, "hh", all},
        {"a source column after one header row", true, true,
         [](Book& b) {
             OneHeaderRow(b);
             AddSourceColumn(b, SourceAs::Name);
         },
         "hh",
         "Source,id,name\r\na.csv,1,x\r\na.csv,2,y\r\na.csv,3,z\r\nb.csv,4,x\r\n"
         "b.csv,5,y\r\nb.csv,6,z\r\nc.csv,7,x\r\nc.csv,8,y\r\nc.csv,9,z\r\n"},
        {"stacked as imported: every header stays", true, true, nullptr, "--",
         "id,name\r\n1,x\r\n2,y\r\n3,z\r\nid,name\r\n4,x\r\n5,y\r\n6,z\r\n"
         "id,name\r\n7,x\r\n8,y\r\n9,z\r\n"},
        {"a Files sheet is no part of the table", true, true,
         [](Book& b) {
             OneHeaderRow(b);
             AddFilesSheet(b);
         },
         "hh-", ""},
        {"side by side", true, false, nullptr, "--", ""},
        {"a sheet for each source", false, true, nullptr, "---", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Imported run(files, grid, c.oneSheet, c.topToBottom);
        if (c.combine) {
            // combine is null for the cases that keep the book as it was imported.
            c.combine(run.book());
        }
        std::string headers;
        for (const auto& sheet : run.book().sheets()) {
            // One character for each sheet, in sheet order, to compare with the case's headers
            // string.
            headers += StartsWithHeaderRow(run.book(), *sheet) ? 'h' : '-';
        }
        EXPECT_EQ(headers, c.headers);
        // An empty result means the book cannot be saved as a single .csv: the cases with a Files
        // sheet, side-by-side placement or a sheet for each source.
        const std::vector<CsvPart> parts = CsvOfWholeBook(run.book());
        if (c.csv.empty()) {
            EXPECT_TRUE(parts.empty());
            continue;
        }
        // Each accepted case here has two sheets and gives two parts, which SaveCsv writes into
        // one file.
        ASSERT_EQ(parts.size(), 2u);
        const std::string path = run.dir / "whole.csv";
        SaveCsv(parts, path);
        std::ifstream in(path, std::ios::binary);
        // The file is read as raw bytes, so the CRLF line endings are compared too.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.csv);
    }
}

}  // namespace
}  // namespace melvantra::sheethost
