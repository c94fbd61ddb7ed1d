#include "cells/cellstore.h"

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

std::uint16_t CellStore::addFormat(std::string_view code) {
    if (code.empty() || code == "General") {
        return 0;
    }
    for (std::size_t i = 1; i < m_formats.size(); ++i) {
        if (m_formats[i] == code) {
            return static_cast<std::uint16_t>(i);
        }
    }
    if (m_formats.size() == 0xFFFF) {
        return 0;  // a workbook never holds this many; the value still shows in General
    }
    m_formats.emplace_back(code);
    return static_cast<std::uint16_t>(m_formats.size() - 1);
}

void CellStore::finish() {
    while (m_rowStart.size() > 1 && m_rowStart[m_rowStart.size() - 2] == m_rowStart.back()) {
        m_rowStart.pop_back();  // a trailing empty row
    }
    // Spare capacity is left alone: it was reserved but never touched, so it costs no
    // memory, while shrinking would copy every cell once more.
}

}  // namespace melvantra::sheethost
