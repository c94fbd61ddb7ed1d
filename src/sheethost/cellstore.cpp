#include "sheethost/cellstore.h"

#include <algorithm>

namespace melvantra::sheethost {

void CellStore::endRow() {
    // Trailing empty cells are not part of the row.
    while (m_cells.size() > m_rowStart.back() && m_cells.back().type == CellType::Empty) {
        m_cells.pop_back();
    }
    m_columns = std::max(m_columns, static_cast<long>(cellsInRow()));
    m_rowStart.push_back(m_cells.size());
}

void CellStore::finish() {
    while (m_rowStart.size() > 1 && m_rowStart[m_rowStart.size() - 2] == m_rowStart.back()) {
        m_rowStart.pop_back();  // a trailing empty row
    }
    // Spare capacity is left alone: it was reserved but never touched, so it costs no
    // memory, while shrinking would copy every cell once more.
}

}  // namespace melvantra::sheethost
