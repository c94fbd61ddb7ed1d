#pragma once

#include <string>

#include "bookview/hostnames.h"
#include "cells/sheetcells.h"

namespace melvantra::bookwindow {

// What the status bar shows for a selection: the cells that hold something, and the count
// and sum of the numbers among them.
struct SelectionFigures {
    long count = 0;
    long numbers = 0;
    // Summed with what each addition rounds away kept aside (Neumaier), so a million
    // amounts in cents add up to whole cents.
    double sum = 0;
    double carry = 0;
    double total() const { return sum + carry; }
    void add(double value);
    SelectionFigures& operator+=(const SelectionFigures& other);
};

// Only the blocks under the area are visited, so a whole column of a million rows costs
// one pass over its cells, and the empty rest of the grid nothing.
SelectionFigures Summarize(const SheetCells& cells, const Rect& area);

// A sum or average as the status bar shows it: rounded to 15 significant digits, as
// spreadsheets show them, then in General format.
std::string FigureText(double value);

}  // namespace melvantra::bookwindow
