#include "cells/cellstore.h"

#include <algorithm>
#include <stdexcept>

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

CellStore::Cell& CellStore::existing(long row, long column) {
    const Cell* c = find(row, column);
    if (c == nullptr) {
        throw std::out_of_range("no cell to replace");
    }
    return m_cells[static_cast<std::size_t>(c - m_cells.data())];
}

void CellStore::replaceNumber(long row, long column, double value, std::uint16_t format) {
    Cell& c = existing(row, column);
    c.type = CellType::Number;
    c.format = format;
    c.setNumber(value);
}

void CellStore::replaceBoolean(long row, long column, bool value) {
    Cell& c = existing(row, column);
    c.type = CellType::Boolean;
    c.format = 0;
    c.setNumber(value ? 1 : 0);
}

void CellStore::replaceText(long row, long column, std::string_view value, CellType type) {
    if (value.size() > kMaxTextBytes || m_text.size() + value.size() > kMaxArenaBytes) {
        throw std::length_error("a cell's text is too long");
    }
    Cell& c = existing(row, column);
    c.type = type;
    c.format = 0;
    c.setText(m_text.size(), value.size());  // the old text stays in the arena, unused
    m_text.append(value);
}

void CellStore::replaceEmpty(long row, long column) {
    existing(row, column) = Cell{};
}

}  // namespace melvantra::sheethost
