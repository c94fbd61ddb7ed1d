#pragma once

#include <QMainWindow>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStyledItemDelegate>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/settingsstore.h"
#include "sheethost/combine.h"
#include "sheethost/engine.h"

class QLabel;
class QLineEdit;
class QTabBar;
class QTableView;

class QKeyEvent;

namespace melvantra::sheethost {

// Shows cells the way spreadsheets do. A number too wide for its column: General numbers
// with fewer decimals, then in scientific notation, then as "#" marks; formatted ones as "#"
// marks; never cut, so a number shown is never a different number. A line of text too wide
// for its cell runs on over the empty cells to its right.
class SheetCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// Where a new workbook window goes: inside the screen's available area, a step down and
// right of the last one, never exactly over it; back at the top left when the step would
// leave the area.
QPoint CascadedPosition(const QRect& available, const QSize& size,
                        const std::optional<QPoint>& last);

// The text a number shows in `room` pixels; a General number shows at most 11 characters of
// its full text, however wide the column.
QString FitNumberText(const QString& text, double value, bool general, const QFontMetrics& metrics,
                      int room);

class SheetModel;
class FindBar;

// Widths that fit each of the first 256 columns' content (0 for an empty column), measured
// on the first 200 rows and 200 more spread over the rest, between 40 and 480 pixels;
// `margin` is added to the widest text.
std::vector<int> FitColumnWidths(const SheetCells& cells, const QFontMetrics& metrics, int margin);

// The questions the window asks; tests answer them.
class WorkbookPrompts {
public:
    enum class Unsaved { Save, Discard, Cancel };
    virtual ~WorkbookPrompts() = default;
    // The chosen path (its extension picks the format), or "" when cancelled; `bom` is set
    // for a .csv that starts with the UTF-8 byte order mark, which some spreadsheet
    // applications need to read UTF-8.
    struct SaveChoice {
        std::string path;
        bool bom = false;
    };
    virtual SaveChoice saveAsPath(QWidget* parent, const std::string& suggestedName) = 0;
    virtual Unsaved askUnsaved(QWidget* parent, const std::string& bookName) = 0;
    virtual void showError(QWidget* parent, const std::string& text) = 0;
    // Hands a saved .xlsx to the desktop's default application for it; false when none is
    // set up.
    virtual bool openInApplication(const std::string& path) = 0;
};

// The folder Save As starts in: that of the last save while it exists, else Documents,
// else home.
std::string SaveAsStartFolder(SettingsStore& settings);
void RememberSaveFolder(SettingsStore& settings, const std::string& savedPath);

class QtWorkbookPrompts final : public WorkbookPrompts {
public:
    explicit QtWorkbookPrompts(SettingsStore& settings) : m_settings(settings) {}
    SaveChoice saveAsPath(QWidget* parent, const std::string& suggestedName) override;
    Unsaved askUnsaved(QWidget* parent, const std::string& bookName) override;
    void showError(QWidget* parent, const std::string& text) override;
    bool openInApplication(const std::string& path) override;

private:
    SettingsStore& m_settings;
};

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
    // holds everything, else a copy written to a private temporary folder.
    bool openInSpreadsheetApplication();
    void copySelection();
    const std::shared_ptr<Book>& book() const { return m_book; }
    SheetModel* model() const { return m_model; }
    QTableView* grid() const { return m_grid; }
    QTabBar* tabs() const { return m_tabs; }
    QLineEdit* nameBox() const { return m_nameBox; }
    QLineEdit* contentBar() const { return m_contentBar; }
    QLabel* figures() const { return m_figures; }
    FindBar* findBar() const { return m_findBar; }
    // The next (or previous) cell that matches the Find bar, on this sheet or on all of
    // them, wrapping round; false, with a word in the status bar, when there is none.
    bool findNext(bool forward);
    // Runs a combining command on the workbook, so that Undo can take it back; a command
    // that cannot apply says why and changes nothing.
    void combine(const std::function<void(Book&)>& command);
    void undo();
    bool canUndo() const { return !m_undo.empty(); }
    // Goes to an address typed in the name box ("B12", "A1:C5", "$B$12"); false, with a
    // word in the status bar, for one that is no address on the sheet.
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
    bool m_hintedReadOnly = false;
    QPersistentModelIndex m_anchor;
    std::map<const Sheet*, std::vector<int>> m_widths;
    std::vector<BookSnapshot> m_undo;
    QAction* m_undoAction = nullptr;  // where a selection grown by keys started
    std::vector<int> m_tabSheets;     // sheet index of each tab (hidden sheets have none)
    std::string m_fileName;
    std::string m_filePath;
    bool m_fileBom = false;  // the last .csv was saved with a byte order mark
};

}  // namespace melvantra::sheethost
