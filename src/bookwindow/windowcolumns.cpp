// Column widths fitted to what the cells show (kept as the user sets them) and row heights.
#include "bookwindow/workbookwindow.h"

#include <QHeaderView>
#include <QScopedValueRollback>
#include <QStyle>
#include <QTableView>

#include <algorithm>

#include "bookwindow/sheetmodel.h"
#include "cells/columnfit.h"
#include "cells/rowwalker.h"

namespace melvantra::bookwindow {

void WorkbookWindow::keepWidths() {
    if (m_model->sheet()) {
        // The widths as they are now, the user's changes with them, for when this sheet
        // is shown again.
        std::vector<int>& widths = m_widths[m_model->sheet().get()];
        for (std::size_t c = 0; c < widths.size(); ++c) {
            if (widths[c] >= 0) {
                widths[c] = m_grid->columnWidth(static_cast<int>(c));
            }
        }
    }
}

void WorkbookWindow::fitColumns() {
    const SheetCells& cells = m_model->sheet()->cells();
    auto it = m_widths.find(m_model->sheet().get());
    if (it == m_widths.end()) {
        it =
            m_widths
                .emplace(m_model->sheet().get(),
                         std::vector<int>(static_cast<std::size_t>(RowWalker(cells).columns()), -1))
                .first;
    }
    const int fallback = m_grid->horizontalHeader()->defaultSectionSize();
    const QScopedValueRollback fitting(m_fitting, true);
    for (std::size_t c = 0; c < it->second.size(); ++c) {
        if (it->second[c] >= 0) {
            m_grid->setColumnWidth(static_cast<int>(c),
                                   it->second[c] > 0 ? it->second[c] : fallback);
        }
    }
    fitVisibleColumns();
}

void WorkbookWindow::fitVisibleColumns() {
    constexpr long kChunk = 256;  // columns measured at a time
    if (!m_model->sheet()) {
        return;
    }
    const auto it = m_widths.find(m_model->sheet().get());
    if (it == m_widths.end()) {
        return;
    }
    std::vector<int>& widths = it->second;
    const int margin =
        2 * (m_grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_grid) + 1) + 6;
    const int fallback = m_grid->horizontalHeader()->defaultSectionSize();
    const QScopedValueRollback fitting(m_fitting, true);
    const long columns = static_cast<long>(widths.size());
    long c = std::max(0, m_grid->columnAt(0));
    // Fitted columns may be narrower, bringing more into view: look again until none is new.
    while (c < columns) {
        const int right = m_grid->columnAt(m_grid->viewport()->width() - 1);
        const long last = right < 0 ? columns - 1 : std::min<long>(right, columns - 1);
        while (c <= last && widths[static_cast<std::size_t>(c)] >= 0) {
            ++c;
        }
        if (c > last) {
            break;
        }
        const std::vector<int> fitted = FitColumnWidths(
            m_model->sheet()->cells(), QFontMetrics(m_grid->font()), margin, c, kChunk);
        for (std::size_t i = 0; i < fitted.size(); ++i) {
            int& w = widths[static_cast<std::size_t>(c) + i];
            if (w < 0) {
                w = fitted[i];
                m_grid->setColumnWidth(static_cast<int>(c + static_cast<long>(i)),
                                       w > 0 ? w : fallback);
            }
        }
        c += static_cast<long>(fitted.size());
    }
}

void WorkbookWindow::fitVisibleRows() {
    // Rows whose cells hold line breaks grow to show them; only the rows in view are
    // measured, so a million rows cost nothing.
    if (!m_model->sheet()) {
        return;
    }
    const int first = std::max(0, m_grid->rowAt(0));
    int last = m_grid->rowAt(m_grid->viewport()->height());
    last = last < 0 ? std::min(first + 60, m_model->rowCount() - 1) : last;
    const RowWalker used(m_model->sheet()->cells());
    const int lineHeight = m_grid->fontMetrics().lineSpacing();
    const int single = m_grid->verticalHeader()->defaultSectionSize();
    for (int r = first; r <= last && r < used.rows(); ++r) {
        int lines = 1;
        for (int c = 0; c < used.columns(); ++c) {
            if (m_model->sheet()->cells().type(r, c) == CellType::Text) {
                const auto text = m_model->sheet()->cells().text(r, c);
                lines = std::max<int>(
                    lines, 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n')));
            }
        }
        const int height = lines == 1 ? single : std::min(lines, 12) * lineHeight + 6;
        if (m_grid->rowHeight(r) != height) {
            m_grid->setRowHeight(r, height);
        }
    }
}

}  // namespace melvantra::bookwindow
