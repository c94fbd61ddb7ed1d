#pragma once

#include <string>
#include <vector>

#include "bookview/hostnames.h"
#include "cells/sheetcells.h"

namespace melvantra::bookwindow {

// What Find looks for: text within (or equal to, with `wholeCell`) what a cell shows, in
// any letter case unless `matchCase`.
struct FindWhat {
    std::string text;
    bool matchCase = false;
    bool wholeCell = false;
};

struct CellAt {
    long row = 0;
    long column = 0;
};

// The matching cells of a sheet, row by row, after (`forward`) or before the given cell,
// not counting it; at most `limit` of them, nearest first. Only placed cells are looked
// at.
std::vector<CellAt> FindCells(const SheetCells& cells, const FindWhat& what, CellAt from,
                              bool forward, std::size_t limit = 1);

}  // namespace melvantra::bookwindow
