/*
 * Runs ImportFiles end to end and checks where every file's cells land. RunFixture wraps the
 * built-in engine in a RecordingHost that logs each host operation by name. It lets the run reach
 * the file list and the two layout options only through callbacks, and captures the instance the
 * run finally shows. Tests cover top-to-bottom and left-to-right placement, a sheet per source and
 * its naming, the order of host operations, and moving on to another sheet when one is full. They
 * also cover reports of failures, which carry a number and the import tag, and the run's use of
 * the list and options when they change mid-run.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "filelist/filelist.h"
#include "import/importrun.h"
#include "platform/constants.h"
#include "sheethost/engine.h"
#include "support/dump.h"
#include "support/fakes.h"
#include "support/recordinghost.h"
#include "support/tempdir.h"

namespace melvantra {
namespace {

using namespace testing;

// A CSV block of `rows` x `columns` cells, each naming its file, row and column.
std::string block(const std::string& tag, int rows, int columns) {
    // Cells are "<tag>r<row>c<col>", joined by commas with a newline after the last column. So
    // block("a", 2, 2) is "ar1c1,ar1c2\nar2c1,ar2c2\n".
    std::string text;
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            text += tag + "r" + std::to_string(r) + "c" + std::to_string(c);
            text += c < columns ? "," : "\n";
        }
    }
    return text;
}

struct RunFixture {
    TempDir dir;
    // Set by the engine's show callback. result() is null until the run shows an instance.
    std::shared_ptr<sheethost::Instance> shown;
    sheethost::Engine engine;
    RecordingHost host{engine};
    FakeDialogs dialogs;
    CountingEventLoop events;
    FakeWindow window;
    FileList list;
    bool oneSheet = true;
    bool topToBottom = true;
    // When set, the run sees this host instead of the recording one, and host.log only records
    // what is passed on to the recording host.
    host::Host* runHost = nullptr;  // the host the run sees, when not `host`
    // When set, this replaces the plain topToBottom reader, so a test can make reading the option
    // fail.
    std::function<bool()> topToBottomReader;

    explicit RunFixture(sheethost::EngineOptions options = {})
        : engine([&] {
              options.show = [this](const auto& instance) { shown = instance; };
              return options;
          }()) {}

    void add(const std::string& name, const std::string& content) {
        AddFileToList(list, dir.write(name, content));
    }
    void run() {
        // The window serves in two roles. The callbacks read count, items and each 1-based item
        // text when called, so changes to the list during the run are seen by it.
        ImportContext context{
            runHost != nullptr ? *runHost : host,
            dialogs,
            events,
            window,
            window,
            {[this] { return list.count(); }, [this](int i) { return list.text(i); },
             [this] { return oneSheet; },
             topToBottomReader ? topToBottomReader : [this] { return topToBottom; },
             [this] { return list.items(); }}};
        ImportFiles(context);
    }
    std::shared_ptr<sheethost::Book> result() const {
        return shown == nullptr ? nullptr : shown->lastBook();
    }
    std::vector<std::string> sheetNames() const {
        std::vector<std::string> names;
        for (const auto& s : result()->sheets()) {
            names.push_back(s->name());
        }
        return names;
    }
    const sheethost::SheetCells& cells(int sheet) const {
        // Sheets are numbered from 0 here, and at() throws for a sheet that does not exist.
        return result()->sheets().at(static_cast<std::size_t>(sheet))->cells();
    }
    std::vector<int> reportLines() const {
        std::vector<int> lines;
        for (const auto& m : dialogs.messages) {
            // Only messages that contain "at line " are collected, and each of them must also
            // carry the import tag.
            const auto at = m.text.find("at line ");
            if (at != std::string::npos) {
                EXPECT_NE(m.text.find(tag::kImport), std::string::npos);
                lines.push_back(std::stoi(m.text.substr(at + 8)));
            }
        }
        return lines;
    }
};

// The top-left cell of each block tells where it landed.
std::string at(const sheethost::SheetCells& cells, long row, long column) {
    // Rows and columns are 1-based here and 0-based in the cell store.
    return std::string(cells.text(row - 1, column - 1));
}

TEST(ImportRun, TopToBottomStacksBlocksWithoutGaps) {
    RunFixture f;
    f.add("a.csv", block("a", 10, 2));
    f.add("b.csv", block("b", 5, 3));
    f.add("c.csv", block("c", 7, 1));
    f.run();
    ASSERT_NE(f.result(), nullptr);
    EXPECT_TRUE(f.dialogs.messages.empty());
    const auto& cells = f.cells(0);
    // a fills rows 1 to 10. b, with 5 rows, fills 11 to 15, and c fills 16 to 22, with no empty
    // row between them.
    EXPECT_EQ(at(cells, 1, 1), "ar1c1");
    EXPECT_EQ(at(cells, 11, 1), "br1c1");
    EXPECT_EQ(at(cells, 16, 1), "cr1c1");
    EXPECT_EQ(at(cells, 22, 1), "cr7c1");
    EXPECT_EQ(cells.usedRect().rows, 22);
    const auto& sheet = f.result()->sheets()[0];
    EXPECT_EQ(sheet->selection().row, 0);  // A1 selected at the end
    EXPECT_EQ(sheet->selection().column, 0);

    // Busy from the start, default at the end; progress per file, then back to idle.
    EXPECT_EQ(f.window.pointerHistory.front(), Pointer::Busy);
    EXPECT_EQ(f.window.current, Pointer::Default);
    // One position per file, at 1/3, 2/3 and 100 percent, then 0 when the bar is reset.
    ASSERT_EQ(f.window.positions.size(), 4u);
    EXPECT_DOUBLE_EQ(f.window.positions[0], 100.0 / 3);
    EXPECT_DOUBLE_EQ(f.window.positions[2], 100.0);
    EXPECT_EQ(f.window.positions[3], 0.0);
    EXPECT_EQ(f.window.progressTexts,
              (std::vector<std::string>{"Processing: a.csv", "Processing: b.csv",
                                        "Processing: c.csv", "Progress Bar"}));
    EXPECT_EQ(f.events.yields, 6);
}

TEST(ImportRun, LeftToRightPlacesBlocksSideBySide) {
    RunFixture f;
    f.topToBottom = false;
    f.add("a.csv", block("a", 4, 3));
    f.add("b.csv", block("b", 2, 2));
    f.add("c.csv", block("c", 1, 1));
    f.run();
    EXPECT_EQ(at(f.cells(0), 1, 1), "ar1c1");
    // a is 3 columns wide, so b starts in column 4. b is 2 wide, so c starts in column 6.
    EXPECT_EQ(at(f.cells(0), 1, 4), "br1c1");
    EXPECT_EQ(at(f.cells(0), 1, 6), "cr1c1");
}

// A block with no cells leaves the sheet's used block starting below or right of A1; the
// next block still goes below (or right of) everything used, never over its last row.
TEST(ImportRun, AnEmptyBlockNeverCostsAnotherBlockItsRows) {
    const std::pair<const char*, const char*> empties[] = {
        {"empty", ""}, {"only a byte order mark", "\xEF\xBB\xBF"}, {"only delimiters", ",,\n,,\n"}};
    for (const auto& [what, content] : empties) {
        for (const bool first : {true, false}) {
            for (const bool down : {true, false}) {
                SCOPED_TRACE(std::string(what) + (first ? ", first" : ", between") +
                             (down ? ", top to bottom" : ", left to right"));
                RunFixture f;
                f.topToBottom = down;
                if (first) {
                    f.add("empty.csv", content);
                }
                f.add("a.csv", block("a", 2, 2));
                if (!first) {
                    f.add("empty.csv", content);
                }
                f.add("c.csv", block("c", 2, 2));
                f.run();
                ASSERT_NE(f.result(), nullptr);
                EXPECT_TRUE(f.dialogs.messages.empty());
                // An empty first block holds A1, as the host's used block of an empty sheet.
                const int start = first ? 2 : 1;
                const auto& cells = f.cells(0);
                // along counts rows of the blocks' stacking direction and across the other axis,
                // so one set of checks serves both layouts. Down with the empty file first, a
                // fills rows 2 and 3 and c rows 4 and 5.
                const auto cell = [&](int along, int across) {
                    return down ? at(cells, start + along, 1 + across)
                                : at(cells, 1 + across, start + along);
                };
                EXPECT_EQ(cell(0, 0), "ar1c1");
                EXPECT_EQ(cell(1, 1), "ar2c2");
                EXPECT_EQ(cell(2, 0), "cr1c1");
                EXPECT_EQ(cell(3, 1), "cr2c2");
            }
        }
    }
}

TEST(ImportRun, ANormalRunDrivesTheHostInOrder) {
    RunFixture f;
    f.add("a.csv", block("a", 2, 2));
    f.run();
    const std::vector<std::string> expected = {"AttachRunning",
                                               "CreateInstance",
                                               "Workbooks.Add",
                                               "CreateInstance",
                                               "Workbooks.Open a.csv",
                                               "Sheets.Count",
                                               "Sheet.Visible",
                                               "Sheet.Select",
                                               "UsedRange.Copy",
                                               "DisplayAlerts off",
                                               "Sheet.Activate",
                                               "Sheet.Paste",
                                               "CutCopyMode off",
                                               "DisplayAlerts on",
                                               "Sheet.Rows",
                                               "Cells(3,1).Select",
                                               "DisplayAlerts off",
                                               "Workbooks.Close",
                                               "Quit",
                                               "Range(A1).Select",
                                               "Visible"};
    std::vector<std::string> log = f.host.log;
    // The count of these reads is not what is under test, so they are removed from both sides.
    std::erase(log, "Sheet.Rows");  // read by the no-rows test as well as for the limit
    std::vector<std::string> want = expected;
    std::erase(want, "Sheet.Rows");
    // After a 2-row block, cell (3,1) is selected as the next free row. The source closes and its
    // instance quits before A1 is selected and the result is made visible.
    EXPECT_EQ(log, want);
}

TEST(ImportRun, ASheetPerSourceRunDrivesTheHostInOrder) {
    RunFixture f;
    f.oneSheet = false;
    f.add("a.csv", block("a", 2, 2));
    f.run();
    std::vector<std::string> log = f.host.log;
    // Sheet names read by the helpers' loops are left out: only the operations count here.
    std::erase_if(log, [](const std::string& op) {
        return op == "Sheet.Name" || op == "Sheets.Count" || op == "Sheet.Rows";
    });
    const std::vector<std::string> expected = {"AttachRunning",
                                               "CreateInstance",
                                               "Workbooks.Add",
                                               "Sheet.SetName Temp Sheet xx1",
                                               "CreateInstance",
                                               "Workbooks.Open a.csv",
                                               "Sheet.Visible",
                                               "Sheet.Select",
                                               "UsedRange.Copy",
                                               "DisplayAlerts off",
                                               "Sheets.Add",
                                               "Sheet.Activate",
                                               "Sheet.Paste",
                                               "CutCopyMode off",
                                               "Sheet.SetName a",
                                               "Range(A1).Select",
                                               "DisplayAlerts on",
                                               "DisplayAlerts off",
                                               "Workbooks.Close",
                                               "Quit",
                                               "DisplayAlerts off",
                                               "Sheet.Delete",
                                               "DisplayAlerts on",
                                               "Sheet.Select",
                                               "Visible"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(f.sheetNames(), std::vector<std::string>{"a"});
    EXPECT_EQ(f.events.yields, 4);  // 216, 226, 278, 280
}

TEST(ImportRun, FullSheetsSpillToTheNextSheetThenToANewOne) {
    // The limit is the row count minus a tenth of it, rounded half to even. 1048576 minus 104858
    // (from 104857.6) gives 943718, 65536 minus 6554 gives 58982, and 25 minus 2 (from 2.5) gives
    // 23. A 20-row grid gets 18.
    EXPECT_EQ(FullSheetLimit(1048576), 943718);
    EXPECT_EQ(FullSheetLimit(65536), 58982);
    EXPECT_EQ(FullSheetLimit(25), 23);  // 2.5 rounds to even

    // A 20-row grid leaves room while the used block has at most 16 rows.
    RunFixture f(sheethost::EngineOptions{.grid = {20, 30}, .sheetsInNewWorkbook = 2});
    for (const char* name : {"a.csv", "b.csv", "c.csv", "d.csv", "e.csv", "f.csv", "g.csv"}) {
        f.add(name, block(std::string(1, name[0]), 6, 2));
    }
    f.run();
    EXPECT_TRUE(f.dialogs.messages.empty());
    EXPECT_EQ(f.sheetNames(), (std::vector<std::string>{"Sheet1", "Sheet2", "Sheet3"}));
    // a, b and c fill rows 1 to 18. That reaches the limit, so d goes to the workbook's second
    // sheet, which also ends full after f, and g gets a third sheet.
    EXPECT_EQ(at(f.cells(0), 13, 1), "cr1c1");  // 18 rows: full
    EXPECT_EQ(at(f.cells(1), 1, 1), "dr1c1");   // the sheet that follows
    EXPECT_EQ(at(f.cells(2), 1, 1), "gr1c1");   // a sheet added after it
    EXPECT_EQ(f.result()->active()->name(), "Sheet3");
}

TEST(ImportRun, ABlockThatDoesNotFitBelowGoesOnToTheNextSheet) {
    // On a 20-row grid, 12 rows leave room (13 < 18), but the next 12 cannot fit below them.
    RunFixture f(sheethost::EngineOptions{.grid = {20, 30}});
    // After a, 12 rows are used. b's 12 more would end at row 24 on a 20-row grid, so b opens a
    // new sheet and c goes below it.
    f.add("a.csv", block("a", 12, 2));
    f.add("b.csv", block("b", 12, 2));
    f.add("c.csv", block("c", 3, 2));
    f.run();
    EXPECT_TRUE(f.dialogs.messages.empty()) << f.dialogs.messages.front().text;
    EXPECT_EQ(f.sheetNames(), (std::vector<std::string>{"Sheet1", "Sheet2"}));
    EXPECT_EQ(at(f.cells(0), 1, 1), "ar1c1");
    EXPECT_EQ(at(f.cells(1), 1, 1), "br1c1");  // nothing lost
    EXPECT_EQ(at(f.cells(1), 13, 1), "cr1c1");
}

TEST(ImportRun, EachSourceSheetOnASheetOfItsOwn) {
    RunFixture f(sheethost::EngineOptions{.sheetsInNewWorkbook = 3});
    f.oneSheet = false;
    f.add("one/data.csv", block("a", 2, 2));
    f.add("two/data.csv", block("b", 2, 2));
    f.add("three/data.csv", block("c", 2, 2));
    f.add("a[1].csv", block("d", 1, 1));
    f.add("Sheet1.csv", block("e", 1, 1));
    f.add(std::string(40, 'L') + ".csv", block("f", 1, 1));
    f.run();
    EXPECT_TRUE(f.dialogs.messages.empty());
    // Repeated names are numbered, so the three data files give data, data1 and data2. Brackets
    // are removed, so "a[1]" becomes a1, and the 40-letter name is cut to 30.
    EXPECT_EQ(f.sheetNames(), (std::vector<std::string>{"data", "data1", "data2", "a1", "Sheet1",
                                                        std::string(30, 'L')}));
    EXPECT_EQ(at(f.cells(1), 1, 1), "br1c1");
    EXPECT_EQ(f.result()->activeIndex(), 0);  // Sheets(1) selected
}

TEST(ImportRun, SourcesNamedLikeTheHostsOwnSheetsKeepTheirNamesAndData) {
    // The new workbook's one sheet becomes the placeholder; each added sheet is "SheetN".
    RunFixture f;
    f.oneSheet = false;
    f.add("Sheet2.csv", block("a", 1, 1));
    f.add("Sheet3.csv", block("b", 1, 1));
    f.add("Temp Sheet xx2.csv", block("c", 1, 1));
    f.add("temp sheet xx1.txt", block("d", 1, 1));
    f.run();
    // The last name differs from the placeholder's by case only: the host refuses it (264)
    // and the sheet keeps the name it was added with.
    ASSERT_EQ(f.dialogs.messages.size(), 1u);
    EXPECT_NE(f.dialogs.messages[0].text.find("at line 264"), std::string::npos);
    EXPECT_NE(f.dialogs.messages[0].text.find("temp sheet xx1.txt"), std::string::npos);
    EXPECT_EQ(f.sheetNames(),
              (std::vector<std::string>{"Sheet2", "Sheet3", "Temp Sheet xx2", "Sheet5"}));
    EXPECT_EQ(at(f.cells(2), 1, 1), "cr1c1");
    EXPECT_EQ(at(f.cells(3), 1, 1), "dr1c1");
}

TEST(ImportRun, TheRenameCounterIsAppendedToTheCurrentCandidate) {
    RunFixture f;
    f.oneSheet = false;
    f.add("x/data.csv", "1\n");
    f.add("data1.csv", "2\n");
    f.add("y/data.csv", "3\n");
    f.run();
    // The third "data" finds data taken, then data1 taken, and appends 2 to data1, giving data12.
    EXPECT_EQ(f.sheetNames(), (std::vector<std::string>{"data", "data1", "data12"}));
}

TEST(ImportRun, HiddenSourceSheetsAreImported) {
    RunFixture f(sheethost::EngineOptions{.grid = {4, 10}});
    f.oneSheet = false;
    // With a 4-row grid the host splits the 7 rows across two sheets of the source. The second is
    // hidden after opening and is still imported, as "big (2)", with row 7 landing in its row 3.
    f.add("big.csv", block("a", 7, 1));  // 4 + 3 rows: two source sheets
    f.host.afterOpen = [](host::Workbook& source) { source.Sheets(2)->SetVisible(false); };
    f.run();
    EXPECT_EQ(f.sheetNames(), (std::vector<std::string>{"big", "big (2)"}));
    EXPECT_EQ(at(f.cells(1), 3, 1), "ar7c1");
}

TEST(ImportRun, AFileThatCannotBeOpenedIsReportedAndTheNextImports) {
    RunFixture f;
    f.add("good1.csv", block("a", 2, 1));
    AddFileToList(f.list, f.dir / "missing.csv");
    f.add("good2.csv", block("b", 2, 1));
    f.run();
    EXPECT_EQ(f.reportLines(), (std::vector<int>{132, 134, 136, 184, 186, 188}));
    EXPECT_NE(f.dialogs.messages[0].text.find("missing.csv"), std::string::npos);
    // The missing file is reported, and good2's block starts at row 3, right below good1's two
    // rows.
    EXPECT_EQ(at(f.cells(0), 3, 1), "br1c1");  // the good file, and not good1 a second time
    EXPECT_EQ(f.cells(0).usedRect().rows, 4);
    EXPECT_EQ(f.window.current, Pointer::Default);
}

TEST(ImportRun, RunningOutOfMemoryWhileOpeningNamesTheFile) {
    RunFixture f;
    f.add("huge.csv", "1\n");
    f.add("good.csv", block("b", 1, 1));
    f.host.before = [](const std::string& operation) {
        if (operation == "Workbooks.Open huge.csv") {
            throw std::bad_alloc();
        }
    };
    f.run();
    ASSERT_FALSE(f.dialogs.messages.empty());
    EXPECT_EQ(f.reportLines().front(), 132);
    // The message names the full path of the file being opened. The next file still imports at A1.
    EXPECT_NE(f.dialogs.messages[0].text.find("Out of memory while opening \"" + f.dir.path()),
              std::string::npos);
    EXPECT_NE(f.dialogs.messages[0].text.find("huge.csv"), std::string::npos);
    EXPECT_EQ(at(f.cells(0), 1, 1), "br1c1");
}

TEST(ImportRun, ARefusedSheetNameIsReportedAt264AndTheSheetKeepsItsName) {
    RunFixture f;
    f.oneSheet = false;
    f.add("Data.csv", "1\n");
    f.add("data.csv", "2\n");
    f.run();
    EXPECT_EQ(f.reportLines(), std::vector<int>{264});
    EXPECT_NE(f.dialogs.messages[0].text.find("\"data\" is already taken"), std::string::npos);
    EXPECT_NE(f.dialogs.messages[0].text.find(f.dir / "data.csv"), std::string::npos);
    // data differs from the taken Data only by case, so the new sheet keeps the name it was added
    // with.
    EXPECT_EQ(f.sheetNames(), (std::vector<std::string>{"Data", "Sheet3"}));
}

TEST(ImportRun, AFailingTestGoesOnWithItsFixedBranch) {
    RunFixture f;
    f.topToBottom = false;
    f.topToBottomReader = []() -> bool { throw Failure("option unreadable", 13); };
    f.add("a.csv", block("a", 2, 2));
    f.add("b.csv", block("b", 2, 2));
    f.run();
    EXPECT_EQ(f.reportLines(), (std::vector<int>{168}));  // read once, at the start
    // The flag says left to right, so b below a shows that the failed read fell back to top to
    // bottom.
    EXPECT_EQ(at(f.cells(0), 3, 1), "br1c1");             // 170: top to bottom
}

TEST(ImportRun, ANameTestThatAlwaysFailsEndsWithTheNextFile) {
    RunFixture f;
    f.oneSheet = false;
    f.add("a.csv", "1\n");
    f.add("b.csv", "2\n");
    int countsOfDestination = 0;
    f.host.before = [&](const std::string& op) {
        // The destination's sheet count is read by 248 and by the name test at 258.
        if (op == "Sheets.Count" && f.host.log.size() > 10 && ++countsOfDestination % 2 == 0) {
            throw Failure("sheet count unavailable", 1004);
        }
    };
    f.run();
    const auto lines = f.reportLines();
    EXPECT_LE(std::count(lines.begin(), lines.end(), 258), 4);
    EXPECT_EQ(f.window.current, Pointer::Default);
}

TEST(ImportRun, EmptyListAndARunningHost) {
    RunFixture f;
    f.run();
    // An empty list gives one message, and neither the pointer nor any host instance is touched.
    EXPECT_EQ(f.dialogs.texts(), std::vector<std::string>{"No files added."});
    EXPECT_TRUE(f.window.pointerHistory.empty());
    EXPECT_EQ(std::count(f.host.log.begin(), f.host.log.end(), "CreateInstance"), 0);

    // A spreadsheet application is running: the question comes first; No ends everything.
    RunningHost running(f.host);
    f.runHost = &running;
    f.dialogs.messages.clear();
    f.dialogs.answers = {MessageAnswer::No};
    f.add("a.csv", "1\n");
    f.run();
    ASSERT_EQ(f.dialogs.messages.size(), 1u);
    EXPECT_EQ(f.dialogs.messages[0].buttons, MessageButtons::YesNo);
    EXPECT_TRUE(f.window.pointerHistory.empty());
}

TEST(ImportRun, TheListIsReadLiveAndNeverPastItsEnd) {
    RunFixture f;
    f.add("a.csv", "1\n");
    f.add("b.csv", "2\n");
    f.add("c.csv", "3\n");
    f.events.onYield = [&](int n) {
        // Once the run has started, late.csv joins the list as item 4, and then c and late.csv are
        // both removed as item 3. The run reads the count live and imports only a and b, never
        // asking for an item past the end.
        if (n == 1) {
            AddFileToList(f.list, f.dir.write("late.csv", "9\n"));  // not imported by this run
        }
        if (n == 2) {
            f.list.remove(3);
            f.list.remove(3);
        }
    };
    f.run();
    EXPECT_TRUE(f.dialogs.messages.empty());
    EXPECT_EQ(f.cells(0).usedRect().rows, 2);
}

TEST(ImportRun, TheOptionsAreReadOnceAtTheStart) {
    RunFixture f;
    f.add("a.csv", block("a", 2, 2));
    f.add("b.csv", block("b", 2, 2));
    f.add("c.csv", block("c", 2, 2));
    f.events.onYield = [&](int n) {
        // These changes come after the run has read its options, so all three blocks stay on one
        // sheet, stacked in the first two columns.
        if (n == 3) {  // the user clicks "Left to right" and "separate sheets" mid-run
            f.topToBottom = false;
            f.oneSheet = false;
        }
    };
    f.run();
    EXPECT_EQ(f.sheetNames(), std::vector<std::string>{"Sheet1"});
    EXPECT_EQ(at(f.cells(0), 3, 1), "br1c1");
    EXPECT_EQ(at(f.cells(0), 5, 1), "cr1c1");
    EXPECT_EQ(f.cells(0).usedRect().columns, 2);
}

}  // namespace
}  // namespace melvantra
