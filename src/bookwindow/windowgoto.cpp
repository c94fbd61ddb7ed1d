// Going to cells and sheets: Find, the name box and the sheet list.
#include "bookwindow/workbookwindow.h"

#include <QLineEdit>
#include <QStatusBar>
#include <QTableView>

#include <climits>

#include "bookwindow/findbar.h"
#include "bookwindow/gridcursor.h"
#include "bookwindow/sheetlist.h"
#include "bookwindow/sheetmodel.h"
#include "cells/address.h"
#include "platform/failure.h"

namespace melvantra::bookwindow {

// Returns false, with nothing moved, when the search text is empty, there are no tabs or there is
// no workbook.
bool WorkbookWindow::findNext(bool forward) {
    const FindWhat what = m_findBar->what();
    const int tabs = static_cast<int>(m_tabSheets.size());
    if (what.text.empty() || tabs == 0 || m_book == nullptr) {
        return false;
    }
    const QModelIndex current = m_grid->currentIndex();
    // With no current cell, the search in the first round starts from row 0, column -1.
    const CellAt here{current.isValid() ? current.row() : 0,
                      current.isValid() ? current.column() : -1};
    // Later rounds start from the far end in the search direction: {0, -1} going forward, the
    // largest row and column going back.
    const CellAt start = forward ? CellAt{0, -1} : CellAt{LONG_MAX, LONG_MAX};
    // This sheet from here, then the other sheets in turn, then this sheet from its start.
    const int first = m_tabs->currentIndex();
    // With all sheets there are tabs + 1 rounds, so the starting tab comes up twice. With 3 tabs,
    // first tab 1 and a backward search, the order is 1, 0, 2, 1. The double modulo keeps negative
    // steps in the range 0 to tabs-1. Otherwise both rounds search the same tab.
    const int rounds = m_findBar->allSheets() ? tabs + 1 : 2;
    for (int k = 0; k < rounds; ++k) {
        const int tab =
            m_findBar->allSheets() ? ((first + (forward ? k : -k)) % tabs + tabs) % tabs : first;
        // m_tabSheets maps a tab to its index among the workbook's sheets.
        const auto& sheet = m_book->sheets()[static_cast<std::size_t>(m_tabSheets[tab])];
        const auto found = FindCells(sheet->cells(), what, k == 0 ? here : start, forward);
        if (found.empty()) {
            continue;
        }
        if (tab != first) {
            m_tabs->setCurrentIndex(tab);
        }
        const QModelIndex at = m_model->index(static_cast<int>(found.front().row),
                                              static_cast<int>(found.front().column));
        m_cursor->jump(at);
        statusBar()->clearMessage();
        return true;
    }
    statusBar()->showMessage(
        QStringLiteral("Nothing found for \u201C%1\u201D").arg(m_findBar->text()->text()), 5000);
    return false;
}

// Returns false after a status message when the sheet or the address is unknown; with no "!" part
// the current tab is used.
bool WorkbookWindow::goTo(const QString& typed) {
    const auto reference = SplitSheetReference(typed);
    int tab = m_tabs->currentIndex();
    if (reference && reference->sheet && m_book != nullptr) {
        // Sheet names are matched in any letter case, as spreadsheets do.
        tab = -1;
        for (int t = 0; t < static_cast<int>(m_tabSheets.size()) && tab < 0; ++t) {
            if (m_tabs->tabText(t).compare(*reference->sheet, Qt::CaseInsensitive) == 0) {
                tab = t;
            }
        }
        if (tab < 0) {
            statusBar()->showMessage(
                QStringLiteral("There is no sheet \u201C%1\u201D in this workbook")
                    .arg(*reference->sheet),
                5000);
            showWhereAndWhat();
            return false;
        }
    }
    QString address = reference ? reference->address : QString();
    // "$A$1" is read as "A1".
    address.remove(QLatin1Char('$'));
    Rect area;
    bool ok = !address.isEmpty() && m_model->sheet() != nullptr;
    if (ok) {
        try {
            area = ParseAddress(address.toStdString());
        } catch (const Failure&) {
            ok = false;
        }
    }
    // The whole range has to fit inside the model's row and column counts.
    ok = ok && area.lastRow() < m_model->rowCount() && area.lastColumn() < m_model->columnCount();
    if (!ok) {
        statusBar()->showMessage(
            QStringLiteral("\u201C%1\u201D is not a cell or range on this sheet").arg(typed), 5000);
        showWhereAndWhat();
        return false;
    }
    // The tab changes only once the address has passed, so input that fails leaves the view as it
    // was.
    if (tab != m_tabs->currentIndex()) {
        m_tabs->setCurrentIndex(tab);
    }
    m_cursor->span(
        m_model->index(static_cast<int>(area.row), static_cast<int>(area.column)),
        m_model->index(static_cast<int>(area.lastRow()), static_cast<int>(area.lastColumn())));
    m_grid->scrollTo(m_cursor->active());
    return true;
}

SheetList* WorkbookWindow::openSheetList() {
    // The dialog is made once and then reused, so chosen is connected only once. A row of the list
    // is a tab index because the names are read from the tabs in order.
    if (m_sheetList == nullptr) {
        m_sheetList = new SheetList(this);
        connect(m_sheetList, &SheetList::chosen, this, [this](int tab) {
            m_tabs->setCurrentIndex(tab);
            m_grid->setFocus();
        });
    }
    QStringList names;
    names.reserve(m_tabs->count());
    for (int t = 0; t < m_tabs->count(); ++t) {
        names.push_back(m_tabs->tabText(t));
    }
    m_sheetList->showSheets(names, m_tabs->currentIndex());
    return m_sheetList;
}

}  // namespace melvantra::bookwindow
