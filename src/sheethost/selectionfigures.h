#pragma once

#include "sheethost/sheetcells.h"

namespace melvantra::sheethost {

// What the status bar shows for a selection: the cells that hold something, and the count
// and sum of the numbers among them.
struct SelectionFigures {
    long count = 0;
    long numbers = 0;
    double sum = 0;
    SelectionFigures& operator+=(const SelectionFigures& other);
};

// Only the blocks under the area are visited, so a whole column of a million rows costs
// one pass over its cells, and the empty rest of the grid nothing.
SelectionFigures Summarize(const SheetCells& cells, const Rect& area);

}  // namespace melvantra::sheethost
