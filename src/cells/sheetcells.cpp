/*
 * Keeps a sheet's cells as non-overlapping blocks, each a window onto a shared store, held in
 * order of top row and then column. A look-up finds the owning block with a binary search by top
 * row, then walks back over a running maximum of last rows that is rebuilt lazily, and reads the
 * store at the translated position. place cuts a hole with cutOut, inserts the pieces in order and
 * widens the used rectangle, while assign replaces everything. Each change marks the reach table
 * stale, so the next blockAt rebuilds it.
 */
#include "cells/sheetcells.h"

#include <algorithm>

namespace melvantra::sheethost {

// Both rectangles must be non-empty, since an empty one's edges would still widen the result;
// place checks m_used.empty() for that reason. Example: {0,0,2,2} and {5,1,1,3} give top 0, left
// 0, bottom 5 and right 3, so the result is {0,0,6,4}.
Rect Union(const Rect& a, const Rect& b) {
    const long top = std::min(a.row, b.row);
    const long left = std::min(a.column, b.column);
    const long bottom = std::max(a.lastRow(), b.lastRow());
    const long right = std::max(a.lastColumn(), b.lastColumn());
    return {top, left, bottom - top + 1, right - left + 1};
}

// Disjoint rectangles give a zero or negative size, which empty() then reports. Example: {0,0,2,2}
// and {3,0,1,1} give row 3 and lastRow 1, so rows is -1.
Rect Intersect(const Rect& a, const Rect& b) {
    const long row = std::max(a.row, b.row);
    const long column = std::max(a.column, b.column);
    const long lastRow = std::min(a.lastRow(), b.lastRow());
    const long lastColumn = std::min(a.lastColumn(), b.lastColumn());
    return {row, column, lastRow - row + 1, lastColumn - column + 1};
}

namespace {

// `area` must lie inside b.at, and the piece keeps the same store with its offset moved by the
// distance between the corners. Example: a block at row 10, column 2 with store offset 0,0, cut to
// an area at row 12, column 5, gets storeRow 2 and storeColumn 3.
Block cut(const Block& b, const Rect& area) {
    Block piece = b;
    piece.storeRow = b.storeRow + (area.row - b.at.row);
    piece.storeColumn = b.storeColumn + (area.column - b.at.column);
    piece.at = area;
    return piece;
}

}  // namespace

CellType SheetCells::type(long row, long column) const {
    // A cell that no block holds stays Empty.
    CellType result = CellType::Empty;
    at(row, column, [&](const CellStore& s, long r, long c) { result = s.type(r, c); });
    return result;
}

double SheetCells::number(long row, long column) const {
    // Text, error and empty cells read as 0, and a Boolean reads through the store's number.
    double result = 0;
    at(row, column, [&](const CellStore& s, long r, long c) {
        const CellType type = s.type(r, c);
        if (type == CellType::Number || type == CellType::Boolean) {
            result = s.number(r, c);
        }
    });
    return result;
}

std::string_view SheetCells::text(long row, long column) const {
    std::string_view result;
    at(row, column, [&](const CellStore& s, long r, long c) {
        const CellType type = s.type(r, c);
        if (type == CellType::Text || type == CellType::Error) {
            result = s.text(r, c);
        }
    });
    return result;
}

const std::string& SheetCells::formatCode(long row, long column) const {
    // A static string, so the returned reference stays valid when no block holds the cell.
    static const std::string general = "General";
    const std::string* result = &general;
    at(row, column,
       [&](const CellStore& s, long r, long c) { result = &s.formatCode(s.format(r, c)); });
    return *result;
}

Rect SheetCells::usedRect() const {
    return m_used;
}

// This is a full pass over the blocks, used after cuts and assign because the box can shrink
// there; place only ever grows it.
void SheetCells::recomputeUsed() {
    if (m_blocks.empty()) {
        m_used = {};
        return;
    }
    long top = m_blocks.front().at.row;
    long left = m_blocks.front().at.column;
    long bottom = m_blocks.front().at.lastRow();
    long right = m_blocks.front().at.lastColumn();
    for (const Block& b : m_blocks) {
        top = std::min(top, b.at.row);
        left = std::min(left, b.at.column);
        bottom = std::max(bottom, b.at.lastRow());
        right = std::max(right, b.at.lastColumn());
    }
    m_used = {top, left, bottom - top + 1, right - left + 1};
}

std::vector<Block> SheetCells::extract(const Rect& area) const {
    std::vector<Block> pieces;
    for (const Block& b : m_blocks) {
        const Rect overlap = Intersect(b.at, area);
        if (overlap.empty()) {
            continue;
        }
        Block piece = cut(b, overlap);
        // Makes each piece relative to the area's top-left. Example: an area at row 5, column 3
        // with an overlap at row 7, column 3 gives a piece at row 2, column 0.
        piece.at.row -= area.row;
        piece.at.column -= area.column;
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

bool SheetCells::cutOut(const Rect& area) {
    // A paste below or beside everything (every block of an import) cuts nothing: no pass
    // over the blocks, so the thousandth paste costs what the first did.
    if (Intersect(m_used, area).empty()) {
        return false;
    }
    std::vector<Block> kept;
    // A cut block becomes up to four pieces, so this leaves room for one block's worth of growth
    // without reallocating.
    kept.reserve(m_blocks.size() + 4);
    for (const Block& b : m_blocks) {
        const Rect overlap = Intersect(b.at, area);
        if (overlap.empty()) {
            kept.push_back(b);
            continue;
        }
        // Up to four pieces around the hole: above, below, left and right of it.
        const Rect& r = b.at;
        // Above and below span the block's full width, while left and right cover only the hole's
        // rows, so the pieces never overlap. Example: block rows 0-9 and columns 0-9 with a hole
        // at rows 3-4 and columns 2-5 give {0,0,3,10}, {5,0,5,10}, {3,0,2,2} and {3,6,2,4}.
        const Rect parts[] = {
            {r.row, r.column, overlap.row - r.row, r.columns},
            {overlap.lastRow() + 1, r.column, r.lastRow() - overlap.lastRow(), r.columns},
            {overlap.row, r.column, overlap.rows, overlap.column - r.column},
            {overlap.row, overlap.lastColumn() + 1, overlap.rows,
             r.lastColumn() - overlap.lastColumn()},
        };
        for (const Rect& part : parts) {
            // A hole touching an edge of the block leaves that side empty, and no piece is made
            // for it.
            if (!part.empty()) {
                kept.push_back(cut(b, part));
            }
        }
    }
    // Pieces sit where their block was, so a lower piece can now come before later blocks that
    // start above it; place re-sorts when this returns true.
    m_blocks = std::move(kept);
    m_reachStale = true;
    // The used box can shrink when a cut empties its edges.
    recomputeUsed();
    return true;
}

const Block* SheetCells::blockAt(long row, long column) const {
    if (m_reachStale) {
        // m_reach[i] is the lowest last row among blocks 0 to i, a running maximum that only grows
        // with i.
        m_reach.resize(m_blocks.size());
        long reach = -1;
        for (std::size_t i = 0; i < m_blocks.size(); ++i) {
            reach = std::max(reach, m_blocks[i].at.lastRow());
            m_reach[i] = reach;
        }
        m_reachStale = false;
    }
    // This is the first block starting below `row`, so every earlier block starts at or above it.
    auto i = static_cast<std::size_t>(
        std::upper_bound(m_blocks.begin(), m_blocks.end(), row,
                         [](long r, const Block& b) { return r < b.at.row; }) -
        m_blocks.begin());
    // Once the running maximum falls short of `row`, no earlier block reaches it, and the search
    // stops. Example: blocks covering rows 0-4, 5-9 and 10-12, with row 7, start at i = 2, check
    // block 1 (reach 9), then stop at reach 4.
    while (i > 0 && m_reach[i - 1] >= row) {
        --i;
        if (m_blocks[i].at.contains(row, column)) {
            return &m_blocks[i];
        }
    }
    return nullptr;
}

void SheetCells::assign(std::vector<Block> blocks) {
    // Empty blocks are dropped, and stable sorting by top row and then column gives blockAt and
    // RowWalker the order they search by; overlaps are not checked.
    std::erase_if(blocks, [](const Block& b) { return b.at.empty(); });
    std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) {
        return a.at.row != b.at.row ? a.at.row < b.at.row : a.at.column < b.at.column;
    });
    m_blocks = std::move(blocks);
    m_reachStale = true;
    recomputeUsed();
}

void SheetCells::place(const Rect& area, const std::vector<Block>& pieces) {
    const auto before = [](const Block& a, const Block& b) {
        return a.at.row != b.at.row ? a.at.row < b.at.row : a.at.column < b.at.column;
    };
    // The hole is cut before inserting, so the new pieces become the only owners of the area.
    const bool cut = cutOut(area);
    for (Block piece : pieces) {
        piece.at.row += area.row;
        piece.at.column += area.column;
        m_used = m_used.empty() ? piece.at : Union(m_used, piece.at);
        // Kept in order of top row, then column: new blocks usually go last.
        const auto at = std::upper_bound(m_blocks.begin(), m_blocks.end(), piece, before);
        m_blocks.insert(at, std::move(piece));
    }
    m_reachStale = true;
    // After a cut, pieces below a hole may lie out of order, and the stable sort restores
    // row-then-column order.
    if (cut) {
        std::stable_sort(m_blocks.begin(), m_blocks.end(), before);
    }
}

}  // namespace melvantra::sheethost
