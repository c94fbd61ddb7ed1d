#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cells/cellstore.h"
#include "formulas/uncached.h"

namespace melvantra::sheethost {

// How much one workbook may ask for: past either bound the remaining formulas are not
// computed (and told), so a workbook of millions of formulas opens in bounded time.
struct FormulaLimits {
    std::size_t formulas = 200'000;  // some 3 s and 500 MB of computing
    // Cells that the computed formulas' ranges cover, summed over the formulas.
    std::uint64_t rangeCells = 200'000'000;
};

// Computes the workbook's formulas that have no value, with the workbook's cells as they were
// read, and puts each result in its cell: a number (keeping the cell's number format), text, a
// logical value or an error value. A formula that cannot be computed as a spreadsheet
// application computes it (a function or a kind of value the engine does not handle as a
// spreadsheet does, another workbook, a name, a loop, an array formula) keeps its text, and
// `notes` tells it, naming sheet and cell. `stores` are the workbook's sheets as read, in order;
// a sheet longer than `storeRows` goes on in the next store.
void ComputeUncachedFormulas(const UncachedFormulas& formulas,
                             const std::vector<std::shared_ptr<CellStore>>& stores, long storeRows,
                             std::vector<std::string>& notes, const FormulaLimits& limits = {});

}  // namespace melvantra::sheethost
