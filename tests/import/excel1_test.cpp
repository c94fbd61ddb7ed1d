/*
 * Tests the helpers that sit around an import on the host side, using the built-in sheethost
 * Engine and fake dialogs. They cover the warning when a spreadsheet application is running and
 * the check that one is installed. They also cover sheet-name cleaning, the marking of a new
 * workbook's default sheets and their later deletion, and the failure path of opening a file in a
 * new instance.
 */
#include <gtest/gtest.h>

#include "import/excel1.h"
#include "import/isinstalled.h"
#include "sheethost/engine.h"
#include "support/fakes.h"

namespace melvantra {
namespace {

using testing::FakeDialogs;

TEST(Excel1, WarnIfExcelOpenAsksOnlyWhenAHostRuns) {
    sheethost::Engine engine;
    FakeDialogs dialogs;
    // With no host running, nothing is asked and the result is false.
    EXPECT_FALSE(WarnIfExcelOpen(engine, dialogs));
    EXPECT_TRUE(dialogs.messages.empty());

    // The built-in host's own workbook windows are no running application to warn about.
    auto shown = engine.CreateInstance();
    shown->SetVisible(true);
    EXPECT_FALSE(WarnIfExcelOpen(engine, dialogs));
    EXPECT_TRUE(dialogs.messages.empty());

    testing::RunningHost running(engine);
    // Answers are used in order. No to "proceed anyway?" gives true and Yes gives false, so true
    // means the user chose not to go on.
    dialogs.answers = {MessageAnswer::No, MessageAnswer::Yes};
    EXPECT_TRUE(WarnIfExcelOpen(running, dialogs));
    EXPECT_FALSE(WarnIfExcelOpen(running, dialogs));
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0].text,
              "Excel may be open. It is recommended that you close Excel first.\r"
              "Use Ctrl+Alt+Del > Task Manager > EXCEL.EXE if necessary.\r\n\r\n"
              "Would you like to proceed anyway?");
    EXPECT_EQ(dialogs.messages[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::None);
    EXPECT_TRUE(dialogs.messages[0].title.empty());
}

TEST(Excel1, SheetNameHelpers) {
    // Brackets are removed and names are cut to 30 characters. The é case shows the limit counts
    // characters, not bytes: thirty é take 60 bytes.
    EXPECT_EQ(CleanSheetName("a[b]c"), "abc");
    EXPECT_EQ(CleanSheetName("[[]]"), "");
    EXPECT_EQ(CleanSheetName(std::string(35, 'n')), std::string(30, 'n'));
    EXPECT_EQ(CleanSheetName("ééééééééééééééééééééééééééééééééé"),
              "éééééééééééééééééééééééééééééé");

    sheethost::Engine engine;
    auto book = engine.CreateInstance()->WorkbooksAdd();
    book->Sheets(1)->SetName("Data");
    EXPECT_TRUE(SheetNameExists(*book, "Data"));
    EXPECT_FALSE(SheetNameExists(*book, "data"));  // exact comparison
    EXPECT_FALSE(SheetHasNoRows(*book));

    EXPECT_EQ(FileNameFromPath("/data/a.txt"), "a.txt");
    EXPECT_EQ(FileNameFromPath("a.txt"), "a.txt");
    // A path ending in a separator has an empty file name.
    EXPECT_EQ(FileNameFromPath("/data/"), "");
}

TEST(Excel1, DefaultSheetsAreMarkedAndDeletedStepByStep) {
    sheethost::Engine engine;
    auto book = engine.CreateInstance()->WorkbooksAdd();
    // Only "Sheet1" exists: the other two steps are skipped.
    const auto marked = MarkDefaultSheets(*book);
    ASSERT_EQ(book->SheetsCount(), 1);
    EXPECT_EQ(book->Sheets(1)->Name(), "Temp Sheet xx1");
    ASSERT_EQ(marked.size(), 1u);
    DeleteTempSheets(*book, marked);  // the only sheet cannot go: it stays
    EXPECT_EQ(book->SheetsCount(), 1);

    // Sheets that merely bear a placeholder's name are the user's: they stay.
    auto kept = book->SheetsAdd(book->Sheets(1));
    kept->SetName("Imported");
    auto named = book->SheetsAdd(kept);
    named->SetName("Temp Sheet xx2");
    // Deletion goes by the sheets that were marked, not by name. The marked sheet goes now that
    // others exist, and the user's "Temp Sheet xx2" stays.
    DeleteTempSheets(*book, marked);
    ASSERT_EQ(book->SheetsCount(), 2);
    EXPECT_EQ(book->Sheets(1)->Name(), "Imported");
    EXPECT_EQ(book->Sheets(2)->Name(), "Temp Sheet xx2");

    auto other = engine.CreateInstance()->WorkbooksAdd();
    other->Sheets(1)->SetName("Mine");
    // A sheet already renamed from its default is not marked, so it survives the delete step.
    DeleteTempSheets(*other, MarkDefaultSheets(*other));
    EXPECT_EQ(other->Sheets(1)->Name(), "Mine");
}

TEST(Excel1, OpenInNewExcelGivesAnInstanceHoldingTheFile) {
    sheethost::Engine engine;
    // A failed open throws, and no instance is left shown.
    EXPECT_THROW(OpenInNewExcel(engine, "/nonexistent/x.csv"), Failure);
    EXPECT_TRUE(engine.shown().empty());
}

TEST(IsInstalled, CheckPassesQuietlyOrShowsTheMessage) {
    sheethost::Engine engine;
    FakeDialogs dialogs;
    EXPECT_TRUE(CheckExcelInstalled(engine, dialogs));
    EXPECT_TRUE(dialogs.messages.empty());
    testing::MissingHost missing;
    EXPECT_FALSE(CheckExcelInstalled(missing, dialogs));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, HostMissingMessage());
    EXPECT_EQ(dialogs.messages[0].buttons, MessageButtons::Ok);
}

}  // namespace
}  // namespace melvantra
