/*
 * Drives WorkbookWindow through its real widgets with QtTest: keys and clicks on the grid, the
 * name box, the find bar, the Data menu, the sheet tabs and the save paths, then checks
 * selections, shown text, status messages and written files. ScriptedPrompts answers every dialog
 * the window would open and records what it was asked, so a test sets its answers before acting
 * and reads the records after. Most tests build their workbook through Shown; saved .xlsx files
 * are read back by Python helpers, and the memory tests read this process's figures from /proc.
 */
#include <malloc.h>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSettings>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>
#include <QtTest>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "bookwindow/findbar.h"
#include "bookwindow/gridcursor.h"
#include "bookwindow/savefolder.h"
#include "bookwindow/sheetlist.h"
#include "bookwindow/sheetmodel.h"
#include "bookwindow/workbookwindow.h"
#include "cells/address.h"
#include "cells/columnfit.h"
#include "platform/failure.h"
#include "platform/qtplatform.h"
#include "sheethost/engine.h"
#include "sheethost/workbooksave.h"
#include "support/processes.h"
#include "support/tempdir.h"

using namespace melvantra;
using namespace melvantra::sheethost;
using namespace melvantra::bookwindow;
using melvantra::testing::Capture;
using melvantra::testing::TempDir;

namespace {
// Runs the Python helper on a saved workbook and returns what it prints; tests look in it for
// lines such as "1/2:n:7", giving row/column, a type letter and the cell's value.
std::string readBack(const std::string& xlsx) {
    return Capture({"/usr/bin/python3", MELVANTRA_TESTS "/support/readxlsx.py", xlsx});
}

}  // namespace

namespace {

// Answers each WorkbookPrompts call from public fields a test sets beforehand, and keeps the text
// of each call, so one object both steers the window's dialogs and shows afterwards what they
// said.
class ScriptedPrompts final : public WorkbookPrompts {
public:
    std::string path;
    bool bom = false;
    Unsaved answer = Unsaved::Cancel;
    int asked = 0;
    std::vector<std::string> errors;
    std::vector<std::string> suggested;
    std::vector<std::string> questions;
    bool confirmed = true;
    // The offered name is recorded in suggested; an empty path set by a test is how the Save case
    // further down cancels the file dialog.
    SaveChoice saveAsPath(QWidget*, const std::string& name) override {
        suggested.push_back(name);
        return {path, bom};
    }
    bool confirm(QWidget*, const std::string& text) override {
        questions.push_back(text);
        return confirmed;
    }
    // asked counts the unsaved-work questions, so a test can check that closing asked exactly
    // once.
    Unsaved askUnsaved(QWidget*, const std::string&) override {
        ++asked;
        return answer;
    }
    void showError(QWidget*, const std::string& text) override { errors.push_back(text); }
    bool handled = true;
    std::vector<std::string> opened;
    // With handled set to false the call reports that no application took the file.
    bool openInApplication(const std::string& path) override {
        opened.push_back(path);
        return handled;
    }
};

// Members are destroyed in reverse order: prompts, then the instance, then the engine, and the
// temporary folder last.
struct Shown {
    TempDir dir;
    Engine engine;
    std::shared_ptr<Instance> instance;
    ScriptedPrompts prompts;

    // The CSV is opened in a second instance only to copy its used range; it lands on Sheet1 of a
    // new, never-saved book, so each window built from it starts modified and titled Book1.
    // SheetsAdd places "Second" after the active sheet, and Sheets(1) is selected again so the
    // window opens on the pasted cells.
    explicit Shown(const std::string& csv) {
        auto app = engine.CreateInstance();
        auto book = app->WorkbooksAdd();
        engine.CreateInstance()
            ->WorkbooksOpen(dir.write("in.csv", csv))
            ->ActiveSheet()
            ->UsedRange()
            ->Copy();
        book->ActiveSheet()->Paste();
        book->SheetsAdd(book->ActiveSheet())->SetName("Second");
        book->Sheets(1)->Select();
        // The window takes the concrete Instance, so the interface pointer from CreateInstance is
        // cast here.
        instance = std::dynamic_pointer_cast<Instance>(app);
    }
};

// This process's resident memory now ("VmRSS") or at its peak ("VmHWM"), in kB.
long memoryKb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field + ":")) {
            // std::stol skips the spaces after the colon and stops at " kB": "VmHWM:   123456 kB"
            // gives 123456. A field that never appears gives -1.
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}
void resetPeakMemory() {
    // Writing 5 to clear_refs resets the peak resident size, VmHWM, to the current one, so a later
    // VmHWM reading covers only what happened since.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A cell's address and the cell itself, from "B3".
QModelIndex cellAt(const WorkbookWindow& window, const char* address) {
    const Rect r = ParseAddress(address);
    // The parsed address's row and column are used directly as the model's row and column.
    return window.model()->index(static_cast<int>(r.row), static_cast<int>(r.column));
}

// Pastes a small CSV's cells into a sheet at an address.
void pasteAt(Shown& s, const std::shared_ptr<host::Sheet>& sheet, const char* at,
             const std::string& csv) {
    // Each call overwrites paste.csv in the test's folder and copies from a fresh instance; the
    // paste lands at the cell selected just before it.
    s.engine.CreateInstance()
        ->WorkbooksOpen(s.dir.write("paste.csv", csv))
        ->ActiveSheet()
        ->UsedRange()
        ->Copy();
    sheet->RangeAt(at)->Select();
    sheet->Paste();
}

// The selection as "A1:C3" ("A1" for one cell); ranges joined by ",".
QString selected(const WorkbookWindow& window) {
    QStringList parts;
    // Each selected range becomes a header label plus a 1-based row at both corners: rows 0 to 2
    // of columns 0 and 1 give "A1:B3", and a single cell gives just its name. Ranges are joined in
    // the order the selection model keeps them.
    for (const QItemSelectionRange& r : window.grid()->selectionModel()->selection()) {
        const QString first =
            window.model()->headerData(r.left(), Qt::Horizontal, Qt::DisplayRole).toString() +
            QString::number(r.top() + 1);
        const QString last =
            window.model()->headerData(r.right(), Qt::Horizontal, Qt::DisplayRole).toString() +
            QString::number(r.bottom() + 1);
        parts.push_back(first == last ? first : first + QLatin1Char(':') + last);
    }
    return parts.join(QLatin1Char(','));
}
}  // namespace

class WorkbookWindowTest : public QObject {
    Q_OBJECT

private slots:
    void aCsvWithAByteOrderMarkWhenChosen() {
        // The ë must come out as the two UTF-8 bytes C3 AB, after the three-byte UTF-8 byte order
        // mark only when the mark was chosen, with each line ending in CRLF.
        Shown s("Zoë,1\n");
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        // Both saves go through one window, so the mark must follow each choice instead of
        // sticking from the first.
        for (const bool bom : {true, false}) {
            s.prompts.path = s.dir / (bom ? "with.csv" : "without.csv");
            s.prompts.bom = bom;
            QVERIFY(window.saveAs());
            std::ifstream in(s.prompts.path, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), {});
            QCOMPARE(bytes, std::string(bom ? "\xEF\xBB\xBFZo\xC3\xAB,1\r\n" : "Zo\xC3\xAB,1\r\n"));
        }
    }

    void newWindowsCascadeInsideTheScreen() {
        // A 960 by 640 window in this area leaves 320 pixels across and only 130 down, so twelve
        // 32-pixel steps cannot all go right and down; each position must still keep the whole
        // window inside.
        const QRect area(0, 30, 1280, 770);
        const QSize size(960, 640);
        std::optional<QPoint> last;
        std::vector<QPoint> seen;
        for (int i = 0; i < 12; ++i) {
            const QPoint at = CascadedPosition(area, size, last);
            QVERIFY(area.contains(at));
            // QRect::right() and bottom() are one less than the edge, hence the +1: the window may
            // touch the area's edge but not pass it.
            QVERIFY(at.x() + size.width() <= area.right() + 1);
            QVERIFY(at.y() + size.height() <= area.bottom() + 1);
            if (last) {
                QVERIFY(at != *last);  // never exactly over the one before
            }
            seen.push_back(at);
            last = at;
        }
        QCOMPARE(seen[1] - seen[0], QPoint(32, 32));
    }

    void spreadsheetKeysMoveAndChangeSheet() {
        // The used block is A1:C3: column A is filled to row 3, while column C holds only the "x"
        // in C1.
        Shown s("1,2,x\n3,4\n5\n");
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        auto* grid = window.findChild<QTableView*>(QStringLiteral("Grid"));
        auto* tabs = window.findChild<QTabBar*>(QStringLiteral("SheetTabs"));
        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(grid->currentIndex().row(), 2);  // the last used row and column
        QCOMPARE(grid->currentIndex().column(), 2);
        QCOMPARE(window.nameBox()->text(), QStringLiteral("C3"));
        QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(grid->currentIndex(), grid->model()->index(0, 0));
        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(grid->selectionModel()->isSelected(grid->model()->index(1, 1)));
        QVERIFY(grid->selectionModel()->isSelected(grid->model()->index(0, 0)));
        QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
        // Ctrl+Down from A1 stops at the end of the filled run in column A, A3; from there, with
        // nothing below, the next Ctrl+Down goes to the sheet's last row.
        QTest::keyClick(grid, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(grid->currentIndex(), grid->model()->index(2, 0));  // the end of column A
        QTest::keyClick(grid, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(grid->currentIndex(), grid->model()->index(1048575, 0));  // nothing below
        QTest::keyClick(grid, Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(grid->currentIndex(), grid->model()->index(2, 0));
        QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
        // Shift+Ctrl+Right from A1 selects to the last used cell of row 1, while the active cell,
        // which the name box shows, stays A1.
        QTest::keyClick(grid, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(selected(window), QStringLiteral("A1:C1"));
        QCOMPARE(window.nameBox()->text(), QStringLiteral("A1"));  // the active cell
        // Ctrl+Shift+Down moves the far end from C1; column C has nothing below C1, so the end
        // goes to the last row while the selection still starts at A1.
        QTest::keyClick(grid, Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(window.cursor()->end(), grid->model()->index(1048575, 2));  // nothing below C1
        QCOMPARE(selected(window), QStringLiteral("A1:C1048576"));           // grown from A1
        // Ctrl+PageDown and Ctrl+PageUp step to the next and the previous sheet tab.
        QTest::keyClick(grid, Qt::Key_PageDown, Qt::ControlModifier);
        QCOMPARE(tabs->currentIndex(), 1);
        QTest::keyClick(grid, Qt::Key_PageUp, Qt::ControlModifier);
        QCOMPARE(tabs->currentIndex(), 0);
    }

    // Ctrl+A then Ctrl+C: the whole sheet is selected and only its used cells are copied;
    // a block too large to copy is refused with the reason. Memory stays small either way.
    void copyingTheWholeSheetTakesOnlyItsUsedCells() {
        // 2,000 rows of three columns, so the used block that Ctrl+C copies is rows 0 to 1999,
        // columns 0 to 2.
        std::string csv;
        for (int r = 0; r < 2000; ++r) {
            csv += "a" + std::to_string(r) + ",1.5,x\n";
        }
        Shown s(csv);
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QApplication::clipboard()->setText(QStringLiteral("before"));
        // The peak is reset before Ctrl+A, so the VmHWM check at the end covers only the
        // selecting, the copy and the refused copy.
        resetPeakMemory();
        const long before = memoryKb("VmHWM");
        QTest::keyClick(window.grid(), Qt::Key_A, Qt::ControlModifier);
        // Ctrl+A selects every cell of the sheet, yet the clipboard gets only the used block.
        QCOMPARE(selected(window), QStringLiteral("A1:XFD1048576"));
        QTest::keyClick(window.grid(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(),
                 BlockAsTabSeparated(*window.model(), 0, 0, 1999, 2));

        // A cell in the last row and column: the used block is the whole sheet.
        pasteAt(s, window.book()->ActiveSheet(), "XFD1048576", "far\n");
        QTest::keyClick(window.grid(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window.grid(), Qt::Key_C, Qt::ControlModifier);
        // One cell at XFD1048576 makes the used block 1,048,576 rows by 16,384 columns,
        // 17,179,869,184 cells, far past the 2,000,000 a copy allows; the refusal arrives through
        // showError.
        QCOMPARE(s.prompts.errors.size(), std::size_t(1));
        QVERIFY2(s.prompts.errors[0].find("holds 17,179,869,184 cells up to its last used row and "
                                          "column; at most 2,000,000") != std::string::npos,
                 s.prompts.errors[0].c_str());
        QCOMPARE(QApplication::clipboard()->text(),
                 BlockAsTabSeparated(*window.model(), 0, 0, 1999, 2));  // left as it was
        // 64 * 1024 kB is a 64 MiB bound on the peak's growth across both copies.
        QVERIFY2(memoryKb("VmHWM") - before < 64 * 1024,
                 qPrintable(QString::number(memoryKb("VmHWM") - before)));
    }

    // Jumps and clicks set the active cell; Shift grows the selection from it; the name box
    // and content bar show it; Enter and Tab move it, inside a selection round it.
    void theSelectionGrowsFromTheActiveCell() {
        // One case: a name for failure messages, the actions to run, the selection expected
        // afterwards and the active cell expected in the name box.
        struct Case {
            const char* name;
            std::function<void(WorkbookWindow&)> act;
            const char* selection;
            const char* active;
        };
        // key, click, header and go each return an action on the window, and all runs its actions
        // in order, so each case reads as the user's sequence of steps.
        const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
            return [k, m](WorkbookWindow& w) { QTest::keyClick(w.grid(), k, m); };
        };
        const auto click = [](const char* at, Qt::KeyboardModifiers m = Qt::NoModifier) {
            return [at, m](WorkbookWindow& w) {
                // The click lands at the centre of the cell's rectangle in the viewport.
                QTest::mouseClick(w.grid()->viewport(), Qt::LeftButton, m,
                                  w.grid()->visualRect(cellAt(w, at)).center());
            };
        };
        const auto header = [](int column) {
            return [column](WorkbookWindow& w) {
                QHeaderView* top = w.grid()->horizontalHeader();
                // The click goes 5 pixels into the column's header section, in the header's own
                // viewport coordinates.
                QTest::mouseClick(top->viewport(), Qt::LeftButton, Qt::NoModifier,
                                  QPoint(top->sectionViewportPosition(column) + 5, 5));
            };
        };
        const auto go = [](const char* to) {
            // goTo is the name box's path and takes ranges as well as cells; a refused address
            // fails the case.
            return [to](WorkbookWindow& w) { QVERIFY(w.goTo(QString::fromLatin1(to))); };
        };
        const auto all = [](std::initializer_list<std::function<void(WorkbookWindow&)>> steps) {
            return [steps = std::vector(steps)](WorkbookWindow& w) {
                for (const auto& step : steps) {
                    step(w);
                }
            };
        };
        const auto shift = Qt::ShiftModifier;
        const auto ctrl = Qt::ControlModifier;
        // Traces on the 4 by 4 sheet: Enter from B2 goes to B3, Tab to C3, Shift+Enter back up to
        // C2. Inside A1:B2, Enter runs down A1, A2 and then to the top of the next column, B1; Tab
        // runs across A1, B1, A2, B2, so four Tabs come back to A1. The selection stays while the
        // active cell moves in it, and Shift grows a new one from the active cell.
        const Case cases[] = {
            {"click, Ctrl+Home, Shift+Right",
             all({click("D5"), key(Qt::Key_Home, ctrl), key(Qt::Key_Right, shift)}), "A1:B1", "A1"},
            {"name box, Shift+Up", all({go("C3"), key(Qt::Key_Up, shift)}), "C2:C3", "C3"},
            {"Ctrl+End, Shift+Home", all({key(Qt::Key_End, ctrl), key(Qt::Key_Home, shift)}),
             "A4:D4", "D4"},
            {"Ctrl+Down, Shift+Ctrl+Right",
             all({click("B2"), key(Qt::Key_Down, ctrl), key(Qt::Key_Right, shift | ctrl)}), "B4:D4",
             "B4"},
            {"click, Shift+click", all({click("B2"), click("C4", shift)}), "B2:C4", "B2"},
            {"Shift+click after a jump", all({click("C4"), go("A1"), click("B2", shift)}), "A1:B2",
             "A1"},
            {"Shift+End", all({go("B2"), key(Qt::Key_End, shift)}), "B2:D2", "B2"},
            {"column header", all({go("B2"), header(2)}), "C1:C1048576", "C1"},
            {"Enter, Tab, Shift+Enter",
             all({go("B2"), key(Qt::Key_Return), key(Qt::Key_Tab), key(Qt::Key_Return, shift)}),
             "C2", "C2"},
            {"Enter round a selection",
             all({go("A1:B2"), key(Qt::Key_Return), key(Qt::Key_Return)}), "A1:B2", "B1"},
            {"Tab round a selection",
             all({go("A1:B2"), key(Qt::Key_Tab), key(Qt::Key_Tab), key(Qt::Key_Tab),
                  key(Qt::Key_Tab)}),
             "A1:B2", "A1"},
            {"Shift+arrow after Enter",
             all({go("A1:B2"), key(Qt::Key_Return), key(Qt::Key_Down, shift)}), "A2:A3", "A2"},
        };
        for (const Case& c : cases) {
            // Each case gets a fresh workbook and window, so no selection or active cell carries
            // over from the case before.
            Shown s("1,2,3,4\n5,6,7,8\n9,10,11,12\n13,14,15,16\n");
            WorkbookWindow window(s.instance, s.engine, s.prompts);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            c.act(window);
            // A failure message carries the case's name and the selection actually found.
            QVERIFY2(selected(window) == QString::fromLatin1(c.selection),
                     qPrintable(QString::fromLatin1(c.name) + ": " + selected(window)));
            QVERIFY2(window.nameBox()->text() == QString::fromLatin1(c.active), c.name);
            // The content bar must show the active cell's content as the model gives it.
            QCOMPARE(window.contentBar()->text(),
                     window.model()->cellContent(cellAt(window, c.active).row(),
                                                 cellAt(window, c.active).column()));
        }
    }

    // Save As to .csv names the sheets it leaves out; Cancel writes nothing. The workbook
    // stays unsaved, so closing asks again.
    void aCsvSaySWhichSheetsItLeavesOut() {
        Shown s("1,2\n");
        // Sheet 2 gets a cell too, so a .csv of Sheet1 would leave it out.
        pasteAt(s, s.instance->lastBook()->Sheets(2), "A1", "3\n");
        s.instance->lastBook()->Sheets(1)->Select();
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        s.prompts.path = s.dir / "one.csv";
        // The question is answered No first: saveAs fails and no file appears.
        s.prompts.confirmed = false;
        QVERIFY(!window.saveAs());
        QVERIFY(!std::filesystem::exists(s.prompts.path));
        QCOMPARE(s.prompts.questions.size(), std::size_t(1));
        // The question names the one sheet kept and the sheet not saved, each in curly quotes.
        QVERIFY2(
            s.prompts.questions[0].find("only \u201CSheet1\u201D") != std::string::npos &&
                s.prompts.questions[0].find("\u201CSecond\u201D is not saved") != std::string::npos,
            s.prompts.questions[0].c_str());
        s.prompts.confirmed = true;
        QVERIFY(window.saveAs());
        QVERIFY(std::filesystem::exists(s.prompts.path));
        // Even with the .csv written the window stays modified, since Second was not saved;
        // closing therefore asks, and Cancel keeps the window.
        QVERIFY(window.isWindowModified());
        window.show();
        s.prompts.answer = WorkbookPrompts::Unsaved::Cancel;
        QVERIFY(!window.close());
        QCOMPARE(s.prompts.asked, 1);
    }

    // The name box takes a sheet with the address; a list reaches any of 2,000 sheets.
    void manySheetsStayReachable() {
        Shown s("a\n");
        auto book = s.instance->lastBook();
        // Sheets 3 to 2000 are each added after the one before, so sheet i sits at tab i-1; sheet
        // 1000 is named It's to exercise quoting.
        std::shared_ptr<host::Sheet> last = book->Sheets(2);
        for (int i = 3; i <= 2000; ++i) {
            last = book->SheetsAdd(last);
            last->SetName(i == 1000 ? "It's" : "Data " + std::to_string(i));
        }
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Each address, the tab it must reach and the selection then shown: a quoted name with a
        // space, an unquoted name in another case, an apostrophe doubled inside quotes, and a
        // $-fixed address shown without the $ signs.
        const std::tuple<const char*, int, const char*> good[] = {
            {"'Data 1500'!B2:C5", 1499, "B2:C5"},
            {"second!a1", 1, "A1"},
            {"'It''s'!$C$3", 999, "C3"},
            {"Sheet1!B2", 0, "B2"},
        };
        for (const auto& [typed, tab, selection] : good) {
            QVERIFY2(window.goTo(QString::fromUtf8(typed)), typed);
            QCOMPARE(window.tabs()->currentIndex(), tab);
            QCOMPARE(selected(window), QString::fromLatin1(selection));
        }
        // Refused in turn: an unknown sheet, an unclosed quote, an empty sheet name, row 0 and a
        // lone apostrophe inside quotes. The tab stays at 0, where the last accepted address,
        // Sheet1!B2, left it.
        for (const char* wrong : {"Nope!A1", "'Data 3!A1", "!A1", "Second!A0", "'It's'!A1"}) {
            QVERIFY2(!window.goTo(QString::fromUtf8(wrong)), wrong);
            QCOMPARE(window.tabs()->currentIndex(), 0);
        }
        // The last refused address, 'It's'!A1, is quoted in the status bar.
        QVERIFY(window.statusBar()->currentMessage().contains(QStringLiteral("It's")));

        // A right click on the tab arrows opens the list; typing narrows it, Enter goes.
        const auto arrows = window.tabs()->findChildren<QToolButton*>();
        QCOMPARE(arrows.size(), 2);
        SheetList* list = nullptr;
        for (QToolButton* arrow : arrows) {  // the left one disabled at the first tab
            QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(2, 2),
                                         arrow->mapToGlobal(QPoint(2, 2)));
            QApplication::sendEvent(arrow, &rightClick);
            list = window.findChild<SheetList*>();
            QVERIFY(list != nullptr && list->isVisible());
            list->hide();
        }
        // Each pass hid the list, so it is shown again to try the filter on all 2,000 names.
        list->show();
        QCOMPARE(list->list()->count(), 2000);
        // The filter ignores case, and Enter goes to Data 1999 at tab 1998 and closes the list.
        list->filter()->setText(QStringLiteral("data 1999"));
        QTest::keyClick(list->filter(), Qt::Key_Return);
        QCOMPARE(window.tabs()->currentIndex(), 1998);
        QVERIFY(!list->isVisible());
    }

    // Columns past the 256th are fitted when they come into view.
    void columnsFarRightAreFittedWhenScrolledTo() {
        // 299 commas put the 40 w's in the 300th column, index 299, past the first 256.
        Shown s(std::string(299, ',') + std::string(40, 'w') + "\n");
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int standard = window.grid()->horizontalHeader()->defaultSectionSize();
        // Before any scrolling that column keeps the default width: columns this far right are not
        // fitted up front.
        QCOMPARE(window.grid()->columnWidth(299), standard);
        window.grid()->scrollTo(window.model()->index(0, 299));
        // The fitting happens on events that follow the scroll, so they are processed before the
        // width is read.
        QCoreApplication::processEvents();
        QVERIFY(
            window.grid()->columnWidth(299) >
            QFontMetrics(window.grid()->font()).horizontalAdvance(QString(40, QLatin1Char('w'))));
    }

    void escapeClosesTheFindBarFromAnyControl() {
        Shown s("x\n");
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        FindBar& find = *window.findBar();
        // Every child that can take focus and shows with the bar is tried in turn; the bar is
        // reopened each time so Escape has something to close, and a failure names the control's
        // class.
        for (QWidget* control : find.findChildren<QWidget*>()) {
            if (control->focusPolicy() == Qt::NoFocus || !control->isVisibleTo(&find)) {
                continue;
            }
            find.open();
            QVERIFY(find.isVisible());
            QTest::keyClick(control, Qt::Key_Escape);
            QVERIFY2(!find.isVisible(), control->metaObject()->className());
        }
    }

    // One Header Row with nothing to take away says so and leaves no Undo step.
    void oneHeaderRowThatChangesNothingSaysSo() {
        Shown s("id,name\n1,x\n");
        // The second block's header, key,value, differs from the first's, id,name, so One Header
        // Row finds no repeated header to drop.
        pasteAt(s, s.instance->lastBook()->ActiveSheet(), "A3", "key,value\n2,y\n");
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        auto* data = window.findChild<QMenu*>(QStringLiteral("DataMenu"));
        // The menu works out which commands apply when it is about to show; emitting the signal
        // runs that without opening it. The test takes the first action as One Header Row.
        emit data->aboutToShow();
        QAction* oneHeader = data->actions().front();
        QVERIFY(oneHeader->isEnabled());
        oneHeader->trigger();
        QVERIFY(window.statusBar()->currentMessage().contains(QStringLiteral("nothing changed")));
        QVERIFY(!window.canUndo());
        // A3 still holds key: nothing was moved or removed.
        QCOMPARE(window.model()->cellText(2, 0), QStringLiteral("key"));
    }

    // A command that cannot apply is greyed out and says why.
    void dataCommandsThatCannotApplySayWhy() {
        Shown s("id,name\n1,x\n");
        // With a single block on the sheet the command is disabled, and its tooltip and status tip
        // give the same reason.
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        auto* data = window.findChild<QMenu*>(QStringLiteral("DataMenu"));
        emit data->aboutToShow();
        QAction* oneHeader = data->actions().front();
        QVERIFY(!oneHeader->isEnabled());
        QCOMPARE(oneHeader->toolTip(),
                 QStringLiteral("no sheet holds more than one block with cells"));
        QCOMPARE(oneHeader->statusTip(), oneHeader->toolTip());
    }

    // The workbook window's memory lives in a group of its own; the old key moves there once.
    void theWindowKeepsItsSettingsInAGroupOfItsOwn() {
        TempDir config;
        TempDir folders;
        std::filesystem::create_directories(folders / "old");
        std::filesystem::create_directories(folders / "new");
        // User-scope INI files are sent to a temporary folder, so the test neither reads nor
        // changes real settings; the last statement puts the path back.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(config.path()));
        // Each ini() is a fresh QSettings destroyed at the end of its statement, which writes it
        // out, so later reads see the file as it then stands.
        const auto ini = [] {
            return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                               QStringLiteral("Kelvarin"));
        };
        // The old layout: the folder key beside another option in the program's own group.
        ini()->setValue(QStringLiteral("Melvantra/Option1"), QStringLiteral("0"));
        ini()->setValue(QStringLiteral("Melvantra/LastSaveFolder"),
                        QString::fromStdString(folders / "old"));
        QVERIFY(ini()->fileName().startsWith(QString::fromStdString(config.path())));
        QtSettingsStore settings;
        // The start folder first comes from the old key; remembering a new folder moves the key
        // into the WorkbookWindow group and removes the old one, leaving Option1 where it was.
        QCOMPARE(SaveAsStartFolder(settings), folders / "old");
        RememberSaveFolder(settings, folders / "new/x.xlsx");
        QCOMPARE(SaveAsStartFolder(settings), folders / "new");
        const auto after = ini();
        after->beginGroup(QStringLiteral("Melvantra"));
        QCOMPARE(after->childKeys(), QStringList{QStringLiteral("Option1")});
        after->endGroup();
        QCOMPARE(after->value(QStringLiteral("WorkbookWindow/LastSaveFolder")).toString(),
                 QString::fromStdString(folders / "new"));
        // The INI path goes back to XDG_CONFIG_HOME, or to ~/.config when that is unset.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + "/.config"));
    }

    // Closing a large workbook gives its memory back to the system.
    void closingALargeWorkbookGivesItsMemoryBack() {
        std::string csv;
        // 300,000 rows of three cells make a workbook large enough that memory kept after closing
        // would show in the resident size.
        for (int r = 0; r < 300000; ++r) {
            csv += "row " + std::to_string(r) + ",text " + std::to_string(r * 7) + "," +
                   std::to_string(r) + ".25\n";
        }
        Shown s(csv);
        auto* window = new WorkbookWindow(s.instance, s.engine, s.prompts);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Discard answers the unsaved-work question, so close succeeds without writing anything.
        s.prompts.answer = WorkbookPrompts::Unsaved::Discard;
        QVERIFY(window->close());
        delete window;
        // Pending events run so deferred deletions are done before memory is read.
        QCoreApplication::processEvents();
        // What the heap still holds free beyond its pages in use: a trim now would give it
        // back, which the closed window has done already.
        const long closed = memoryKb("VmRSS");
        ::malloc_trim(0);
        const long trimmed = memoryKb("VmRSS");
        // The test passes when trimming gives back under 1 MiB more than closing already did.
        QVERIFY2(closed - trimmed < 1024,
                 qPrintable(QStringLiteral("%1 kB, then %2 kB").arg(closed).arg(trimmed)));
    }

    void aNumberTooWideForItsColumnIsRoundedNeverCut() {
        const QFontMetrics metrics(QApplication::font());
        const QString barcode = QStringLiteral("4006381333931");
        // Widths from roomy to very narrow: each result must fit its room and be # marks, empty,
        // or the barcode rounded to within 1 percent, never cut into a different number.
        for (const int room : {200, 60, 45, 30, 20}) {
            const QString shown = FitNumberText(barcode, 4006381333931.0, true, metrics, room);
            QVERIFY(metrics.horizontalAdvance(shown) <= room);
            if (shown.startsWith(QLatin1Char('#')) || shown.isEmpty()) {
                continue;
            }
            bool number = false;
            const double value = shown.toDouble(&number);
            QVERIFY2(number && std::abs(value - 4006381333931.0) < 4006381333931.0 * 0.01,
                     qPrintable(shown));  // the same number, only rounded
        }
        // A non-General value, a date here, that does not fit 20 pixels shows only # marks, as
        // many as the function returns.
        QCOMPARE(
            FitNumberText(QStringLiteral("2024-03-05"), 45356, false, metrics, 20),
            QString(QStringLiteral("#").repeated(
                FitNumberText(QStringLiteral("2024-03-05"), 45356, false, metrics, 20).size())));
    }

    // A formatted cell shows what its .csv field holds, through the one formatter; only a
    // column too narrow for it shows # marks instead.
    void formattedCellsShowTheirCsvText() {
        TempDir dir;
        // Each line of the table is a number format code and two values; the Python script turns
        // it into formats.xlsx, and its exit status is checked, with its output as the message,
        // before the workbook is opened.
        dir.write("table.tsv",
                  "#,##0.00\t987.5\t-2.675\ndd/mm/yyyy hh:mm\t45356.75\t45357.25\n"
                  "[h]:mm:ss\t1.5\t0.25\n# ?/?\t0.75\t3.25\n0.0%;[Red](0.0%)\t0.125\t-0.5\n");
        int status = 0;
        const std::string log =
            Capture({"/usr/bin/python3", MELVANTRA_TESTS "/support/make_formats_workbook.py",
                     dir / "table.tsv", dir / "formats.xlsx"},
                    &status, true);
        // WEXITSTATUS takes the exit code out of the status that Capture filled in.
        QVERIFY2(WEXITSTATUS(status) == 0, log.c_str());
        Engine engine;
        auto app = engine.CreateInstance();
        auto book = std::dynamic_pointer_cast<Book>(app->WorkbooksOpen(dir / "formats.xlsx"));
        ScriptedPrompts prompts;
        WorkbookWindow window(std::dynamic_pointer_cast<Instance>(app), engine, prompts);
        // SaveCsv writes the active sheet, so the .csv holds each cell as formatted, to compare
        // with what the grid shows.
        SaveCsv(*book->active(), dir / "formats.csv");
        std::ifstream csv(dir / "formats.csv");
        SheetModel& model = *window.model();
        // Traces: 987.5 under #,##0.00 gives 987.50; 1.5 days under [h]:mm:ss gives 36:00:00;
        // 0.125 under 0.0% gives 12.5%, and -0.5 takes the second, bracketed section, (50.0%).
        const QStringList expected[] = {
            {"987.50", "-2.68"},     {"05/03/2024 18:00", "06/03/2024 06:00"},
            {"36:00:00", "6:00:00"}, {" 3/4", "3 1/4"},
            {"12.5%", "(50.0%)"},
        };
        const QFontMetrics metrics(QApplication::font());
        int row = 0;
        for (std::string line; std::getline(csv, line); ++row) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            QStringList shown;
            for (int column = 1; column < 3; ++column) {
                const QModelIndex index = model.index(row, column);
                const QString text = model.data(index, Qt::DisplayRole).toString();
                shown << text;
                // With 1000 pixels of room the text comes back unchanged; with one pixel less than
                // it needs, the formatted text turns into # marks only, never a cut value.
                QCOMPARE(FitNumberText(text, model.data(index, SheetModel::kNumberRole).toDouble(),
                                       model.data(index, SheetModel::kGeneralRole).toBool(),
                                       metrics, 1000),
                         text);
                const QString narrow =
                    FitNumberText(text, model.data(index, SheetModel::kNumberRole).toDouble(),
                                  false, metrics, metrics.horizontalAdvance(text) - 1);
                QVERIFY(!narrow.isEmpty() && narrow.count(QLatin1Char('#')) == narrow.size());
            }
            QCOMPARE(shown, expected[row]);
            // The code in the first field may hold commas: the shown cells end the line.
            QVERIFY2(QString::fromStdString(line).endsWith(QLatin1Char(',') +
                                                           shown.join(QLatin1Char(','))),
                     line.c_str());
        }
        // Five format lines in the table give five CSV lines.
        QCOMPARE(row, 5);
    }

    // A cell shows at most 11 characters of a General number; the content bar, the
    // clipboard and Find use its full text, never "1e+06".
    void generalNumbersInTheirCellsAndInFull() {
        // Four rows of three values; the last one, 0.07, has no case below.
        Shown s(
            "100000,1000000,0.0001\n5000000000,-1000000,0.000012345\n"
            "123456789012,0.333333333333333,1e16\n4006381333931,0.000001,0.07\n");
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        const QFontMetrics metrics(QApplication::font());
        // full is the text the model, the content bar, the clipboard and Find use; cell is what
        // FitNumberText shows with room to spare. 123456789012 has 12 digits, past 11 characters,
        // so the cell shows 1.23457E+11; 0.333333333333333 is cut to 11 characters, 0.333333333;
        // 1e16 and 0.000001 are 1E+16 and 1E-06 even in full.
        const struct {
            int row, column;
            const char* full;
            const char* cell;
        } cases[] = {
            {0, 0, "100000", "100000"},
            {0, 1, "1000000", "1000000"},
            {0, 2, "0.0001", "0.0001"},
            {1, 0, "5000000000", "5000000000"},
            {1, 1, "-1000000", "-1000000"},
            {1, 2, "0.000012345", "0.000012345"},
            {2, 0, "123456789012", "1.23457E+11"},
            {2, 1, "0.333333333333333", "0.333333333"},
            {2, 2, "1E+16", "1E+16"},
            {3, 0, "4006381333931", "4.00638E+12"},
            {3, 1, "1E-06", "1E-06"},
        };
        SheetModel& model = *window.model();
        for (const auto& c : cases) {
            const QModelIndex index = model.index(c.row, c.column);
            QCOMPARE(model.data(index, Qt::DisplayRole).toString(), QString(c.full));
            QCOMPARE(
                FitNumberText(model.data(index, Qt::DisplayRole).toString(),
                              model.data(index, SheetModel::kNumberRole).toDouble(),
                              model.data(index, SheetModel::kGeneralRole).toBool(), metrics, 1000),
                QString(c.cell));
            window.grid()->setCurrentIndex(index);
            QCOMPARE(window.contentBar()->text(), QString(c.full));
        }
        // The copied block A1:C2 comes out as full text, tab-separated, with a newline after each
        // row.
        window.grid()->selectionModel()->select(
            QItemSelection(model.index(0, 0), model.index(1, 2)),
            QItemSelectionModel::ClearAndSelect);
        window.copySelection();
        QCOMPARE(QApplication::clipboard()->text(),
                 QStringLiteral("100000\t1000000\t0.0001\n5000000000\t-1000000\t0.000012345\n"));
        // Find starts after C4, wraps to the top, passes A1's 100000, which does not contain
        // 1000000, and stops at B1.
        window.findBar()->text()->setText(QStringLiteral("1000000"));
        window.grid()->setCurrentIndex(model.index(3, 2));
        QVERIFY(window.findNext(true));
        QCOMPARE(window.grid()->currentIndex(), model.index(0, 1));

        // The status bar's figures by the same rule, in 15 significant digits.
        window.grid()->selectionModel()->select(
            QItemSelection(model.index(0, 2), model.index(1, 2)),
            QItemSelectionModel::ClearAndSelect);
        // C1 and C2 hold 0.0001 and 0.000012345: the Sum is 0.000112345 and the Average half of
        // it, 0.0000561725.
        QCOMPARE(window.figures()->text(),
                 QStringLiteral("Average: 0.0000561725    Count: 2    Sum: 0.000112345"));
        window.grid()->selectionModel()->select(
            QItemSelection(model.index(1, 0), model.index(2, 2)),
            QItemSelectionModel::ClearAndSelect);
        // Rows 2 and 3 across all columns sum to 10000128455789012.33..., shown to 15 digits as
        // 1.0000128455789E+16; the average over six, 1666688075964835.39, rounds at the 15th digit
        // to 1666688075964840.
        QCOMPARE(
            window.figures()->text(),
            QStringLiteral("Average: 1666688075964840    Count: 6    Sum: 1.0000128455789E+16"));
    }

    void showsTheSheetsAndAMillionRowsWithoutMaterialisingThem() {
        std::string csv;
        // Row r holds r and "t" followed by r, for every row of the sheet, so the last row holds
        // 1048576 and t1048576.
        for (int r = 1; r <= 1048576; ++r) {
            csv += std::to_string(r) + ",t" + std::to_string(r) + "\n";
        }
        Shown s(csv);
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        window.show();
        SheetModel* model = window.model();
        // The model reports the whole sheet, 1,048,576 rows by 16,384 columns, and the last
        // column, index 16383, is XFD.
        QCOMPARE(model->rowCount(), 1048576);
        QCOMPARE(model->columnCount(), 16384);
        QCOMPARE(model->headerData(16383, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("XFD"));
        const auto start = std::chrono::steady_clock::now();
        // The jump to the bottom and the events it raises are timed together against a 2-second
        // bound.
        window.grid()->scrollToBottom();
        QCoreApplication::processEvents();
        QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(2));
        QCOMPARE(model->data(model->index(1048575, 0), Qt::DisplayRole).toString(),
                 QStringLiteral("1048576"));
        QCOMPARE(model->data(model->index(1048575, 1), Qt::DisplayRole).toString(),
                 QStringLiteral("t1048576"));
        // Numbers are aligned right and text left.
        QCOMPARE(model->data(model->index(0, 0), Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
                 int(Qt::AlignRight));
        QCOMPARE(model->data(model->index(0, 1), Qt::TextAlignmentRole).toInt() & Qt::AlignLeft,
                 int(Qt::AlignLeft));
        QCOMPARE(window.tabs()->count(), 2);
        QCOMPARE(window.tabs()->tabText(1), QStringLiteral("Second"));
        QCOMPARE(window.grid()->currentIndex(), model->index(0, 0));
        // A book made by pasting was never saved, so the window is modified and titled Book1.
        QVERIFY(window.isWindowModified());
        QVERIFY(window.windowTitle().startsWith(QStringLiteral("Book1")));
        // A whole column selected: the figures cover every used row of it.
        window.grid()->selectionModel()->select(
            QItemSelection(model->index(0, 0), model->index(1048575, 0)),
            QItemSelectionModel::ClearAndSelect);
        // The sum of 1 to 1,048,576 is 1,048,576 × 1,048,577 / 2 = 549,756,338,176, and the
        // average 524,288.5.
        QCOMPARE(window.figures()->text(),
                 QStringLiteral("Average: 524288.5    Count: 1048576    Sum: 549756338176"));
    }

    void theNameBoxAndContentBarShowWhereAndWhat() {
        // A1 is a 13-digit number, B2 a quoted field with a line break, B3 TRUE.
        Shown s("4006381333931,x\n0.1,\"two\nlines\"\n3,TRUE\n");
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        QCOMPARE(window.nameBox()->text(), QStringLiteral("A1"));
        QCOMPARE(window.contentBar()->text(), QStringLiteral("4006381333931"));
        // goTo takes lower case and $ signs, and the name box shows the plain address.
        QVERIFY(window.goTo(QStringLiteral("$b$2")));
        QCOMPARE(window.grid()->currentIndex(), window.model()->index(1, 1));
        QCOMPARE(window.nameBox()->text(), QStringLiteral("B2"));
        // The line break shows as the ↵ sign, keeping the content bar to one line.
        QCOMPARE(window.contentBar()->text(), QStringLiteral("two\u21B5lines"));
        // Spaces around the text are ignored; for a range the name box shows its first cell, the
        // active one.
        QVERIFY(window.goTo(QStringLiteral(" A1:B3 ")));
        QCOMPARE(selected(window), QStringLiteral("A1:B3"));
        QCOMPARE(window.nameBox()->text(), QStringLiteral("A1"));
        // Count covers all six non-empty cells, while Sum and Average take only the three numbers:
        // 4006381333931 + 0.1 + 3 = 4006381333934.1, and a third of that is 1335460444644.7.
        QCOMPARE(window.figures()->text(),
                 QStringLiteral("Average: 1335460444644.7    Count: 6    Sum: 4006381333934.1"));
        // Refused: empty text, row 0, column XFE past XFD, row 1048577 past the last, digits
        // before letters, and plain words; name box and selection keep what they had, and the
        // status bar quotes the last one.
        for (const char* wrong : {"", "A0", "XFE1", "A1048577", "1A", "hello world"}) {
            QVERIFY2(!window.goTo(QString::fromLatin1(wrong)), wrong);
        }
        QCOMPARE(window.nameBox()->text(), QStringLiteral("A1"));  // left as it was
        QCOMPARE(selected(window), QStringLiteral("A1:B3"));
        QVERIFY(window.statusBar()->currentMessage().contains(QStringLiteral("hello world")));
        // Typing into the read-only grid says why nothing happens.
        QTest::keyClick(window.grid(), Qt::Key_A);
        QVERIFY(window.statusBar()->currentMessage().startsWith(QStringLiteral("Read-only here")));
        // A1 still holds its number: the key changed nothing.
        QCOMPARE(window.model()->cellText(0, 0), QStringLiteral("4006381333931"));
    }

    // Unsaved work goes to the application as a private copy named after the workbook,
    // removed with the window; saved work as its own file. Save As offers the last name.
    void opensInTheSpreadsheetApplication() {
        Shown s("Zoë,7\n");
        // The window is held by unique_ptr so that reset, at the end, can check that its private
        // copies go with it.
        auto window = std::make_unique<WorkbookWindow>(s.instance, s.engine, s.prompts);
        QVERIFY(window->openInSpreadsheetApplication());
        QCOMPARE(s.prompts.opened.size(), std::size_t(1));
        const std::string copy = s.prompts.opened.back();
        // Unsaved, the workbook is written as Book1.xlsx into a folder only its owner may read,
        // write and enter.
        QVERIFY(copy.ends_with("/Book1.xlsx"));
        QCOMPARE(std::filesystem::status(std::filesystem::path(copy).parent_path()).permissions(),
                 std::filesystem::perms::owner_all);
        // In the copy, cell 1/1 is the string Zoë and 1/2 the number 7.
        QVERIFY(readBack(copy).find("1/1:s:Zoë\n1/2:n:7") != std::string::npos);
        QVERIFY(window->isWindowModified());  // a copy is not a save

        s.prompts.path = s.dir / "kept.xlsx";
        QVERIFY(window->saveAs());
        // Save As suggests the workbook's name with .xlsx; once saved as .xlsx, opening hands over
        // that file itself.
        QCOMPARE(s.prompts.suggested.back(), std::string("Book1.xlsx"));
        QVERIFY(window->openInSpreadsheetApplication());
        QCOMPARE(s.prompts.opened.back(), s.prompts.path);

        // A .csv holds no workbook: the copy takes its name.
        s.prompts.path = s.dir / "march.csv";
        QVERIFY(window->saveAs());
        // After the .csv save the suggestion was still kept.xlsx, the last name given; the .csv
        // cannot be handed over as the workbook, so a copy named march.xlsx is made in a private
        // folder, and the next Save As suggests march.csv.
        QCOMPARE(s.prompts.suggested.back(), std::string("kept.xlsx"));
        QVERIFY(window->openInSpreadsheetApplication());
        const std::string named = s.prompts.opened.back();
        QVERIFY2(named.ends_with("/march.xlsx") && named.find("/melvantra-") != std::string::npos,
                 named.c_str());
        QVERIFY(window->saveAs());
        QCOMPARE(s.prompts.suggested.back(), std::string("march.csv"));

        // With handled false nothing took the file: the open returns false and the error explains
        // it.
        s.prompts.handled = false;
        QVERIFY(!window->openInSpreadsheetApplication());
        QVERIFY(s.prompts.errors.back().starts_with("No application is set up"));
        // Destroying the window must remove the folders of both private copies.
        window.reset();
        for (const std::string& gone : {copy, named}) {
            QVERIFY2(!std::filesystem::exists(std::filesystem::path(gone).parent_path()),
                     gone.c_str());
        }
    }

    // The desktop's default application for .xlsx gets the file: a stand-in handler,
    // registered with xdg-mime in private data and configuration folders.
    void theDesktopDefaultHandlerGetsTheWorkbook() {
        TempDir dir;
        // The handler script copies whatever file it is given to received.xlsx, so a file there
        // shows the desktop chose it.
        const std::string received = dir / "received.xlsx";
        const std::string script =
            dir.write("standin.sh", "#!/bin/sh\ncp \"$1\" " + received + "\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(dir / "data/applications");
        // A desktop entry for the script, claiming the .xlsx MIME type, goes into a private data
        // folder; xdg-mime then makes it the default in the private configuration folder, away
        // from the user's own settings.
        dir.write("data/applications/melvantra-standin.desktop",
                  "[Desktop Entry]\nType=Application\nName=Stand-in\nExec=" + script +
                      " %f\nMimeType=application/"
                      "vnd.openxmlformats-officedocument.spreadsheetml.sheet;\n");
        std::filesystem::create_directories(dir / "config");
        // The old XDG_CONFIG_HOME is kept to put back at the end.
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir / "data"));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir / "config"));
        if (qgetenv("DISPLAY").isEmpty()) {
            qputenv("DISPLAY", ":99");  // the desktop opener wants one; the stand-in does not
        }
        Capture({"/usr/bin/xdg-mime", "default", "melvantra-standin.desktop",
                 "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"});

        Shown s("handed,on\n");
        s.prompts.path = s.dir / "result.xlsx";
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        QVERIFY(window.saveAs());
        QtSettingsStore settings;
        QtDesktop services;
        // QtWorkbookPrompts is the real desktop implementation, so the open goes through the
        // desktop's opener.
        QtWorkbookPrompts desktop(settings, services);
        QVERIFY(desktop.openInApplication(s.prompts.path));
        // The handler runs in its own process: the file is awaited for up to 15 seconds, then its
        // contents for up to 5 more, since the copy may still be under way.
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(received), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(
            readBack(received).find("1/1:s:handed\n1/2:s:on") != std::string::npos, 5000);
        qputenv("XDG_CONFIG_HOME", oldConfig);
        qunsetenv("XDG_DATA_HOME");
    }

    void saveAsStartsWhereTheLastSaveWent() {
        TempDir dir;
        QtSettingsStore settings;
        // fallback is where Save As starts with nothing remembered, and it must be a folder that
        // exists.
        const std::string fallback = SaveAsStartFolder(settings);
        QVERIFY(QFileInfo(ToQString(fallback)).isDir());
        std::filesystem::create_directories(dir / "results");
        RememberSaveFolder(settings, dir / "results/march.xlsx");
        QCOMPARE(SaveAsStartFolder(settings), dir / "results");
        std::filesystem::remove_all(dir / "results");
        QCOMPARE(SaveAsStartFolder(settings), fallback);  // gone: back to Documents or home
    }

    void findsOnThisSheetAndOnTheOthers() {
        // Sheet 1 holds pear, in some case, in B1, A2 and B3; Sheet 2 gets kiwi and whole pear in
        // A1 and A2.
        Shown s("apple,Pear\nPEAR,42\nplum,pear tree\n");
        auto other = std::dynamic_pointer_cast<Sheet>(s.instance->lastBook()->Sheets(2));
        s.engine.CreateInstance()
            ->WorkbooksOpen(s.dir.write("more.csv", "kiwi\nwhole pear\n"))
            ->ActiveSheet()
            ->UsedRange()
            ->Copy();
        other->Paste();
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        FindBar& find = *window.findBar();
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(!find.isVisible());
        QTest::keyClick(window.grid(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(find.isVisible());
        find.text()->setText(QStringLiteral("pear"));
        const auto at = [&] {
            const QModelIndex i = window.grid()->currentIndex();
            return std::make_tuple(window.tabs()->currentIndex(), i.row(), i.column());
        };
        // findNext(true) goes forward along the rows and false goes back; at() gives the tab, row
        // and column reached.
        QVERIFY(window.findNext(true));
        QCOMPARE(at(), std::make_tuple(0, 0, 1));  // any case
        QVERIFY(window.findNext(true));
        QCOMPARE(at(), std::make_tuple(0, 1, 0));
        QVERIFY(window.findNext(true));
        QCOMPARE(at(), std::make_tuple(0, 2, 1));
        QVERIFY(window.findNext(true));
        QCOMPARE(at(), std::make_tuple(0, 0, 1));  // this sheet only: round to the start
        QVERIFY(window.findNext(false));
        QCOMPARE(at(), std::make_tuple(0, 2, 1));
        // Scope 1 searches the whole workbook: after B3 comes Sheet 2's A2, then back round to
        // Sheet 1's B1.
        find.scope()->setCurrentIndex(1);
        QVERIFY(window.findNext(true));
        QCOMPARE(at(), std::make_tuple(1, 1, 0));  // on the second sheet
        QVERIFY(window.findNext(true));
        QCOMPARE(at(), std::make_tuple(0, 0, 1));  // and round
        // With Match case and Whole cell, PEAR matches only A2, and pea matches nothing, which the
        // status bar reports.
        find.matchCase()->setChecked(true);
        find.wholeCell()->setChecked(true);
        find.text()->setText(QStringLiteral("PEAR"));
        QVERIFY(window.findNext(true));
        QCOMPARE(at(), std::make_tuple(0, 1, 0));
        find.text()->setText(QStringLiteral("pea"));
        QVERIFY(!window.findNext(true));
        QVERIFY(window.statusBar()->currentMessage().startsWith(QStringLiteral("Nothing found")));
        find.matchCase()->setChecked(false);
        find.wholeCell()->setChecked(false);
        find.text()->setText(QStringLiteral("42"));  // numbers as shown
        QVERIFY(window.findNext(true));
        QCOMPARE(at(), std::make_tuple(0, 1, 1));
    }

    void columnsFitTheirContentAndTextRunsOnOverEmptyCells() {
        const std::string longText(300, 'w');
        // A1 is the barcode number, B1 is 1, C1 holds 300 w's; A2 is text, with B2 and C2 empty.
        Shown s("4006381333931,1," + longText + "\nrunning on past its own cell,,\n");
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTableView* grid = window.grid();
        const QFontMetrics metrics(grid->font());
        // A General number shows at most 11 characters, and its column fits them.
        const int barcode = metrics.horizontalAdvance(QStringLiteral("4.00638E+12"));
        // The barcode's column is wider than its 11-character form, and with 6 pixels less room
        // the number still shows as 4.00638E+12.
        QVERIFY(grid->columnWidth(0) > barcode);
        QCOMPARE(FitNumberText(QStringLiteral("4006381333931"), 4006381333931.0, true, metrics,
                               grid->columnWidth(0) - 6),
                 QStringLiteral("4.00638E+12"));
        QVERIFY(grid->columnWidth(1) < grid->horizontalHeader()->defaultSectionSize());
        // 300 w's would need far more than 480 pixels; the fit stops there.
        QCOMPARE(grid->columnWidth(2), 480);  // bounded
        // A width the user sets stays when the sheet is shown again.
        grid->setColumnWidth(1, 150);
        // Switching to the other tab and back must keep the width the user set.
        window.tabs()->setCurrentIndex(1);
        window.tabs()->setCurrentIndex(0);
        QCOMPARE(grid->columnWidth(1), 150);

        // A2's text runs on over B2, which is empty: B2's area is painted with it.
        grid->setColumnWidth(0, 40);
        grid->setColumnWidth(1, 150);
        QCoreApplication::processEvents();
        // Column A shrinks to 40 and B widens so A2's text must run on into B2; after the repaint
        // the viewport is grabbed and pixels darker than mid-grey are counted inside B2, 2 pixels
        // in from each edge to miss the grid lines.
        const QImage shot = grid->viewport()->grab().toImage();
        const QRect b2 = grid->visualRect(window.model()->index(1, 1)).adjusted(2, 2, -2, -2);
        int dark = 0;
        for (int y = b2.top(); y <= b2.bottom(); ++y) {
            for (int x = b2.left(); x <= b2.right(); ++x) {
                dark += qGray(shot.pixel(x, y)) < 128;
            }
        }
        // More than 20 dark pixels means text was painted over B2.
        QVERIFY(dark > 20);
    }

    // Two Data commands and one Undo through the menu, then the result saved and read back.
    void dataCommandsApplyAndUndoTakesTheLastBack() {
        TempDir dir;
        Engine engine;
        auto app = engine.CreateInstance();
        auto book = app->WorkbooksAdd();
        // a.csv lands at A1 as a header and two rows, b.csv at A4 as a header and one row: two
        // blocks with the same header.
        for (const auto& [name, at] : {std::pair{"a.csv", "A1"}, std::pair{"b.csv", "A4"}}) {
            engine.CreateInstance()
                ->WorkbooksOpen(dir.write(
                    name, std::string("id,name\n") + (name[0] == 'a' ? "1,x\n2,y\n" : "3,z\n")))
                ->ActiveSheet()
                ->UsedRange()
                ->Copy();
            book->ActiveSheet()->RangeAt(at)->Select();
            book->ActiveSheet()->Paste();
        }
        ScriptedPrompts prompts;
        WorkbookWindow window(std::dynamic_pointer_cast<Instance>(app), engine, prompts);
        auto* data = window.findChild<QMenu*>(QStringLiteral("DataMenu"));
        QVERIFY(data != nullptr);
        // Finds a menu action by its visible text: aboutToShow is emitted first so enabled states
        // are current, and & mnemonics are stripped before comparing; nullptr when none matches.
        const auto action = [&](const QString& text) {
            emit data->aboutToShow();
            for (QAction* a : data->actions()) {
                if (a->text().remove(QLatin1Char('&')) == text) {
                    return a;
                }
            }
            return static_cast<QAction*>(nullptr);
        };
        QVERIFY(action(QStringLiteral("One Header Row"))->isEnabled());
        // One Header Row drops the second id,name header, and once done it no longer applies.
        action(QStringLiteral("One Header Row"))->trigger();
        QVERIFY(!action(QStringLiteral("One Header Row"))->isEnabled());  // done once
        // Add Source Column puts Source in A1 and each row's file in column A; row 3 is now
        // b.csv's data row.
        action(QStringLiteral("Add Source Column"))->trigger();
        QCOMPARE(window.model()->cellText(0, 0), QStringLiteral("Source"));
        QCOMPARE(window.model()->cellText(3, 0), QStringLiteral("b.csv"));
        QVERIFY(window.canUndo());
        // Undo takes back only the source column, so A1 is id again and the saved file holds the
        // header and three data rows left by One Header Row.
        window.undo();  // Edit > Undo
        QCOMPARE(window.model()->cellText(0, 0), QStringLiteral("id"));
        prompts.path = dir / "result.xlsx";
        QVERIFY(window.saveAs());
        QCOMPARE(QString::fromStdString(readBack(prompts.path)),
                 QStringLiteral("sheet Sheet1 active\n1/1:s:id\n1/2:s:name\n2/1:n:1.0\n2/2:s:x\n"
                                "3/1:n:2.0\n3/2:s:y\n4/1:n:3.0\n4/2:s:z\n"));
        // A command that cannot apply says why and changes nothing.
        window.combine([](Book&) { throw Failure("not here", 1); });
        // The text of the thrown Failure is what the error shows.
        QCOMPARE(prompts.errors.back(), std::string("not here"));
    }

    // The saved .xlsx keeps the widths: fitted ones as the file's own fit gives them, one the
    // user dragged as dragged; a stacked result that went on to a second sheet saves as one
    // .csv, with nothing to ask.
    void savedFilesKeepWidthsAndTheWholeStackedTable() {
        Shown s("id,name\n1,somewhat longer text\n");
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.grid()->setColumnWidth(1, 150);
        QVERIFY(window.saveTo(s.dir / "widths.xlsx"));
        const int digit = window.grid()->fontMetrics().horizontalAdvance(QLatin1Char('0'));
        // The 150 dragged pixels in 7-pixel digit units, rounded: with a 9-pixel digit, (1050 + 4)
        // / 9 = 117.
        const int setPixels = (150 * 7 + digit / 2) / digit;
        // Column A keeps the width FitColumnPixels gives for Sheet1's cells; both widths go
        // through FileColumnWidth and are compared with what openpyxl reads, printed with %g.
        const std::vector<int> fitted =
            FitColumnPixels(s.instance->lastBook()->sheets().front()->cells());
        const QString expected = QStringLiteral("%1 %2\n")
                                     .arg(FileColumnWidth(fitted[0]))
                                     .arg(FileColumnWidth(setPixels));
        QCOMPARE(QString::fromStdString(
                     Capture({"/usr/bin/python3", "-c",
                              "import openpyxl,sys\ns=openpyxl.load_workbook(sys.argv[1]).active\n"
                              "print('%g %g' % (s.column_dimensions['A'].width, "
                              "s.column_dimensions['B'].width))",
                              s.dir / "widths.xlsx"})),
                 expected);

        // Blocks stacked on Sheet1 and continued on Sheet2, as an import leaves a long run.
        TempDir dir;
        Engine engine;
        auto app = engine.CreateInstance();
        auto book = app->WorkbooksAdd();
        const auto paste = [&](const std::shared_ptr<host::Sheet>& sheet, const char* at,
                               const std::string& csv) {
            engine.CreateInstance()
                ->WorkbooksOpen(dir.write("part.csv", csv))
                ->ActiveSheet()
                ->UsedRange()
                ->Copy();
            sheet->RangeAt(at)->Select();
            sheet->Paste();
        };
        // Sheet1 gets two id,name blocks at A1 and A3, and the new Sheet2 a third at A1.
        paste(book->ActiveSheet(), "A1", "id,name\n1,x\n");
        paste(book->ActiveSheet(), "A3", "id,name\n2,y\n");
        paste(book->SheetsAdd(book->ActiveSheet()), "A1", "id,name\n3,z\n");
        book->Sheets(1)->Select();
        ScriptedPrompts prompts;
        WorkbookWindow stacked(std::dynamic_pointer_cast<Instance>(app), engine, prompts);
        // No frozen row exists before the blocks are combined.
        QVERIFY(stacked.frozenRow() == nullptr);
        stacked.combine(OneHeaderRow);
        // The header row stays in view over the grid, scrolled down or not.
        stacked.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stacked));
        QTableView* frozen = stacked.frozenRow();
        QVERIFY(frozen != nullptr);
        // The frozen row's column widths and top edge must match the grid's.
        QCOMPARE(frozen->columnWidth(1), stacked.grid()->columnWidth(1));
        QCOMPARE(frozen->rowViewportPosition(0), 0);
        QCOMPARE(frozen->viewport()->mapTo(stacked.grid(), QPoint(0, 0)).y(),
                 stacked.grid()->viewport()->mapTo(stacked.grid(), QPoint(0, 0)).y());
        // Its filter keeps the rows that show one value in view, until cleared.
        QCOMPARE(stacked.filterRows(1, "y"), 1L);
        QVERIFY(stacked.grid()->isRowHidden(1));
        QVERIFY(!stacked.grid()->isRowHidden(2));
        QVERIFY(!stacked.grid()->isRowHidden(0));
        stacked.clearFilter();
        QVERIFY(!stacked.grid()->isRowHidden(1));
        // After clearing, the frozen row's widths still match the grid's.
        QCOMPARE(stacked.frozenRow()->columnWidth(1), stacked.grid()->columnWidth(1));
        stacked.tabs()->setCurrentIndex(1);  // a continuation sheet starts with it too
        QVERIFY(stacked.frozenRow() != nullptr);
        stacked.tabs()->setCurrentIndex(0);
        // The whole stacked table from both sheets goes into one .csv without a question, and the
        // book then counts as saved.
        QVERIFY(stacked.saveTo(dir / "all.csv"));
        QVERIFY(prompts.questions.empty());
        QVERIFY(!stacked.isWindowModified());
        std::ifstream in(dir / "all.csv", std::ios::binary);
        QCOMPARE(std::string(std::istreambuf_iterator<char>(in), {}),
                 std::string("id,name\r\n1,x\r\n2,y\r\n3,z\r\n"));
    }

    void copiesTheSelectionAsTabSeparatedText() {
        // Cells holding a tab or a line break are quoted when copied; the others stay bare.
        Shown s("a,\"b\tc\",1.5\nx,\"two\nlines\",2\n");
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        QCOMPARE(BlockAsTabSeparated(*window.model(), 0, 0, 1, 2),
                 QStringLiteral("a\t\"b\tc\"\t1.5\nx\t\"two\nlines\"\t2\n"));
    }

    void unsavedWorkIsNeverClosedWithoutAsking() {
        // Cancel: the window stays open.
        {
            // Each answer gets its own workbook and window.
            Shown s("1,2\n");
            WorkbookWindow window(s.instance, s.engine, s.prompts);
            window.show();
            s.prompts.answer = WorkbookPrompts::Unsaved::Cancel;
            QVERIFY(!window.close());
            QCOMPARE(s.prompts.asked, 1);
            QVERIFY(window.isVisible());
        }
        // Don't Save: it closes and nothing is written.
        {
            Shown s("1,2\n");
            WorkbookWindow window(s.instance, s.engine, s.prompts);
            window.show();
            s.prompts.answer = WorkbookPrompts::Unsaved::Discard;
            QVERIFY(window.close());
            QVERIFY(QDir(QString::fromStdString(s.dir.path())).entryList({"*.xlsx"}).isEmpty());
        }
        // Save: the workbook is written first; a cancelled file dialog keeps the window.
        {
            Shown s("1,2\n");
            WorkbookWindow window(s.instance, s.engine, s.prompts);
            window.show();
            s.prompts.answer = WorkbookPrompts::Unsaved::Save;
            // An empty path is the cancelled file dialog, so close fails; given a path, close
            // writes the workbook and succeeds.
            s.prompts.path = "";
            QVERIFY(!window.close());
            s.prompts.path = s.dir / "result.xlsx";
            QVERIFY(window.close());
            QVERIFY(QFileInfo::exists(QString::fromStdString(s.prompts.path)));
            QVERIFY(window.book()->saved());
        }
    }

    void aFailedSaveShowsWhyAndKeepsTheWorkbookUnsaved() {
        Shown s("1,2\n");
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        // A save into a folder that does not exist names the path in its error and leaves the book
        // unsaved.
        QVERIFY(!window.saveTo(s.dir / "no-such-folder/out.xlsx"));
        QCOMPARE(s.prompts.errors.size(), std::size_t(1));
        QVERIFY(s.prompts.errors[0].find("no-such-folder/out.xlsx") != std::string::npos);
        QVERIFY(!window.book()->saved());
        QVERIFY(window.isWindowModified());

        // The other sheet is empty: a CSV of this one loses nothing.
        QVERIFY(window.saveTo(s.dir / "out.csv"));
        // The other sheet is empty, so the .csv counts as a full save.
        QVERIFY(window.book()->saved());
        // With cells on the other sheet too, a CSV does not save them all.
        s.engine.CreateInstance()
            ->WorkbooksOpen(s.dir.write("more.csv", "3\n"))
            ->ActiveSheet()
            ->UsedRange()
            ->Copy();
        // With cells on Second, a .csv save leaves the book unsaved; the .xlsx save clears that
        // and puts the file's name in the title.
        window.book()->Sheets(2)->Paste();
        QVERIFY(window.saveTo(s.dir / "out.csv"));
        QVERIFY(!window.book()->saved());
        QVERIFY(window.saveTo(s.dir / "out.xlsx"));
        QVERIFY(window.book()->saved());
        QVERIFY(!window.isWindowModified());
        QVERIFY(window.windowTitle().startsWith(QStringLiteral("out.xlsx")));

        // Save goes back to that file without asking.
        std::filesystem::remove(s.dir / "out.xlsx");
        // An empty prompt path would cancel any dialog, so save() must not ask: it writes out.xlsx
        // again, and the removed file reappears.
        s.prompts.path = "";
        QVERIFY(window.save());
        QVERIFY(std::filesystem::exists(s.dir / "out.xlsx"));
    }
};

// QTEST_MAIN builds the application object the widgets need and runs each private slot as a test.
QTEST_MAIN(WorkbookWindowTest)
#include "workbookwindow_test.moc"
