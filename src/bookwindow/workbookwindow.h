#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStyledItemDelegate>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bookview/hostnames.h"
#include "bookwindow/cascade.h"
#include "bookwindow/celldelegate.h"
#include "bookwindow/datacommands.h"
#include "bookwindow/workbookprompts.h"
#include "sheethost/combine.h"
#include "sheethost/engine.h"
#include "sheethost/workbooksave.h"

class QLabel;
class QLineEdit;
class QTabBar;
class QTableView;

class QKeyEvent;

namespace melvantra::bookwindow {

class SheetModel;
class FindBar;
class GridCursor;
class SheetList;

// Widths that fit the content of `count` columns from `first` (0 for an empty column; none
// past the used ones), measured on the first 200 rows and 200 more spread over the rest,
// between 40 and 480 pixels; `margin` is added to the widest text.
std::vector<int> FitColumnWidths(const SheetCells& cells, const QFontMetrics& metrics, int margin,
                                 long first = 0, long count = 256);

// Shows a host instance's last workbook: sheet tabs over a grid, Save As, and a question
// before unsaved work is closed. Closing the window ends the instance.
class WorkbookWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WorkbookWindow)

public:
    WorkbookWindow(std::shared_ptr<Instance> instance, Engine& engine, WorkbookPrompts& prompts,
                   QWidget* parent = nullptr);
    ~WorkbookWindow() override;

    // Asks for a file and saves; true when the workbook was saved.
    bool saveAs();
    // Saves to the file of the last save, or asks for one.
    bool save();
    bool saveTo(const std::string& path);
    // Opens the workbook in the desktop's spreadsheet application: the saved .xlsx when it
    // holds everything, else a copy named after it in a private temporary folder, removed
    // when the window closes.
    bool openInSpreadsheetApplication();
    void copySelection();
    const std::shared_ptr<Book>& book() const { return m_book; }
    SheetModel* model() const { return m_model; }
    QTableView* grid() const { return m_grid; }
    // The sheet's header row kept in view over the grid, or nullptr when it has none.
    QTableView* frozenRow() const;
    // The header row's filter: only the rows below it whose cell in `column` shows `shown`
    // stay in view, until the filter is cleared or another sheet is shown. A click on a
    // header cell offers the column's values. Returns the rows left in view.
    long filterRows(long column, const std::string& shown);
    void clearFilter();
    QTabBar* tabs() const { return m_tabs; }
    QLineEdit* nameBox() const { return m_nameBox; }
    QLineEdit* contentBar() const { return m_contentBar; }
    QLabel* figures() const { return m_figures; }
    FindBar* findBar() const { return m_findBar; }
    GridCursor* cursor() const { return m_cursor; }
    // Every sheet by name, for going to one of thousands.
    SheetList* openSheetList();
    // The next (or previous) cell that matches the Find bar, on this sheet or on all of
    // them, wrapping round; false, with a word in the status bar, when there is none.
    bool findNext(bool forward);
    // Runs a combining command on the workbook, so that Undo can take it back; a command
    // that cannot apply says why and changes nothing. One that `changedNothing` finds made
    // no difference is taken back at once, with `nothing` in the status bar and no Undo step.
    void combine(const std::function<void(Book&)>& command,
                 const ChangedNothing& changedNothing = {}, const QString& nothing = {});
    void undo();
    bool canUndo() const { return !m_undo.empty(); }
    // Goes to an address typed in the name box ("B12", "A1:C5", "$B$12", "Sheet2!A1",
    // "'Sheet name'!A1:B5"); false, with a word in the status bar, for one that is no
    // address on a sheet.
    bool goTo(const QString& address);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showSheet(int tab);
    bool spreadsheetKey(QKeyEvent* key);
    void updateTitle();
    void fitVisibleRows();
    // Column widths that fit a sample of each column's content, worked out when a sheet is
    // first shown and kept (with the user's changes) while other sheets are shown.
    void fitColumns();
    void showFrozenRow(bool show);
    void keepWidths();
    void offerFilter(int column, const QPoint& at);
    void placeFrozenRow();
    // Columns past those fitted at first are fitted as they are scrolled into view.
    void fitVisibleColumns();
    void showWhereAndWhat();
    void rebuildTabs();
    void afterChange();
    void hintReadOnly();

    std::shared_ptr<Instance> m_instance;
    std::shared_ptr<Book> m_book;
    Engine& m_engine;
    WorkbookPrompts& m_prompts;
    SheetModel* m_model = nullptr;
    QTableView* m_grid = nullptr;
    QTabBar* m_tabs = nullptr;
    QLineEdit* m_nameBox = nullptr;
    QLineEdit* m_contentBar = nullptr;
    QLabel* m_figures = nullptr;
    FindBar* m_findBar = nullptr;
    GridCursor* m_cursor = nullptr;
    SheetList* m_sheetList = nullptr;
    bool m_hintedReadOnly = false;
    // Per sheet, each used column's width; -1 for one not fitted yet.
    std::map<const Sheet*, std::vector<int>> m_widths;
    // A sheet that starts with one header row keeps it in view: a view of that row alone
    // over the grid's first row, scrolled sideways with it.
    QTableView* m_frozen = nullptr;
    bool m_filtered = false;
    // Per sheet, the widths the user dragged columns to, in pixels of the default font, to
    // be saved as set; and whether the window is setting widths itself.
    SetWidths m_setWidths;
    bool m_fitting = false;
    std::vector<std::string> m_copyFolders;  // temporary copies for the spreadsheet application
    std::vector<BookSnapshot> m_undo;
    // Edit > Undo: greyed while there is nothing to take back.
    QAction* m_undoAction = nullptr;
    std::vector<int> m_tabSheets;  // sheet index of each tab (hidden sheets have none)
    std::string m_fileName;
    std::string m_filePath;
    bool m_fileBom = false;  // the last .csv was saved with a byte order mark
};

}  // namespace melvantra::bookwindow
