/*
 * Tallies a rectangular area over the sheet's cell blocks, counting filled cells and summing the
 * numbers among them. The sum is compensated: the running rounding error sits in carry until
 * total() adds it back.
 */
#include "bookview/selectionfigures.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cells/numberformat.h"

namespace melvantra::bookwindow {

void SelectionFigures::add(double value) {
    const double next = sum + value;
    // The operand of larger magnitude goes first, so the bracketed difference is exactly what
    // rounding dropped from next.
    carry += std::fabs(sum) >= std::fabs(value) ? (sum - next) + value : (value - next) + sum;
    sum = next;
}

SelectionFigures& SelectionFigures::operator+=(const SelectionFigures& other) {
    count += other.count;
    numbers += other.numbers;
    // When two tallies merge, the other's sum goes through the compensated step and its carry is
    // added directly.
    add(other.sum);
    carry += other.carry;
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
            // A grid row maps to a store row by the block's offset: a block at row 10 whose store
            // starts at row 0 reads grid row 12 from store row 2.
            const long storeRow = block.storeRow + (r - block.at.row);
            for (long c = part.column; c <= part.lastColumn(); ++c) {
                const long storeColumn = block.storeColumn + (c - block.at.column);
                switch (store.type(storeRow, storeColumn)) {
                    case CellType::Empty:
                        break;
                    case CellType::Number:
                        ++figures.numbers;
                        figures.add(store.number(storeRow, storeColumn));
                        ++figures.count;
                        break;
                    default:
                        ++figures.count;
                        break;
                }
            }
        }
    }
    return figures;
}

std::string FigureText(double value) {
    char buffer[40];
    // The format %.14e keeps one digit before the point and 14 after, 15 significant in all. So
    // 0.1 + 0.2 prints as 3.00000000000000e-01 and reads back as 0.3.
    std::snprintf(buffer, sizeof buffer, "%.14e", value);
    return GeneralText(std::strtod(buffer, nullptr));
}

}  // namespace melvantra::bookwindow
