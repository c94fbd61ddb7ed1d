/*
 * Exercises the in-process spreadsheet host through its application, workbook, sheet and range
 * calls: creating instances and workbooks, adding, naming, hiding and deleting sheets, pasting
 * through a clipboard that the instances of one Engine share, and refusing addresses outside the
 * grid. A refusal arrives as a thrown Failure, and the helper failureNumber turns it into its
 * number, so each check compares error codes instead of catching by hand. Every test builds its
 * own Engine.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "cells/address.h"
#include "platform/failure.h"
#include "platform/filesystem.h"
#include "readers/textopen.h"
#include "sheethost/engine.h"
#include "support/dump.h"
#include "support/tempdir.h"

namespace melvantra::sheethost {
namespace {

using testing::Dump;
using testing::TempDir;

// Reaches the engine's own Sheet behind the host interface so a test can read its cell store
// directly; the result is null for a sheet of any other type.
std::shared_ptr<Sheet> engineSheet(const std::shared_ptr<host::Sheet>& sheet) {
    return std::dynamic_pointer_cast<Sheet>(sheet);
}

// Runs the action and returns the number of the Failure it throws, or 0 when it returns normally;
// any other exception propagates and fails the test. Every Failure must also carry a description.
int failureNumber(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& failure) {
        EXPECT_FALSE(failure.description.empty());
        return failure.number;
    }
    return 0;
}

TEST(Engine, NewWorkbooksAndAddedSheets) {
    Engine engine;
    auto app = engine.CreateInstance();
    auto book = app->WorkbooksAdd();
    EXPECT_EQ(app->WorkbooksCount(), 1);
    EXPECT_EQ(app->Workbooks(1), book);
    ASSERT_EQ(book->SheetsCount(), 1);
    EXPECT_EQ(book->Sheets(1)->Name(), "Sheet1");
    EXPECT_EQ(app->DefaultProperty(), "Microsoft Excel");

    // A sheet added after the first goes second and becomes active.
    auto first = book->Sheets(1);
    auto added = book->SheetsAdd(first);
    EXPECT_EQ(added->Name(), "Sheet2");
    EXPECT_EQ(added->Index(), 2);
    EXPECT_EQ(book->ActiveSheet(), added);
    // A second sheet added after first also takes index 2 and pushes the earlier addition to 3,
    // while names keep counting, so the order reads Sheet1, Sheet3, Sheet2.
    auto between = book->SheetsAdd(first);
    EXPECT_EQ(between->Index(), 2);
    EXPECT_EQ(added->Index(), 3);
    EXPECT_EQ(book->Sheets("sheet3"), between);  // names are found regardless of case

    // Grid size.
    EXPECT_EQ(first->RowsCount(), 1048576);
    EXPECT_EQ(first->ColumnsCount(), 16384);
}

TEST(Engine, NameRulesAndDeletion) {
    Engine engine;
    auto book = engine.CreateInstance()->WorkbooksAdd();
    auto sheet = book->Sheets(1);
    auto other = book->SheetsAdd(sheet);
    // Each rejected name breaks one rule: empty, longer than 31 characters, one of the characters
    // [ : * ? / or backslash, an apostrophe at either end, the reserved History, or a name another
    // sheet already has in any case. A refused rename leaves the old name in place.
    for (const std::string& bad :
         std::vector<std::string>{"", std::string(32, 'x'), "a[b", "a:b", "a*", "a?", "a/b", "a\\b",
                                  "'quoted", "end'", "History", "SHEET2"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(failureNumber([&] { sheet->SetName(bad); }), error::kHostRefused);
        EXPECT_EQ(sheet->Name(), "Sheet1");
    }
    // 31 characters is the longest accepted name, and non-ASCII letters are kept exactly as given.
    sheet->SetName(std::string(31, 'x'));
    sheet->SetName("Données été");
    EXPECT_EQ(sheet->Name(), "Données été");

    other->Delete();
    EXPECT_EQ(book->SheetsCount(), 1);
    // The last sheet of a workbook cannot be deleted, so the count stays at 1.
    EXPECT_EQ(failureNumber([&] { sheet->Delete(); }), error::kHostRefused);
    EXPECT_EQ(book->SheetsCount(), 1);
    EXPECT_NE(failureNumber([&] { other->Name(); }), 0);  // a deleted sheet is gone
}

TEST(Engine, NamesAndPatternsGiveTheSameAnswersUnderEveryLocale) {
    // C comes last, so the process is back in the C locale when later tests run.
    for (const char* locale : {"tr_TR.UTF-8", "de_DE.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        // A locale that is not installed fails the test instead of quietly testing the same locale
        // twice.
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
        Engine engine;
        auto book = engine.CreateInstance()->WorkbooksAdd();
        book->Sheets(1)->SetName("LIST");
        auto second = book->SheetsAdd(book->Sheets(1));
        EXPECT_THROW(second->SetName("list"), Failure);  // dotless or dotted, "I" folds to "i"
        EXPECT_THROW(second->SetName("HISTORY"), Failure);
        second->SetName("ÄRGER");
        auto third = book->SheetsAdd(second);
        EXPECT_THROW(third->SetName("ärger"), Failure);
        EXPECT_EQ(book->Sheets("list")->Name(), "LIST");
        // ParseAddress accepts lower-case column letters and gives zero-based rows: b2 is row 1.
        EXPECT_EQ(ParseAddress("b2").row, 1);
        EXPECT_TRUE(WildcardMatch("*.INI", "a.ini"));
        EXPECT_TRUE(WildcardMatch("*.ÄBC", "j.äbc"));
        // Digit runs compare as numbers and letters compare without case, so I2 sorts before i10.
        EXPECT_TRUE(NaturalLess("I2", "i10"));
        EXPECT_TRUE(HasCsvExtension("DATA.CSV"));
        // A file whose stem is the reserved History gets an underscore appended to make a usable
        // sheet name.
        EXPECT_EQ(SheetNameFromFile("HISTORY.txt"), "HISTORY_");
    }
}

TEST(Engine, PasteLandsAtTheSelectionAndUsedRangeFollows) {
    TempDir dir;
    Engine engine;
    auto source = engine.CreateInstance();
    auto src = source->WorkbooksOpen(dir.write("s.csv", "a,b\n1,2\n3,4\n"));
    auto used = src->ActiveSheet()->UsedRange();
    EXPECT_EQ(used->RowsCount(), 3);
    EXPECT_EQ(used->ColumnsCount(), 2);
    used->Copy();
    source->Quit();  // the copy outlives its instance

    auto dest = engine.CreateInstance();  // another instance shares the clipboard
    auto sheet = dest->WorkbooksAdd()->ActiveSheet();
    sheet->Paste();  // at A1
    sheet->Cells(4, 1)->Select();
    sheet->Paste();
    sheet->Cells(1, 3)->Select();
    sheet->Paste();
    // The copied block is 3 rows by 2 columns, and pasting it at A1, A4 and C1 tiles it. Rows 1 to
    // 3 then hold two copies side by side and rows 4 to 6 hold one, so the used range is 6 by 4.
    // Dump lists cells in row order as row/column:kind:value, with s for text and n for numbers.
    EXPECT_EQ(Dump(engineSheet(sheet)->cells()),
              "1/1:s:a\n1/2:s:b\n1/3:s:a\n1/4:s:b\n2/1:n:1\n2/2:n:2\n2/3:n:1\n2/4:n:2\n"
              "3/1:n:3\n3/2:n:4\n3/3:n:3\n3/4:n:4\n4/1:s:a\n4/2:s:b\n5/1:n:1\n5/2:n:2\n"
              "6/1:n:3\n6/2:n:4\n");
    EXPECT_EQ(sheet->UsedRange()->RowsCount(), 6);
    EXPECT_EQ(sheet->UsedRange()->ColumnsCount(), 4);

    // Pasting over existing cells replaces exactly the pasted block.
    sheet->Cells(2, 2)->Select();
    // At B2 the block covers B2:C4, and only those six cells change: C3 goes from 3 to 2 and C4 is
    // new, while column A and column D keep their values.
    sheet->Paste();
    EXPECT_EQ(Dump(engineSheet(sheet)->cells()),
              "1/1:s:a\n1/2:s:b\n1/3:s:a\n1/4:s:b\n2/1:n:1\n2/2:s:a\n2/3:s:b\n2/4:n:2\n"
              "3/1:n:3\n3/2:n:1\n3/3:n:2\n3/4:n:4\n4/1:s:a\n4/2:n:3\n4/3:n:4\n5/1:n:1\n5/2:n:2\n"
              "6/1:n:3\n6/2:n:4\n");

    // With cut-copy mode off there is nothing left to paste, so Paste is refused.
    dest->SetCutCopyMode(false);
    EXPECT_EQ(failureNumber([&] { sheet->Paste(); }), error::kHostRefused);
}

TEST(Engine, PasteThatDoesNotFitIsRefused) {
    TempDir dir;
    // The grid is 20 rows by 6 columns. A 2-row block selected at row 20 would need row 21, so the
    // paste gets its own number, while addressing row 21 or row 0 directly is a plain refusal.
    Engine engine(EngineOptions{.grid = GridSize{20, 6}});
    auto app = engine.CreateInstance();
    app->WorkbooksOpen(dir.write("s.csv", "1,2,3\n4,5,6\n"))->ActiveSheet()->UsedRange()->Copy();
    auto sheet = app->WorkbooksAdd()->ActiveSheet();
    sheet->Cells(20, 1)->Select();
    EXPECT_EQ(failureNumber([&] { sheet->Paste(); }), error::kPasteDoesNotFit);
    EXPECT_EQ(failureNumber([&] { sheet->Cells(21, 1); }), error::kHostRefused);
    EXPECT_EQ(failureNumber([&] { sheet->RangeAt("A0"); }), error::kHostRefused);
    EXPECT_EQ(sheet->UsedRange()->RowsCount(), 1);  // an empty sheet's used range is A1
}

TEST(Engine, AttachFindsNoInstanceEvenWithAWorkbookWindowOpen) {
    // Every run has its own instances and clipboard, so an open workbook window never
    // interferes with one: there is nothing to warn about.
    int windowsOpened = 0;
    // The show callback counts window openings. Making an instance with a workbook visible opens
    // exactly one, and AttachRunning fails with 429 both before and after that.
    Engine engine(EngineOptions{.show = [&](const auto&) { ++windowsOpened; }});
    EXPECT_EQ(failureNumber([&] { engine.AttachRunning(); }), 429);
    auto shown = engine.CreateInstance();
    shown->WorkbooksAdd();
    shown->SetVisible(true);
    EXPECT_EQ(windowsOpened, 1);
    EXPECT_EQ(failureNumber([&] { engine.AttachRunning(); }), 429);
    // Dropping the last handle keeps a shown instance listed in engine.shown() until closeWindow
    // closes it.
    shown.reset();
    EXPECT_EQ(engine.shown().size(), 1u);  // a shown instance lives on when let go
    engine.closeWindow(engine.shown().front());
    EXPECT_TRUE(engine.shown().empty());
}

TEST(Engine, HiddenSheetsAndQuit) {
    Engine engine;
    auto app = engine.CreateInstance();
    auto book = app->WorkbooksAdd();
    auto second = book->SheetsAdd(book->Sheets(1));
    // A hidden sheet cannot be selected, and the last visible sheet cannot be hidden. Showing the
    // sheet again lets Select make it active.
    second->SetVisible(false);
    EXPECT_EQ(failureNumber([&] { second->Select(); }), error::kHostRefused);
    EXPECT_EQ(failureNumber([&] { book->Sheets(1)->SetVisible(false); }), error::kHostRefused);
    second->SetVisible(true);
    second->Select();
    EXPECT_EQ(book->ActiveSheet(), second);

    app->SetDisplayAlerts(false);
    app->WorkbooksClose();
    EXPECT_EQ(app->WorkbooksCount(), 0);
    // After Quit, any further call on the instance, such as WorkbooksAdd, throws.
    app->Quit();
    EXPECT_NE(failureNumber([&] { app->WorkbooksAdd(); }), 0);
}

}  // namespace
}  // namespace melvantra::sheethost
