/*
 * Builds and runs a read-only workbook viewer: a name box and content bar over a grid backed by a
 * SheetModel, a find bar, sheet tabs, selection figures in the status bar, and a frozen header-row
 * view laid over the grid. Switching tabs goes through showSheet, which makes the sheet active,
 * loads it into the model, fits widths and moves the cursor to the sheet's stored selection. Data
 * menu commands run through combine, which snapshots the book first: a failure or a no-op is
 * restored, and a real change becomes an undo step. afterChange then drops cached widths and
 * rebuilds the tabs. Grid keys pass through the event filter, and closing asks about unsaved work
 * before the engine closes the instance.
 */
#include "bookwindow/workbookwindow.h"

#include <malloc.h>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "bookview/cellnavigation.h"
#include "bookview/selectionfigures.h"
#include "bookwindow/copyarea.h"
#include "bookwindow/datacommands.h"
#include "bookwindow/findbar.h"
#include "bookwindow/gridcursor.h"
#include "bookwindow/savefolder.h"
#include "bookwindow/sheetlist.h"
#include "bookwindow/sheetmodel.h"
#include "cells/address.h"
#include "cells/celltext.h"
#include "cells/columnfit.h"
#include "cells/numberformat.h"
#include "cells/rowwalker.h"
#include "platform/failure.h"
#include "platform/filesystem.h"
#include "platform/qtplatform.h"
#include "sheethost/combine.h"
#include "sheethost/workbooksave.h"

namespace melvantra::bookwindow {
namespace {

// Shown at most once per window, by hintReadOnly.
const QString kReadOnlyHint =
    QStringLiteral("Read-only here: use File \u203A Open in Spreadsheet Application to edit");

// Model rows are zero-based and addresses one-based, so row 11 of a column shows as that column's
// letters followed by 12.
QString addressOf(int row, int column) {
    return QString::fromStdString(ColumnLetters(column)) + QString::number(row + 1);
}

QString figureText(double value) {
    return QString::fromStdString(FigureText(value));
}

}  // namespace

// Adapts the sheethost fitter to Qt by measuring each text line in the given font metrics, with
// widths kept between kFitMinWidth and kFitMaxWidth.
std::vector<int> FitColumnWidths(const SheetCells& cells, const QFontMetrics& metrics, int margin,
                                 long first, long count) {
    return sheethost::FitColumnWidths(
        cells,
        [&metrics](std::string_view line) {
            // The string_view is not null-terminated, so its length is passed explicitly.
            return metrics.horizontalAdvance(
                QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
        },
        margin, kFitMinWidth, kFitMaxWidth, first, count);
}

// ---- Window ----

WorkbookWindow::WorkbookWindow(std::shared_ptr<Instance> instance, Engine& engine,
                               WorkbookPrompts& prompts, QWidget* parent)
    : QMainWindow(parent),
      m_instance(std::move(instance)),
      m_book(m_instance->lastBook()),
      m_engine(engine),
      m_prompts(prompts) {
    setObjectName(QStringLiteral("WorkbookWindow"));
    resize(960, 640);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_model = new SheetModel(this);
    m_grid = new QTableView(central);
    m_grid->setObjectName(QStringLiteral("Grid"));
    m_grid->setModel(m_model);
    // Editing is switched off, and typed keys are caught by the event filter instead.
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setWordWrap(false);
    m_grid->setTextElideMode(Qt::ElideNone);
    m_grid->setItemDelegate(new SheetCellDelegate(m_grid));
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_grid->horizontalHeader()->setDefaultSectionSize(90);
    // A column the user widens or narrows is saved that wide, in the file's own units.
    connect(m_grid->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column, int, int size) {
                // Widths set by the window while fitting, or while no sheet is shown, are not the
                // user's and are not recorded.
                if (m_fitting || !m_model->sheet()) {
                    return;
                }
                // The pixel width of a '0' in the grid font, kept at least 1 so the division below
                // cannot be by zero.
                const int digit =
                    std::max(1, m_grid->fontMetrics().horizontalAdvance(QLatin1Char('0')));
                // Converts pixels to file units at 7 per digit width, rounded to the nearest. With
                // a 9-pixel digit, a 90-pixel column gives (630 + 4) / 9 = 70.
                m_setWidths[m_model->sheet().get()][column] = (size * 7 + digit / 2) / digit;
            });
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 6);
    // Wide enough for a seven-digit row number plus padding.
    m_grid->verticalHeader()->setMinimumWidth(
        m_grid->fontMetrics().horizontalAdvance(QStringLiteral("1048576")) + 12);
    m_tabs = new QTabBar(central);
    m_tabs->setObjectName(QStringLiteral("SheetTabs"));
    m_tabs->setShape(QTabBar::RoundedSouth);
    m_tabs->setExpanding(false);
    // A right click on the tabs or their arrows lists every sheet.
    m_tabs->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tabs, &QTabBar::customContextMenuRequested, this, [this] { openSheetList(); });
    // The tab bar's scroll arrows are tool buttons inside it. The event filter turns a context
    // menu on them into the sheet list.
    for (QToolButton* arrow : m_tabs->findChildren<QToolButton*>()) {
        arrow->installEventFilter(this);  // disabled at either end, yet they take the click
    }
    // The name box and the content bar, above the grid as in every spreadsheet.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 3, 4, 3);
    m_nameBox = new QLineEdit(central);
    m_nameBox->setObjectName(QStringLiteral("NameBox"));
    // Sized to hold a long range address in the name box's own font.
    m_nameBox->setFixedWidth(
        m_nameBox->fontMetrics().horizontalAdvance(QStringLiteral("XFD1048576:XFD10")));
    m_nameBox->setToolTip(
        QStringLiteral("Name Box: type a cell or range (B12, A1:C5, Sheet2!A1) and press Enter"));
    m_contentBar = new QLineEdit(central);
    m_contentBar->setObjectName(QStringLiteral("ContentBar"));
    // The bar only mirrors the active cell.
    m_contentBar->setReadOnly(true);
    m_contentBar->setToolTip(QStringLiteral("What the active cell holds"));
    bar->addWidget(m_nameBox);
    bar->addWidget(m_contentBar, 1);
    layout->addLayout(bar);
    layout->addWidget(m_grid, 1);
    m_findBar = new FindBar(central);
    layout->addWidget(m_findBar);
    layout->addWidget(m_tabs);
    setCentralWidget(central);
    connect(m_findBar, &FindBar::findRequested, this, [this](bool forward) { findNext(forward); });
    connect(m_findBar, &FindBar::closed, this, [this] { m_grid->setFocus(); });
    m_figures = new QLabel(this);
    m_figures->setObjectName(QStringLiteral("SelectionFigures"));
    statusBar()->addPermanentWidget(m_figures);
    // Focus returns to the grid only after a successful jump. After a failed one, the typed text
    // stays in the box to be corrected.
    connect(m_nameBox, &QLineEdit::returnPressed, this, [this] {
        if (goTo(m_nameBox->text())) {
            m_grid->setFocus();
        }
    });

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("Save &As…"), QKeySequence::SaveAs, this, [this] { saveAs(); });
    file->addAction(QStringLiteral("&Save"), QKeySequence::Save, this, [this] { save(); });
    file->addSeparator();
    file->addAction(QStringLiteral("&Open in Spreadsheet Application"), this,
                    [this] { openInSpreadsheetApplication(); });
    file->addSeparator();
    file->addAction(QStringLiteral("&Close"), QKeySequence::Close, this, [this] { close(); });
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    m_undoAction =
        edit->addAction(QStringLiteral("&Undo"), QKeySequence::Undo, this, [this] { undo(); });
    // Undo is re-enabled or greyed each time the menu opens, as well as after each change.
    connect(edit, &QMenu::aboutToShow, this, [this] { m_undoAction->setEnabled(!m_undo.empty()); });
    edit->addSeparator();
    edit->addAction(QStringLiteral("&Copy"), QKeySequence::Copy, this, [this] { copySelection(); });
    edit->addSeparator();
    edit->addAction(QStringLiteral("&Find…"), QKeySequence::Find, this,
                    [this] { m_findBar->open(); });
    edit->addAction(QStringLiteral("Find Ne&xt"), QKeySequence::FindNext, this,
                    [this] { findNext(true); });
    edit->addAction(QStringLiteral("Find Pre&vious"), QKeySequence::FindPrevious, this,
                    [this] { findNext(false); });
    edit->addSeparator();
    edit->addAction(QStringLiteral("Go to S&heet…"), this, [this] { openSheetList(); });
    // Combining the blocks further, from what the workbook knows of where each came from.
    QMenu* data = menuBar()->addMenu(QStringLiteral("&Data"));
    data->setObjectName(QStringLiteral("DataMenu"));
    data->setToolTipsVisible(true);
    // One action per data command. Each is run through combine so it can be undone.
    for (const DataCommand& c : DataCommands()) {
        QAction* action = data->addAction(QString::fromUtf8(c.text), this, [this, &c] {
            combine(c.run, c.changedNothing, QString::fromUtf8(c.nothing));
        });
        // A command that cannot apply says why, so it is never left out in silence.
        connect(data, &QMenu::aboutToShow, action, [this, action, can = c.can] {
            // With no book the verdict stays default-constructed, and the action is disabled
            // either way.
            const Applicable verdict = m_book != nullptr ? can(*m_book) : Applicable{};
            action->setEnabled(m_book != nullptr && verdict.yes);
            const QString why = QString::fromStdString(verdict.why);
            action->setToolTip(why);
            action->setStatusTip(why);
        });
    }
    m_undoAction->setEnabled(false);

    m_cursor = new GridCursor(m_grid, m_model);
    m_grid->installEventFilter(this);
    // Scrolling sideways fits the columns that come into view.
    connect(m_grid->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { fitVisibleColumns(); });
    // The frozen header view is a child of the grid sharing its model, so it floats over the
    // grid's first row. It takes no focus or selection, and stays hidden until a sheet with a
    // header row is shown.
    m_frozen = new QTableView(m_grid);
    m_frozen->setObjectName(QStringLiteral("FrozenRow"));
    m_frozen->setModel(m_model);
    m_frozen->setItemDelegate(new SheetCellDelegate(m_frozen));
    m_frozen->setFocusPolicy(Qt::NoFocus);
    m_frozen->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_frozen->setSelectionMode(QAbstractItemView::NoSelection);
    m_frozen->setWordWrap(false);
    m_frozen->setTextElideMode(Qt::ElideNone);
    m_frozen->horizontalHeader()->hide();
    m_frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_frozen->setFrameShape(QFrame::NoFrame);
    m_frozen->setStyleSheet(
        QStringLiteral("QTableView#FrozenRow { border-bottom: 2px solid "
                       "palette(mid); }"));
    m_frozen->hide();
    m_frozen->setToolTip(QStringLiteral("Click a name to filter the rows by that column"));
    // A click on a header cell offers a filter for that column, popped up at the bottom-left of
    // the clicked cell in screen coordinates.
    connect(m_frozen, &QTableView::clicked, this, [this](const QModelIndex& index) {
        offerFilter(index.column(),
                    m_frozen->viewport()->mapToGlobal(m_frozen->visualRect(index).bottomLeft()));
    });
    // Keeps the frozen row scrolled sideways in step with the grid.
    connect(m_grid->horizontalScrollBar(), &QScrollBar::valueChanged,
            m_frozen->horizontalScrollBar(), &QScrollBar::setValue);
    // This runs alongside the earlier sectionResized handler on each resize: that one records the
    // user's width, this one mirrors the new width into the frozen row.
    connect(m_grid->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column, int, int size) {
                m_frozen->setColumnWidth(column, size);
                placeFrozenRow();
            });
    connect(m_grid->verticalHeader(), &QHeaderView::sectionResized, this,
            [this](int row, int, int) {
                // Only the first row's height moves the frozen row.
                if (row == 0) {
                    placeFrozenRow();
                }
            });
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int tab) { showSheet(tab); });
    connect(m_grid->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { fitVisibleRows(); });
    // Both selection changes and current-cell changes refresh the name box, content bar and
    // figures.
    connect(m_grid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { showWhereAndWhat(); });
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { showWhereAndWhat(); });
    // rebuildTabs also shows the active sheet.
    rebuildTabs();
    updateTitle();
}

// Recreates one tab per visible sheet and records each tab's sheet index in m_tabSheets. Signals
// are blocked so that removing and adding tabs does not call showSheet for each one. If the active
// sheet is hidden, tab 0 is shown.
void WorkbookWindow::rebuildTabs() {
    const QSignalBlocker quiet(m_tabs);
    while (m_tabs->count() > 0) {
        m_tabs->removeTab(0);
    }
    m_tabSheets.clear();
    int activeTab = 0;
    if (m_book != nullptr) {
        for (std::size_t i = 0; i < m_book->sheets().size(); ++i) {
            const auto& sheet = m_book->sheets()[i];
            if (!sheet->visible()) {
                continue;
            }
            if (sheet == m_book->active()) {
                activeTab = static_cast<int>(m_tabSheets.size());
            }
            m_tabs->addTab(QString::fromStdString(sheet->name()));
            m_tabSheets.push_back(static_cast<int>(i));
        }
    }
    // setCurrentIndex emits nothing under the blocker, so showSheet is called directly.
    m_tabs->setCurrentIndex(activeTab);
    showSheet(activeTab);
}

void WorkbookWindow::combine(const std::function<void(Book&)>& command,
                             const ChangedNothing& changedNothing, const QString& nothing) {
    if (m_book == nullptr) {
        return;
    }
    // Taken before the command runs, so every outcome below can return to it.
    BookSnapshot before = TakeSnapshot(*m_book);
    try {
        command(*m_book);
    } catch (const Failure& failure) {
        Restore(*m_book, before);
        m_prompts.showError(this, failure.description);
        return;
    }
    // changedNothing is optional. When it is set and reports no difference, the book is restored
    // and only the status message remains.
    if (changedNothing && changedNothing(before, *m_book)) {
        Restore(*m_book, before);  // the command's mark too, so it stays on offer
        statusBar()->showMessage(nothing, 8000);
        return;
    }
    // The pre-change snapshot becomes the undo step.
    m_undo.push_back(std::move(before));
    afterChange();
}

void WorkbookWindow::undo() {
    if (m_book == nullptr || m_undo.empty()) {
        return;
    }
    // Undo steps are taken back last first, each restoring the book as it was before that command.
    Restore(*m_book, m_undo.back());
    m_undo.pop_back();
    afterChange();
}

void WorkbookWindow::afterChange() {
    // Widths already cleared here are not fitted again until a sheet is shown.
    m_widths.clear();  // blocks moved: widths are measured again
    m_setWidths.clear();
    // The model is emptied before the tabs are rebuilt, which loads the active sheet again.
    m_model->setSheet(nullptr, {});
    rebuildTabs();
    updateTitle();
    m_undoAction->setEnabled(!m_undo.empty());
}

void WorkbookWindow::showWhereAndWhat() {
    if (!m_model->sheet()) {
        return;
    }
    // The active cell, not the moving end of a selection.
    const QModelIndex current =
        m_cursor->active().isValid() ? m_cursor->active() : m_grid->currentIndex();
    const QItemSelection selection = m_grid->selectionModel()->selection();
    const QString where =
        current.isValid() ? addressOf(current.row(), current.column()) : QString();
    // The name box is not overwritten while the user is typing in it.
    if (!m_nameBox->hasFocus()) {
        m_nameBox->setText(where);
    }
    // Text running on over empty cells belongs to the cell it starts in, which a repaint
    // of the cells it runs over alone would leave out.
    m_grid->viewport()->update();
    QString content =
        current.isValid() ? m_model->cellContent(current.row(), current.column()) : QString();
    // Line breaks are shown as a return arrow so the single-line bar holds all of the content. The
    // cursor is then put at the start so the beginning is visible.
    m_contentBar->setText(content.replace(QLatin1Char('\n'), QChar(0x21B5)));
    m_contentBar->setCursorPosition(0);

    // Count, sum and average of the selection: only what lies on used cells is visited.
    SelectionFigures figures;
    long cells = 0;
    for (const QItemSelectionRange& range : selection) {
        figures += Summarize(m_model->sheet()->cells(),
                             {range.top(), range.left(), range.height(), range.width()});
        // Counts every selected cell, used or not, only to tell a single cell from a range.
        cells += static_cast<long>(range.height()) * range.width();
    }
    QString text;
    // Figures show only for a selection of more than one cell with something counted. The average
    // appears only when some of those are numbers: two numbers summing to 10 give "Average: 5",
    // then the count, then "Sum: 10".
    if (cells > 1 && figures.count > 0) {
        text = QStringLiteral("Count: %1").arg(figures.count);
        if (figures.numbers > 0) {
            text = QStringLiteral("Average: %1    %2    Sum: %3")
                       .arg(figureText(figures.total() / static_cast<double>(figures.numbers)),
                            text, figureText(figures.total()));
        }
    }
    m_figures->setText(text);
}

void WorkbookWindow::hintReadOnly() {
    // The hint shows for 8 seconds, and only the first time per window.
    if (!m_hintedReadOnly) {
        m_hintedReadOnly = true;
        statusBar()->showMessage(kReadOnlyHint, 8000);
    }
}

WorkbookWindow::~WorkbookWindow() {
    // Each temporary copy folder is removed, and any removal error is ignored.
    for (const std::string& folder : m_copyFolders) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // A large workbook's cells, and the window's own memory, go back to the system and not
    // only to the allocator: trimmed once the widgets below are gone too.
    m_model->setSheet(nullptr, {});
    m_widths.clear();
    m_setWidths.clear();
    m_undo.clear();
    m_book.reset();
    m_instance.reset();
    // With an application running, the trim waits for the event loop, after the child widgets are
    // deleted; without one it runs at once.
    if (QCoreApplication::instance() != nullptr) {
        QTimer::singleShot(0, QCoreApplication::instance(), [] { ::malloc_trim(0); });
    } else {
        ::malloc_trim(0);
    }
}

bool WorkbookWindow::eventFilter(QObject* watched, QEvent* event) {
    // A context menu on any child of the tab bar, such as its arrows, opens the sheet list and is
    // consumed.
    if (event->type() == QEvent::ContextMenu && watched->parent() == m_tabs) {
        openSheetList();
        return true;
    }
    // The frozen row is placed again whenever the grid resizes, and the resize event still carries
    // on to the grid.
    if (watched == m_grid && event->type() == QEvent::Resize) {
        placeFrozenRow();
    }
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Navigation and sheet-switching keys are tried first; only keys they leave are checked
        // for typing.
        if (spreadsheetKey(key)) {
            return true;
        }
        // Typing into a cell, or F2: say once why nothing happens.
        const bool typing =
            !key->text().isEmpty() && key->text().at(0).isPrint() &&
            (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
        // Typing or F2 is swallowed so the view never starts editing, and triggers the one-time
        // hint.
        if (typing || key->key() == Qt::Key_F2) {
            hintReadOnly();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Ctrl+PgUp and Ctrl+PgDn change sheet; the cursor takes the keys that move and select.
bool WorkbookWindow::spreadsheetKey(QKeyEvent* key) {
    // With no sheet shown no key is taken, so the grid handles it.
    if (!m_model->sheet()) {
        return false;
    }
    if ((key->modifiers() & Qt::ControlModifier) != 0 &&
        (key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown)) {
        // PgUp goes one tab left and PgDn one right. At either end the key is still consumed and
        // the tab stays.
        const int tab = m_tabs->currentIndex() + (key->key() == Qt::Key_PageUp ? -1 : 1);
        if (tab >= 0 && tab < m_tabs->count()) {
            m_tabs->setCurrentIndex(tab);
        }
        return true;
    }
    return m_cursor->key(key);
}

void WorkbookWindow::showSheet(int tab) {
    // Out-of-range tabs, including the -1 of an emptied tab bar, are ignored.
    if (m_book == nullptr || tab < 0 || tab >= static_cast<int>(m_tabSheets.size())) {
        return;
    }
    // Runs while the outgoing sheet is still in the model.
    keepWidths();
    const auto& sheet = m_book->sheets()[static_cast<std::size_t>(m_tabSheets[tab])];
    // The shown tab becomes the book's active sheet.
    m_book->setActive(sheet);
    const auto state = sheet->state();
    {
        // New columns, and every row in view again: none of it the user's choice.
        const QScopedValueRollback fitting(m_fitting, true);
        m_model->setSheet(sheet, state->options.grid);
    }
    // Any row filter ends when a sheet is shown.
    m_filtered = false;
    fitColumns();
    showFrozenRow(StartsWithHeaderRow(*m_book, *sheet));
    const Rect& selection = sheet->selection();
    // The cursor goes to the top-left cell of the sheet's stored selection.
    const QModelIndex current =
        m_model->index(static_cast<int>(selection.row), static_cast<int>(selection.column));
    m_cursor->jump(current);
    // Rows are fitted last, once the cursor has scrolled the grid to its cell.
    fitVisibleRows();
}

void WorkbookWindow::updateTitle() {
    // Prefers the name of the last saved file, then the book's name, then "Book".
    const std::string name =
        m_fileName.empty() ? (m_book ? m_book->name() : std::string("Book")) : m_fileName;
    // "[*]" is where Qt shows the modified mark that setWindowModified turns on.
    setWindowTitle(QString::fromStdString(name) + QStringLiteral("[*] - ") +
                   ShownApplicationTitle());
    setWindowModified(m_book != nullptr && !m_book->saved());
}

void WorkbookWindow::copySelection() {
    if (!m_model->sheet()) {
        return;
    }
    // The selection is cut down to the used cells. With no area there is nothing to copy, and the
    // clipboard is emptied so nothing stale is pasted.
    const auto area =
        CopyArea(m_grid->selectionModel()->selection(), m_model->sheet()->cells().usedRect());
    if (!area) {
        QApplication::clipboard()->setText(QString());
        statusBar()->showMessage(QStringLiteral("The selection holds no cells to copy"), 5000);
        return;
    }
    // Larger areas are refused, with both counts grouped in US English, such as 1,500,000.
    if (area->rows * area->columns > kCopyCellLimit) {
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        m_prompts.showError(
            this, FromQString(
                      QStringLiteral("The selection holds %1 cells up to its last used row and "
                                     "column; at most %2 can be copied at once. Select fewer rows "
                                     "or columns, or save the workbook and open it in your "
                                     "spreadsheet application.")
                          .arg(english.toString(static_cast<qlonglong>(area->rows) * area->columns),
                               english.toString(static_cast<qlonglong>(kCopyCellLimit)))));
        return;
    }
    // A wait cursor is shown while the block is turned into tab-separated text.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QApplication::clipboard()->setText(BlockAsTabSeparated(
        *m_model, static_cast<int>(area->row), static_cast<int>(area->column),
        static_cast<int>(area->lastRow()), static_cast<int>(area->lastColumn())));
    QApplication::restoreOverrideCursor();
}

void WorkbookWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Row fitting and the frozen row's place depend on the grid's real size, known only once the
    // window is shown.
    fitVisibleRows();
    placeFrozenRow();
}

void WorkbookWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    fitVisibleRows();
    fitVisibleColumns();
    placeFrozenRow();
}

void WorkbookWindow::closeEvent(QCloseEvent* event) {
    // A saved book, or no book, closes without asking.
    if (m_book != nullptr && !m_book->saved()) {
        switch (m_prompts.askUnsaved(this, m_fileName.empty() ? m_book->name() : m_fileName)) {
            case WorkbookPrompts::Unsaved::Save:
                // Save closes the window only if saving succeeds. A failed or cancelled save keeps
                // it open.
                if (!save()) {
                    event->ignore();
                    return;
                }
                break;
            case WorkbookPrompts::Unsaved::Discard:
                break;
            case WorkbookPrompts::Unsaved::Cancel:
                event->ignore();
                return;
        }
    }
    event->accept();
    // The engine is told only once the close is accepted.
    m_engine.closeWindow(m_instance);
}

}  // namespace melvantra::bookwindow
