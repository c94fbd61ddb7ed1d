// The header row kept in view over the grid, and its filter.
#include "bookwindow/workbookwindow.h"

#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableView>

#include <algorithm>
#include <map>

#include "bookwindow/sheetmodel.h"
#include "cells/celltext.h"
#include "cells/rowwalker.h"
#include "platform/qtplatform.h"

namespace melvantra::bookwindow {

void WorkbookWindow::offerFilter(int column, const QPoint& at) {
    constexpr std::size_t kValuesListed = 40;
    constexpr std::size_t kValuesCounted = 10000;  // a column of ids need not be counted whole
    if (!m_model->sheet()) {
        return;
    }
    // The values the column shows below its header, in order, with how often each stands.
    std::map<std::string, long> counts;
    RowWalker walker(m_model->sheet()->cells());
    for (long r = 0; r < walker.rows(); ++r) {
        std::string shown;
        walker.row(r, [&](long c, const CellStore& store, long sr, long sc) {
            if (c == column && r > 0) {
                shown = CellAsShown(store, sr, sc);
            }
        });
        if (r > 0 && (counts.size() < kValuesCounted || counts.contains(shown))) {
            ++counts[shown];
        }
    }
    QMenu menu(this);
    QAction* all = menu.addAction(QStringLiteral("Show All Rows"), this, [this] { clearFilter(); });
    all->setEnabled(m_filtered);
    menu.addSeparator();
    std::size_t listed = 0;
    for (const auto& [value, count] : counts) {
        if (listed++ == kValuesListed) {
            menu.addAction(QStringLiteral("… %1 more values").arg(counts.size() - kValuesListed))
                ->setEnabled(false);
            break;
        }
        const QString label = value.empty() ? QStringLiteral("(empty)") : ToQString(value);
        menu.addAction(QStringLiteral("Only %1  (%2)").arg(label).arg(count), this,
                       [this, column, value] { filterRows(column, value); });
    }
    menu.exec(at);
}

long WorkbookWindow::filterRows(long column, const std::string& shown) {
    clearFilter();
    if (!m_model->sheet() || m_frozen->isHidden()) {
        return 0;
    }
    // Hidden in one pass with painting held: a million rows take a fraction of a second.
    m_grid->setUpdatesEnabled(false);
    RowWalker walker(m_model->sheet()->cells());
    long kept = 0;
    for (long r = 1; r < walker.rows(); ++r) {
        std::string value;
        walker.row(r, [&](long c, const CellStore& store, long sr, long sc) {
            if (c == column) {
                value = CellAsShown(store, sr, sc);
            }
        });
        if (value == shown) {
            ++kept;
        } else {
            m_grid->setRowHidden(static_cast<int>(r), true);
        }
    }
    m_grid->setUpdatesEnabled(true);
    m_filtered = true;
    statusBar()->showMessage(
        QStringLiteral("Filtered: %1 of %2 rows below the header")
            .arg(QLocale().toString(static_cast<qlonglong>(kept)))
            .arg(QLocale().toString(static_cast<qlonglong>(walker.rows() - 1))));
    return kept;
}

void WorkbookWindow::clearFilter() {
    if (!m_filtered) {
        return;
    }
    m_filtered = false;
    // Showing rows one by one costs far more than hiding them: the sheet is shown afresh,
    // its rows gone and back, its widths kept.
    keepWidths();
    {
        const QScopedValueRollback fitting(m_fitting, true);
        m_model->setSheet(nullptr, {});
    }
    showSheet(m_tabs->currentIndex());
    statusBar()->clearMessage();
}

QTableView* WorkbookWindow::frozenRow() const {
    return m_frozen->isHidden() ? nullptr : m_frozen;
}

void WorkbookWindow::showFrozenRow(bool show) {
    if (!show) {
        m_frozen->hide();
        return;
    }
    m_frozen->horizontalHeader()->setDefaultSectionSize(
        m_grid->horizontalHeader()->defaultSectionSize());
    m_frozen->show();
    placeFrozenRow();
}

void WorkbookWindow::placeFrozenRow() {
    if (m_frozen->isHidden()) {
        return;
    }
    // Its columns as wide as the grid's where they show, row numbers as wide, and sideways
    // where the grid is.
    const int right = m_grid->columnAt(m_grid->viewport()->width() - 1);
    const int last = right < 0 ? m_model->columnCount() - 1 : right;
    for (int c = std::max(0, m_grid->columnAt(0)); c <= last; ++c) {
        if (m_frozen->columnWidth(c) != m_grid->columnWidth(c)) {
            m_frozen->setColumnWidth(c, m_grid->columnWidth(c));
        }
    }
    m_frozen->verticalHeader()->setFixedWidth(m_grid->verticalHeader()->width());
    const int height = m_grid->rowHeight(0);
    m_frozen->setRowHeight(0, height);
    const QRect view = m_grid->viewport()->geometry();
    m_frozen->setGeometry(m_grid->verticalHeader()->geometry().left(), view.top(),
                          view.right() - m_grid->verticalHeader()->geometry().left() + 1,
                          height + 2);
    m_frozen->horizontalScrollBar()->setRange(m_grid->horizontalScrollBar()->minimum(),
                                              m_grid->horizontalScrollBar()->maximum());
    m_frozen->horizontalScrollBar()->setValue(m_grid->horizontalScrollBar()->value());
}

}  // namespace melvantra::bookwindow
