#pragma once

#include <QObject>
#include <QPersistentModelIndex>

#include "bookview/hostnames.h"

class QKeyEvent;
class QTableView;

namespace melvantra::bookwindow {

class SheetModel;

// Selecting the way spreadsheets do. The active cell is where a selection starts: jumps and
// clicks put it (and the selection) on one cell, the name box and content bar show it, and
// Enter and Tab move it inside a selection. The moving end is what Shift with arrows,
// Home/End, Ctrl+arrows, Page Up/Down and clicks carry, the selection spanning both.
class GridCursor final : public QObject {
    Q_OBJECT

public:
    GridCursor(QTableView* grid, SheetModel* model);

    QModelIndex active() const { return m_active; }
    QModelIndex end() const { return m_end; }
    // One cell, active, selected and in view.
    void jump(const QModelIndex& to);
    // The block from `first` (active) to `last` (the moving end).
    void span(const QModelIndex& first, const QModelIndex& last);
    // Moves for the navigation keys; false for any other key.
    bool key(const QKeyEvent* key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QModelIndex at(long row, long column) const;
    void step(int rows, int columns);  // Enter and Tab

    QTableView* m_grid;
    QWidget* m_viewport;
    SheetModel* m_model;
    QPersistentModelIndex m_active;
    QPersistentModelIndex m_end;
    bool m_dragging = false;
    bool m_moving = false;  // the cursor itself moves the view's current cell
};

}  // namespace melvantra::bookwindow
