/*
 * Keeps a spreadsheet-style active cell and moving end over a table view, held as persistent
 * indexes so they follow model changes. key() turns navigation keys into jump (one cell), span
 * (active cell to moving end) or step (Enter and Tab), and a viewport event filter tracks clicks
 * and drags. Two flags guard the view's currentChanged signal: m_moving while the cursor sets the
 * current index itself, and m_dragging during a drag. This way only the view's own moves reset the
 * active cell.
 */
#include "bookwindow/gridcursor.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QTableView>
#include <algorithm>

#include "bookview/cellnavigation.h"
#include "bookwindow/sheetmodel.h"

namespace melvantra::bookwindow {

GridCursor::GridCursor(QTableView* grid, SheetModel* model)
    : QObject(grid), m_grid(grid), m_viewport(grid->viewport()), m_model(model) {
    // Filtering the viewport rather than the view gives mouse positions in the coordinates indexAt
    // expects.
    m_viewport->installEventFilter(this);
    // The view's own moves (a header click selecting a column) make a new active cell.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& now) {
                if (!m_moving && !m_dragging) {
                    m_active = now;
                    m_end = now;
                }
            });
}

QModelIndex GridCursor::at(long row, long column) const {
    // Clamping into the model makes any move past an edge stop on that edge; this needs at least
    // one row and one column.
    row = std::clamp<long>(row, 0, m_model->rowCount() - 1);
    column = std::clamp<long>(column, 0, m_model->columnCount() - 1);
    return m_model->index(static_cast<int>(row), static_cast<int>(column));
}

void GridCursor::jump(const QModelIndex& to) {
    m_active = to;
    m_end = to;
    // The rollback keeps m_moving true until the end of this scope, so the currentChanged handler
    // ignores the move below.
    const QScopedValueRollback moving(m_moving, true);
    m_grid->selectionModel()->setCurrentIndex(to, QItemSelectionModel::ClearAndSelect);
    m_grid->scrollTo(to);
}

void GridCursor::span(const QModelIndex& first, const QModelIndex& last) {
    m_active = first;
    m_end = last;
    QItemSelectionModel* selection = m_grid->selectionModel();
    const QScopedValueRollback moving(m_moving, true);
    // NoUpdate moves only the current index. The next line selects the rectangle, replacing any
    // earlier selection, and the view then scrolls to the moving end.
    selection->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    selection->select(QItemSelection(first, last), QItemSelectionModel::ClearAndSelect);
    m_grid->scrollTo(last);
}

bool GridCursor::key(const QKeyEvent* key) {
    if (!m_model->sheet() || m_model->rowCount() == 0) {
        return false;
    }
    // Dropping the keypad flag makes keypad arrows and Enter act like the main keys. Alt and Meta
    // combinations are not handled here.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const bool shift = (modifiers & Qt::ShiftModifier) != 0;
    const bool control = (modifiers & Qt::ControlModifier) != 0;
    if ((modifiers & (Qt::AltModifier | Qt::MetaModifier)) != 0) {
        return false;
    }
    // Before any click or move, the active cell comes from the view's current index, or from the
    // top-left cell.
    if (!m_active.isValid()) {
        m_active = m_grid->currentIndex().isValid() ? m_grid->currentIndex() : at(0, 0);
    }
    if (!m_end.isValid()) {
        m_end = m_active;
    }
    if (!control) {
        switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                step(shift ? -1 : 1, 0);
                return true;
            case Qt::Key_Tab:
                step(0, 1);
                return true;
            // Qt reports Shift+Tab as Key_Backtab, which steps back along the row.
            case Qt::Key_Backtab:
                step(0, -1);
                return true;
            default:
                break;
        }
    }
    // Shift carries the moving end; without it the active cell goes and the selection with it.
    const QModelIndex from = shift ? QModelIndex(m_end) : QModelIndex(m_active);
    long row = from.row();
    long column = from.column();
    // Rows per page: a 600-pixel viewport with 30-pixel rows gives 20, and the result is never
    // below 1.
    const int page = std::max(1, m_grid->viewport()->height() /
                                     std::max(1, m_grid->verticalHeader()->defaultSectionSize()));
    const Rect used = m_model->sheet()->cells().usedRect();
    static constexpr std::pair<int, Direction> kArrows[] = {{Qt::Key_Up, Direction::Up},
                                                            {Qt::Key_Down, Direction::Down},
                                                            {Qt::Key_Left, Direction::Left},
                                                            {Qt::Key_Right, Direction::Right}};
    const auto arrow = std::find_if(std::begin(kArrows), std::end(kArrows),
                                    [&](const auto& a) { return a.first == key->key(); });
    if (arrow != std::end(kArrows)) {
        if (control) {
            // DataEdge updates row and column in place, moving them to the data edge in the
            // arrow's direction.
            DataEdge(m_model->sheet()->cells(), {m_model->rowCount(), m_model->columnCount()},
                     arrow->second, row, column);
        } else {
            row += arrow->second == Direction::Up ? -1 : arrow->second == Direction::Down ? 1 : 0;
            column += arrow->second == Direction::Left    ? -1
                      : arrow->second == Direction::Right ? 1
                                                          : 0;
        }
    } else if (key->key() == Qt::Key_Home) {
        row = control ? 0 : row;
        column = 0;
    } else if (key->key() == Qt::Key_End) {
        // The last used column; with Ctrl the last used row too. Neither need hold a cell.
        if (!used.empty()) {
            row = control ? used.lastRow() : row;
            column = used.lastColumn();
        }
    } else if (!control && key->key() == Qt::Key_PageDown) {
        row += page;
    } else if (!control && key->key() == Qt::Key_PageUp) {
        row -= page;
    } else {
        return false;
    }
    // The target is clamped, so Page Down near the bottom stops on the last row.
    const QModelIndex target = at(row, column);
    // With Shift the active cell stays put and only the moving end goes to the target.
    if (shift) {
        span(m_active, target);
    } else {
        jump(target);
    }
    return true;
}

// Enter and Tab: inside a selection of several cells the active cell goes round it and the
// selection stays; otherwise it moves one cell and the selection with it.
void GridCursor::step(int rows, int columns) {
    const QItemSelection selection = m_grid->selectionModel()->selection();
    // Inside means a single range of more than one cell that holds the active cell. With several
    // ranges, or just one cell, Enter and Tab simply move.
    const bool inside = selection.size() == 1 &&
                        (selection.front().height() > 1 || selection.front().width() > 1) &&
                        selection.front().contains(m_active);
    if (!inside) {
        jump(at(m_active.row() + rows, m_active.column() + columns));
        return;
    }
    const QItemSelectionRange& range = selection.front();
    int row = m_active.row();
    int column = m_active.column();
    const int height = range.height();
    const int width = range.width();
    // Enter goes down each column in turn, Tab along each row in turn.
    long position = rows != 0
                        ? static_cast<long>(column - range.left()) * height + row - range.top()
                        : static_cast<long>(row - range.top()) * width + column - range.left();
    const long cells = static_cast<long>(height) * width;
    // Adding cells before the second modulo makes a step back from position 0 land on the last
    // cell instead of a negative position.
    position = ((position + rows + columns) % cells + cells) % cells;
    if (rows != 0) {
        column = range.left() + static_cast<int>(position / height);
        row = range.top() + static_cast<int>(position % height);
    } else {
        row = range.top() + static_cast<int>(position / width);
        column = range.left() + static_cast<int>(position % width);
    }
    m_active = at(row, column);
    m_end = m_active;  // a Shift+arrow after this grows from here
    const QScopedValueRollback moving(m_moving, true);
    // NoUpdate keeps the selection as it is while the current cell moves within it.
    m_grid->selectionModel()->setCurrentIndex(m_active, QItemSelectionModel::NoUpdate);
    m_grid->scrollTo(m_active);
}

bool GridCursor::eventFilter(QObject* watched, QEvent* event) {
    // Compared with the viewport kept at the start: while the grid is being destroyed it is
    // no longer a scroll area to ask.
    if (watched != m_viewport) {
        // Only viewport events are handled, and returning false passes every event on to the view.
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = m_grid->indexAt(mouse->position().toPoint());
        if (!index.isValid() || mouse->button() != Qt::LeftButton) {
            return false;
        }
        // A Shift+click spans from the active cell and consumes the press, so the view's own
        // extending does not run.
        if ((mouse->modifiers() & Qt::ShiftModifier) != 0 && m_active.isValid()) {
            span(m_active, index);
            return true;
        }
        // The view selects and drags from here; the active cell stays where the press was.
        m_active = index;
        m_end = index;
        // While m_dragging is set, currentChanged leaves the active cell on the pressed cell.
        m_dragging = true;
    } else if (event->type() == QEvent::MouseMove && m_dragging) {
        const QModelIndex index =
            m_grid->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (index.isValid()) {
            // Positions that fall off every cell leave the moving end where it was.
            m_end = index;
        }
    } else if (event->type() == QEvent::MouseButtonRelease && m_dragging) {
        m_dragging = false;
        // If the view's current index ended elsewhere, it goes back to the pressed cell with
        // NoUpdate, which keeps the dragged selection.
        if (m_active.isValid() && m_grid->currentIndex() != QModelIndex(m_active)) {
            const QScopedValueRollback moving(m_moving, true);
            m_grid->selectionModel()->setCurrentIndex(m_active, QItemSelectionModel::NoUpdate);
        }
    }
    return false;
}

}  // namespace melvantra::bookwindow
