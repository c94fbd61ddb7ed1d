/*
 * Counts rows and columns from 0 to the used area's far edges; both stay 0 on an empty sheet.
 */
#include "cells/rowwalker.h"

namespace melvantra::sheethost {

RowWalker::RowWalker(const SheetCells& cells) : m_cells(cells) {
    const Rect used = cells.usedRect();
    if (!used.empty()) {
        m_rows = used.row + used.rows;
        m_columns = used.column + used.columns;
    }
}

}  // namespace melvantra::sheethost
