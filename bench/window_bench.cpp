// The workbook window on a million-row result (bench/gen_data.py --files 1 --rows 1000000
// --cols 8): its first appearance, and within it the column fitting and the status-bar
// figures for a whole column; then scrolling to the last row and switching through 200
// sheet tabs. Timed on the offscreen platform. Prints figures; checks nothing. Aims:
// fitting and figures together at most 50 ms; scrolling and switching at once.
//   window_bench FILE.csv
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QTabBar>
#include <QTableView>
#include <chrono>
#include <cstdio>

#include "bookview/selectionfigures.h"
#include "bookwindow/workbookwindow.h"
#include "sheethost/engine.h"

using namespace melvantra;
using namespace melvantra::sheethost;
using namespace melvantra::bookwindow;
using Steady = std::chrono::steady_clock;

namespace {

double milliseconds(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

class NoPrompts final : public WorkbookPrompts {
public:
    SaveChoice saveAsPath(QWidget*, const std::string&) override { return {}; }
    Unsaved askUnsaved(QWidget*, const std::string&) override { return Unsaved::Discard; }
    void showError(QWidget*, const std::string&) override {}
    bool confirm(QWidget*, const std::string&) override { return true; }
    bool openInApplication(const std::string&) override { return false; }
};

// A new workbook holding the file's cells, and `extraSheets` more small sheets.
std::shared_ptr<Instance> result(Engine& engine, const std::string& file, int extraSheets) {
    auto app = engine.CreateInstance();
    auto book = app->WorkbooksAdd();
    engine.CreateInstance()->WorkbooksOpen(file)->ActiveSheet()->UsedRange()->Copy();
    book->ActiveSheet()->Paste();
    for (int i = 0; i < extraSheets; ++i) {
        book->SheetsAdd(book->Sheets(i + 1))->SetName("Sheet " + std::to_string(i + 2));
    }
    book->Sheets(1)->Select();
    return std::dynamic_pointer_cast<Instance>(app);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_bench FILE.csv\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Engine engine;
    NoPrompts prompts;
    const auto instance = result(engine, argv[1], 199);
    const SheetCells& cells = instance->lastBook()->sheets().front()->cells();

    auto start = Steady::now();
    {
        WorkbookWindow window(instance, engine, prompts);
        window.show();
        QCoreApplication::processEvents();
        const double appearance = milliseconds(start);

        start = Steady::now();
        FitColumnWidths(cells, QFontMetrics(window.grid()->font()), 10);
        const double fitting = milliseconds(start);
        start = Steady::now();
        const SelectionFigures column = Summarize(cells, {0, 0, 1048576, 1});
        const double figures = milliseconds(start);
        std::printf("first appearance of a %ld-row result: %.1f ms\n", cells.usedRect().rows,
                    appearance);
        std::printf(
            "  of which fitting the columns: %.1f ms; figures for a whole column "
            "(%ld cells): %.1f ms; together %.1f ms (aim: at most 50)\n",
            fitting, column.count, figures, fitting + figures);

        start = Steady::now();
        window.grid()->scrollToBottom();
        QCoreApplication::processEvents();
        std::printf("scroll to row 1,048,576 and paint: %.1f ms\n", milliseconds(start));

        start = Steady::now();
        window.grid()->selectAll();
        window.copySelection();
        std::printf("select all and copy (clipped to the used cells): %.1f ms, %lld characters\n",
                    milliseconds(start),
                    static_cast<long long>(QApplication::clipboard()->text().size()));

        start = Steady::now();
        for (int tab = 0; tab < window.tabs()->count(); ++tab) {
            window.tabs()->setCurrentIndex(tab);
            QCoreApplication::processEvents();
        }
        std::printf("switch through %d sheet tabs: %.2f ms a tab\n", window.tabs()->count(),
                    milliseconds(start) / window.tabs()->count());
    }
    return 0;
}
