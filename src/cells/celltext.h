#pragma once

#include <string>

#include "cells/sheetcells.h"

namespace melvantra::sheethost {

// A cell as the window shows it: numbers in their number format, booleans as TRUE and
// FALSE, error values and text as they are.
std::string CellAsShown(const SheetCells& cells, long row, long column);
// The same for a cell of a store.
std::string CellAsShown(const CellStore& store, long row, long column);
// A cell as a .csv file holds it: as the window shows it in a column wide enough, dates
// and times too, in their own format, as spreadsheet applications save "as shown".
std::string CellForCsv(const CellStore& store, long row, long column);

}  // namespace melvantra::sheethost
