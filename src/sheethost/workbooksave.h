#pragma once

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>

#include "sheethost/engine.h"

namespace melvantra::sheethost {

// Told how far a save has got (0 to 1) every few thousand rows; may let a window repaint.
using SaveProgress = std::function<void(double fraction)>;

// Every sheet, with its name and order, numbers as numbers and text as text; the active
// sheet is remembered. The file is written beside the target and renamed over it, so a
// failed or interrupted save leaves an existing file as it was; a link is followed and kept,
// and a target that is no regular file is refused. Raises a Failure naming the file and the
// reason.
// `created` stamps the document properties (0: now).
void SaveXlsx(const Book& book, const std::string& path, const SaveProgress& progress = {},
              std::time_t created = 0);

// The active sheet as UTF-8 CSV with RFC 4180 quoting; `bom` starts it with the UTF-8 byte
// order mark.
void SaveCsv(const Sheet& sheet, const std::string& path, const SaveProgress& progress = {},
             bool bom = false);

// The one sheet that holds cells when every other sheet is empty (the first sheet when all
// are), else nullptr: a CSV of it loses nothing.
const Sheet* SoleSheetWithCells(const Book& book);

// A cell as the window shows it: numbers in their number format, booleans as TRUE and
// FALSE, error values and text as they are.
std::string CellAsShown(const SheetCells& cells, long row, long column);
// The same for a cell of a store; `isoDates` shows dates and times in ISO 8601.
std::string CellAsShown(const CellStore& store, long row, long column, bool isoDates = false);
// A cell as a .csv file holds it: as shown, but dates and times in ISO 8601.
std::string CellForCsv(const CellStore& store, long row, long column);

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
