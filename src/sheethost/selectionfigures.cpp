/*
 * Adds up the figures of a selection by visiting only the stored blocks that overlap the area and
 * translating each overlapped sheet cell into its block's store coordinates; += merges the figures
 * of several areas.
 */
#include "sheethost/selectionfigures.h"

namespace melvantra::sheethost {

// Counts and sums are added field by field, so the figures of separate areas combine into one.
SelectionFigures& SelectionFigures::operator+=(const SelectionFigures& other) {
    count += other.count;
    numbers += other.numbers;
    sum += other.sum;
    return *this;
}

SelectionFigures Summarize(const SheetCells& cells, const Rect& area) {
    SelectionFigures figures;
    for (const Block& block : cells.blocks()) {
        const Rect part = Intersect(block.at, area);
        if (part.empty()) {
            continue;
        }
        const CellStore& store = *block.store;
        for (long r = part.row; r <= part.lastRow(); ++r) {
            // Sheet coordinates map to store coordinates by offset: a block at sheet row 10 with
            // storeRow 0 reads sheet row 12 from store row 2.
            const long storeRow = block.storeRow + (r - block.at.row);
            for (long c = part.column; c <= part.lastColumn(); ++c) {
                const long storeColumn = block.storeColumn + (c - block.at.column);
                switch (store.type(storeRow, storeColumn)) {
                    case CellType::Empty:
                        break;
                    case CellType::Number:
                        ++figures.numbers;
                        figures.sum += store.number(storeRow, storeColumn);
                        ++figures.count;
                        break;
                    // Every other non-empty type counts as a filled cell but adds nothing to
                    // numbers or sum.
                    default:
                        ++figures.count;
                        break;
                }
            }
        }
    }
    return figures;
}

}  // namespace melvantra::sheethost
