#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cells/sheetcells.h"

// What a writer needs of a workbook: its sheets in order, each with its name, whether it is
// hidden and its cells, and which sheet is active. Whoever holds the workbook lends these for
// the length of a save.
namespace melvantra::sheethost {

struct SheetToWrite {
    std::string name;
    bool hidden = false;
    const SheetCells* cells = nullptr;
    // Its first row names the columns: frozen, with a filter over the used block.
    bool headerRow = false;
    // Column widths someone chose, by column, in pixels of the default font; the other
    // columns get widths that fit their content.
    std::map<long, int> widths;
};

struct WorkbookToWrite {
    std::vector<SheetToWrite> sheets;
    std::size_t active = 0;
};

// Told how far a save has got (0 to 1) every few thousand rows; may let a window repaint.
using SaveProgress = std::function<void(double fraction)>;

}  // namespace melvantra::sheethost
