#pragma once

#include "bookview/hostnames.h"
#include "cells/sheetcells.h"

namespace melvantra::bookwindow {

enum class Direction { Up, Down, Left, Right };

// Where Ctrl+arrow goes from a cell, as in spreadsheets: from a filled cell whose neighbour
// is filled, to the last filled cell of that run; otherwise to the next filled cell, or to
// the edge of the grid when there is none. Only the blocks crossing the cell's row or
// column are looked at, so a jump over a million rows is one pass.
void DataEdge(const SheetCells& cells, const GridSize& grid, Direction direction, long& row,
              long& column);

}  // namespace melvantra::bookwindow
