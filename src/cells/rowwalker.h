#pragma once

#include <algorithm>
#include <vector>

#include "cells/sheetcells.h"

namespace melvantra::sheethost {

// Calls `visit(column, store, storeRow, storeColumn)` for every placed cell of a row, in
// column order; rows are visited from 0 to the last used one.
class RowWalker {
public:
    explicit RowWalker(const SheetCells& cells);
    long rows() const { return m_rows; }
    long columns() const { return m_columns; }
    template <class Visit>
    void row(long r, Visit&& visit);

private:
    const SheetCells& m_cells;
    std::vector<const Block*> m_active;
    std::size_t m_next = 0;
    long m_rows = 0;
    long m_columns = 0;
};

template <class Visit>
void RowWalker::row(long r, Visit&& visit) {
    // Blocks are sorted by their top row: bring in those that start here, drop finished ones.
    const auto& blocks = m_cells.blocks();
    bool changed = false;
    while (m_next < blocks.size() && blocks[m_next].at.row <= r) {
        m_active.push_back(&blocks[m_next++]);
        changed = true;
    }
    const auto finished =
        std::erase_if(m_active, [r](const Block* b) { return b->at.lastRow() < r; });
    if (changed || finished > 0) {
        std::sort(m_active.begin(), m_active.end(),
                  [](const Block* a, const Block* b) { return a->at.column < b->at.column; });
    }
    for (const Block* b : m_active) {
        const long storeRow = b->storeRow + (r - b->at.row);
        for (long c = 0; c < b->at.columns; ++c) {
            visit(b->at.column + c, *b->store, storeRow, b->storeColumn + c);
        }
    }
}

}  // namespace melvantra::sheethost
