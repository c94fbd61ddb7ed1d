#pragma once

#include <string>

#include "cells/sheetcells.h"

namespace melvantra::sheethost {

// A cell as the window shows it: numbers in their number format, booleans as TRUE and
// FALSE, error values and text as they are.
std::string CellAsShown(const SheetCells& cells, long row, long column);
// The same for a cell of a store; `isoDates` shows dates and times in ISO 8601.
std::string CellAsShown(const CellStore& store, long row, long column, bool isoDates = false);
// A cell as a .csv file holds it: as shown, but dates and times in ISO 8601.
std::string CellForCsv(const CellStore& store, long row, long column);

}  // namespace melvantra::sheethost
