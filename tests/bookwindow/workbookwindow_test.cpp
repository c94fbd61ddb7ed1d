#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>
#include <QtTest>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "bookwindow/findbar.h"
#include "bookwindow/sheetmodel.h"
#include "bookwindow/workbookwindow.h"
#include "platform/failure.h"
#include "platform/qtplatform.h"
#include "sheethost/engine.h"
#include "support/processes.h"
#include "support/tempdir.h"

using namespace melvantra;
using namespace melvantra::sheethost;
using melvantra::testing::Capture;
using melvantra::testing::TempDir;

namespace {
std::string readBack(const std::string& xlsx) {
    return Capture({"/usr/bin/python3", MELVANTRA_TESTS "/support/readxlsx.py", xlsx});
}
}  // namespace

namespace {

class ScriptedPrompts final : public WorkbookPrompts {
public:
    std::string path;
    bool bom = false;
    Unsaved answer = Unsaved::Cancel;
    int asked = 0;
    std::vector<std::string> errors;
    SaveChoice saveAsPath(QWidget*, const std::string&) override { return {path, bom}; }
    Unsaved askUnsaved(QWidget*, const std::string&) override {
        ++asked;
        return answer;
    }
    void showError(QWidget*, const std::string& text) override { errors.push_back(text); }
    bool handled = true;
    std::vector<std::string> opened;
    bool openInApplication(const std::string& path) override {
        opened.push_back(path);
        return handled;
    }
};

struct Shown {
    TempDir dir;
    Engine engine;
    std::shared_ptr<Instance> instance;
    ScriptedPrompts prompts;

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
        instance = std::dynamic_pointer_cast<Instance>(app);
    }
};

}  // namespace

class WorkbookWindowTest : public QObject {
    Q_OBJECT

private slots:
    void aCsvWithAByteOrderMarkWhenChosen() {
        Shown s("Zoë,1\n");
        WorkbookWindow window(s.instance, s.engine, s.prompts);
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
        const QRect area(0, 30, 1280, 770);
        const QSize size(960, 640);
        std::optional<QPoint> last;
        std::vector<QPoint> seen;
        for (int i = 0; i < 12; ++i) {
            const QPoint at = CascadedPosition(area, size, last);
            QVERIFY(area.contains(at));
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
        QTest::keyClick(grid, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(grid->currentIndex(), grid->model()->index(2, 0));  // the end of column A
        QTest::keyClick(grid, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(grid->currentIndex(), grid->model()->index(1048575, 0));  // nothing below
        QTest::keyClick(grid, Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(grid->currentIndex(), grid->model()->index(2, 0));
        QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(grid, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(window.nameBox()->text(), QStringLiteral("A1:C1"));
        QTest::keyClick(grid, Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(grid->currentIndex(), grid->model()->index(1048575, 2));   // C has nothing below
        QCOMPARE(window.nameBox()->text(), QStringLiteral("A1:C1048576"));  // grown from A1
        QTest::keyClick(grid, Qt::Key_PageDown, Qt::ControlModifier);
        QCOMPARE(tabs->currentIndex(), 1);
        QTest::keyClick(grid, Qt::Key_PageUp, Qt::ControlModifier);
        QCOMPARE(tabs->currentIndex(), 0);
    }

    void aNumberTooWideForItsColumnIsRoundedNeverCut() {
        const QFontMetrics metrics(QApplication::font());
        const QString barcode = QStringLiteral("4006381333931");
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
        QCOMPARE(
            FitNumberText(QStringLiteral("2024-03-05"), 45356, false, metrics, 20),
            QString(QStringLiteral("#").repeated(
                FitNumberText(QStringLiteral("2024-03-05"), 45356, false, metrics, 20).size())));
    }

    // A cell shows at most 11 characters of a General number; the content bar, the
    // clipboard and Find use its full text, never "1e+06".
    void generalNumbersInTheirCellsAndInFull() {
        Shown s(
            "100000,1000000,0.0001\n5000000000,-1000000,0.000012345\n"
            "123456789012,0.333333333333333,1e16\n4006381333931,0.000001,0.07\n");
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        const QFontMetrics metrics(QApplication::font());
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
        window.grid()->selectionModel()->select(
            QItemSelection(model.index(0, 0), model.index(1, 2)),
            QItemSelectionModel::ClearAndSelect);
        window.copySelection();
        QCOMPARE(QApplication::clipboard()->text(),
                 QStringLiteral("100000\t1000000\t0.0001\n5000000000\t-1000000\t0.000012345\n"));
        window.findBar()->text()->setText(QStringLiteral("1000000"));
        window.grid()->setCurrentIndex(model.index(3, 2));
        QVERIFY(window.findNext(true));
        QCOMPARE(window.grid()->currentIndex(), model.index(0, 1));

        // The status bar's figures by the same rule, in 15 significant digits.
        window.grid()->selectionModel()->select(
            QItemSelection(model.index(0, 2), model.index(1, 2)),
            QItemSelectionModel::ClearAndSelect);
        QCOMPARE(window.figures()->text(),
                 QStringLiteral("Average: 0.0000561725    Count: 2    Sum: 0.000112345"));
        window.grid()->selectionModel()->select(
            QItemSelection(model.index(1, 0), model.index(2, 2)),
            QItemSelectionModel::ClearAndSelect);
        QCOMPARE(
            window.figures()->text(),
            QStringLiteral("Average: 1666688075964840    Count: 6    Sum: 1.0000128455789E+16"));
    }

    void showsTheSheetsAndAMillionRowsWithoutMaterialisingThem() {
        std::string csv;
        for (int r = 1; r <= 1048576; ++r) {
            csv += std::to_string(r) + ",t" + std::to_string(r) + "\n";
        }
        Shown s(csv);
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        window.show();
        SheetModel* model = window.model();
        QCOMPARE(model->rowCount(), 1048576);
        QCOMPARE(model->columnCount(), 16384);
        QCOMPARE(model->headerData(16383, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("XFD"));
        const auto start = std::chrono::steady_clock::now();
        window.grid()->scrollToBottom();
        QCoreApplication::processEvents();
        QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(2));
        QCOMPARE(model->data(model->index(1048575, 0), Qt::DisplayRole).toString(),
                 QStringLiteral("1048576"));
        QCOMPARE(model->data(model->index(1048575, 1), Qt::DisplayRole).toString(),
                 QStringLiteral("t1048576"));
        QCOMPARE(model->data(model->index(0, 0), Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
                 int(Qt::AlignRight));
        QCOMPARE(model->data(model->index(0, 1), Qt::TextAlignmentRole).toInt() & Qt::AlignLeft,
                 int(Qt::AlignLeft));
        QCOMPARE(window.tabs()->count(), 2);
        QCOMPARE(window.tabs()->tabText(1), QStringLiteral("Second"));
        QCOMPARE(window.grid()->currentIndex(), model->index(0, 0));
        QVERIFY(window.isWindowModified());
        QVERIFY(window.windowTitle().startsWith(QStringLiteral("Book1")));
        // A whole column selected: the figures cover every used row of it.
        window.grid()->selectionModel()->select(
            QItemSelection(model->index(0, 0), model->index(1048575, 0)),
            QItemSelectionModel::ClearAndSelect);
        QCOMPARE(window.figures()->text(),
                 QStringLiteral("Average: 524288.5    Count: 1048576    Sum: 549756338176"));
    }

    void theNameBoxAndContentBarShowWhereAndWhat() {
        Shown s("4006381333931,x\n0.1,\"two\nlines\"\n3,TRUE\n");
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        QCOMPARE(window.nameBox()->text(), QStringLiteral("A1"));
        QCOMPARE(window.contentBar()->text(), QStringLiteral("4006381333931"));
        QVERIFY(window.goTo(QStringLiteral("$b$2")));
        QCOMPARE(window.grid()->currentIndex(), window.model()->index(1, 1));
        QCOMPARE(window.nameBox()->text(), QStringLiteral("B2"));
        QCOMPARE(window.contentBar()->text(), QStringLiteral("two\u21B5lines"));
        QVERIFY(window.goTo(QStringLiteral(" A1:B3 ")));
        QCOMPARE(window.nameBox()->text(), QStringLiteral("A1:B3"));
        QCOMPARE(window.figures()->text(),
                 QStringLiteral("Average: 1335460444644.7    Count: 6    Sum: 4006381333934.1"));
        for (const char* wrong : {"", "A0", "XFE1", "A1048577", "1A", "hello world"}) {
            QVERIFY2(!window.goTo(QString::fromLatin1(wrong)), wrong);
        }
        QCOMPARE(window.nameBox()->text(), QStringLiteral("A1:B3"));  // left as it was
        QVERIFY(window.statusBar()->currentMessage().contains(QStringLiteral("hello world")));
        // Typing into the read-only grid says why nothing happens.
        QTest::keyClick(window.grid(), Qt::Key_A);
        QVERIFY(window.statusBar()->currentMessage().startsWith(QStringLiteral("Read-only here")));
        QCOMPARE(window.model()->cellText(0, 0), QStringLiteral("4006381333931"));
    }

    // Unsaved work goes to the application as a private copy; saved work as its own file.
    void opensInTheSpreadsheetApplication() {
        Shown s("Zoë,7\n");
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        QVERIFY(window.openInSpreadsheetApplication());
        QCOMPARE(s.prompts.opened.size(), std::size_t(1));
        const std::string copy = s.prompts.opened.back();
        QVERIFY(copy.ends_with("/Book1.xlsx"));
        QCOMPARE(std::filesystem::status(std::filesystem::path(copy).parent_path()).permissions(),
                 std::filesystem::perms::owner_all);
        QVERIFY(readBack(copy).find("1/1:s:Zoë\n1/2:n:7") != std::string::npos);
        QVERIFY(window.isWindowModified());  // a copy is not a save

        s.prompts.path = s.dir / "kept.xlsx";
        QVERIFY(window.saveAs());
        QVERIFY(window.openInSpreadsheetApplication());
        QCOMPARE(s.prompts.opened.back(), s.prompts.path);

        s.prompts.handled = false;
        QVERIFY(!window.openInSpreadsheetApplication());
        QVERIFY(s.prompts.errors.back().starts_with("No application is set up"));
        std::filesystem::remove_all(std::filesystem::path(copy).parent_path());
    }

    // The desktop's default application for .xlsx gets the file: a stand-in handler,
    // registered with xdg-mime in private data and configuration folders.
    void theDesktopDefaultHandlerGetsTheWorkbook() {
        TempDir dir;
        const std::string received = dir / "received.xlsx";
        const std::string script =
            dir.write("standin.sh", "#!/bin/sh\ncp \"$1\" " + received + "\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(dir / "data/applications");
        dir.write("data/applications/melvantra-standin.desktop",
                  "[Desktop Entry]\nType=Application\nName=Stand-in\nExec=" + script +
                      " %f\nMimeType=application/"
                      "vnd.openxmlformats-officedocument.spreadsheetml.sheet;\n");
        std::filesystem::create_directories(dir / "config");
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
        QtWorkbookPrompts desktop(settings);
        QVERIFY(desktop.openInApplication(s.prompts.path));
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(received), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(
            readBack(received).find("1/1:s:handed\n1/2:s:on") != std::string::npos, 5000);
        qputenv("XDG_CONFIG_HOME", oldConfig);
        qunsetenv("XDG_DATA_HOME");
    }

    void saveAsStartsWhereTheLastSaveWent() {
        TempDir dir;
        QtSettingsStore settings;
        const std::string fallback = SaveAsStartFolder(settings);
        QVERIFY(QFileInfo(ToQString(fallback)).isDir());
        std::filesystem::create_directories(dir / "results");
        RememberSaveFolder(settings, dir / "results/march.xlsx");
        QCOMPARE(SaveAsStartFolder(settings), dir / "results");
        std::filesystem::remove_all(dir / "results");
        QCOMPARE(SaveAsStartFolder(settings), fallback);  // gone: back to Documents or home
    }

    void findsOnThisSheetAndOnTheOthers() {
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
        find.scope()->setCurrentIndex(1);
        QVERIFY(window.findNext(true));
        QCOMPARE(at(), std::make_tuple(1, 1, 0));  // on the second sheet
        QVERIFY(window.findNext(true));
        QCOMPARE(at(), std::make_tuple(0, 0, 1));  // and round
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
        Shown s("4006381333931,1," + longText + "\nrunning on past its own cell,,\n");
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTableView* grid = window.grid();
        const QFontMetrics metrics(grid->font());
        // A General number shows at most 11 characters, and its column fits them.
        const int barcode = metrics.horizontalAdvance(QStringLiteral("4.00638E+12"));
        QVERIFY(grid->columnWidth(0) > barcode);
        QCOMPARE(FitNumberText(QStringLiteral("4006381333931"), 4006381333931.0, true, metrics,
                               grid->columnWidth(0) - 6),
                 QStringLiteral("4.00638E+12"));
        QVERIFY(grid->columnWidth(1) < grid->horizontalHeader()->defaultSectionSize());
        QCOMPARE(grid->columnWidth(2), 480);  // bounded
        // A width the user sets stays when the sheet is shown again.
        grid->setColumnWidth(1, 150);
        window.tabs()->setCurrentIndex(1);
        window.tabs()->setCurrentIndex(0);
        QCOMPARE(grid->columnWidth(1), 150);

        // A2's text runs on over B2, which is empty: B2's area is painted with it.
        grid->setColumnWidth(0, 40);
        grid->setColumnWidth(1, 150);
        QCoreApplication::processEvents();
        const QImage shot = grid->viewport()->grab().toImage();
        const QRect b2 = grid->visualRect(window.model()->index(1, 1)).adjusted(2, 2, -2, -2);
        int dark = 0;
        for (int y = b2.top(); y <= b2.bottom(); ++y) {
            for (int x = b2.left(); x <= b2.right(); ++x) {
                dark += qGray(shot.pixel(x, y)) < 128;
            }
        }
        QVERIFY(dark > 20);
    }

    // Two Data commands and one Undo through the menu, then the result saved and read back.
    void dataCommandsApplyAndUndoTakesTheLastBack() {
        TempDir dir;
        Engine engine;
        auto app = engine.CreateInstance();
        auto book = app->WorkbooksAdd();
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
        action(QStringLiteral("One Header Row"))->trigger();
        QVERIFY(!action(QStringLiteral("One Header Row"))->isEnabled());  // done once
        action(QStringLiteral("Add Source Column"))->trigger();
        QCOMPARE(window.model()->cellText(0, 0), QStringLiteral("Source"));
        QCOMPARE(window.model()->cellText(3, 0), QStringLiteral("b.csv"));
        QVERIFY(window.canUndo());
        window.undo();  // Edit > Undo
        QCOMPARE(window.model()->cellText(0, 0), QStringLiteral("id"));
        prompts.path = dir / "result.xlsx";
        QVERIFY(window.saveAs());
        QCOMPARE(QString::fromStdString(readBack(prompts.path)),
                 QStringLiteral("sheet Sheet1 active\n1/1:s:id\n1/2:s:name\n2/1:n:1.0\n2/2:s:x\n"
                                "3/1:n:2.0\n3/2:s:y\n4/1:n:3.0\n4/2:s:z\n"));
        // A command that cannot apply says why and changes nothing.
        window.combine([](Book&) { throw Failure("not here", 1); });
        QCOMPARE(prompts.errors.back(), std::string("not here"));
    }

    void copiesTheSelectionAsTabSeparatedText() {
        Shown s("a,\"b\tc\",1.5\nx,\"two\nlines\",2\n");
        WorkbookWindow window(s.instance, s.engine, s.prompts);
        QCOMPARE(BlockAsTabSeparated(*window.model(), 0, 0, 1, 2),
                 QStringLiteral("a\t\"b\tc\"\t1.5\nx\t\"two\nlines\"\t2\n"));
    }

    void unsavedWorkIsNeverClosedWithoutAsking() {
        // Cancel: the window stays open.
        {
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
        QVERIFY(!window.saveTo(s.dir / "no-such-folder/out.xlsx"));
        QCOMPARE(s.prompts.errors.size(), std::size_t(1));
        QVERIFY(s.prompts.errors[0].find("no-such-folder/out.xlsx") != std::string::npos);
        QVERIFY(!window.book()->saved());
        QVERIFY(window.isWindowModified());

        // The other sheet is empty: a CSV of this one loses nothing.
        QVERIFY(window.saveTo(s.dir / "out.csv"));
        QVERIFY(window.book()->saved());
        // With cells on the other sheet too, a CSV does not save them all.
        s.engine.CreateInstance()
            ->WorkbooksOpen(s.dir.write("more.csv", "3\n"))
            ->ActiveSheet()
            ->UsedRange()
            ->Copy();
        window.book()->Sheets(2)->Paste();
        QVERIFY(window.saveTo(s.dir / "out.csv"));
        QVERIFY(!window.book()->saved());
        QVERIFY(window.saveTo(s.dir / "out.xlsx"));
        QVERIFY(window.book()->saved());
        QVERIFY(!window.isWindowModified());
        QVERIFY(window.windowTitle().startsWith(QStringLiteral("out.xlsx")));

        // Save goes back to that file without asking.
        std::filesystem::remove(s.dir / "out.xlsx");
        s.prompts.path = "";
        QVERIFY(window.save());
        QVERIFY(std::filesystem::exists(s.dir / "out.xlsx"));
    }
};

QTEST_MAIN(WorkbookWindowTest)
#include "workbookwindow_test.moc"
