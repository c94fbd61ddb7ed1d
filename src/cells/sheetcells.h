#pragma once

#include <memory>
#include <vector>

#include "cells/cellstore.h"

namespace melvantra::sheethost {

// The grid of a sheet.
struct GridSize {
    long rows = 1048576;
    long columns = 16384;
};

// The longest text a cell may hold.
inline constexpr std::size_t kMaxCellCharacters = 32767;

// A rectangle of cells, 0-based.
struct Rect {
    long row = 0;
    long column = 0;
    long rows = 0;
    long columns = 0;
    long lastRow() const { return row + rows - 1; }
    long lastColumn() const { return column + columns - 1; }
    bool empty() const { return rows <= 0 || columns <= 0; }
    bool contains(long r, long c) const {
        return r >= row && r < row + rows && c >= column && c < column + columns;
    }
};

Rect Intersect(const Rect& a, const Rect& b);
Rect Union(const Rect& a, const Rect& b);  // the bounding block of both

// A window onto a store, placed at a spot of the sheet.
struct Block {
    std::shared_ptr<const CellStore> store;
    long storeRow = 0;
    long storeColumn = 0;
    Rect at;  // where the block sits on the sheet
};

// What one sheet holds: blocks that never overlap. Pasting over cells cuts the blocks
// beneath into pieces, so a cell always has one owner.
class SheetCells {
public:
    CellType type(long row, long column) const;
    double number(long row, long column) const;
    std::string_view text(long row, long column) const;  // text or an error value
    const std::string& formatCode(long row, long column) const;

    // The bounding block of everything placed on the sheet; empty when nothing is.
    Rect usedRect() const;
    // The blocks that lie over `area`, cut to it, placed relative to the area's top-left.
    std::vector<Block> extract(const Rect& area) const;
    // Puts `pieces` (relative to `area`'s top-left) over `area`, replacing what was there.
    void place(const Rect& area, const std::vector<Block>& pieces);
    // Replaces everything with blocks that do not overlap (the caller sees to it).
    void assign(std::vector<Block> blocks);
    // Blocks in the order of their top rows, for saving and showing.
    const std::vector<Block>& blocks() const { return m_blocks; }

    template <class Visit>
    bool at(long row, long column, Visit&& visit) const {
        const Block* b = blockAt(row, column);
        if (b == nullptr) {
            return false;
        }
        visit(*b->store, row - b->at.row + b->storeRow, column - b->at.column + b->storeColumn);
        return true;
    }
    // The block holding a cell, or nullptr. A binary search by top row, then back over the
    // blocks that still reach down to the row: one or two for blocks stacked top to bottom,
    // however many there are.
    const Block* blockAt(long row, long column) const;

private:
    // True when something was cut (the order of the blocks may then need mending).
    bool cutOut(const Rect& area);
    void recomputeUsed();
    std::vector<Block> m_blocks;
    // For each block, the lowest row it or any block before it reaches; made again on the
    // first look-up after a change, so a run of pastes does not pay for it each time.
    mutable std::vector<long> m_reach;
    mutable bool m_reachStale = true;
    Rect m_used;  // the bounding block, kept as blocks come and go
};

}  // namespace melvantra::sheethost
