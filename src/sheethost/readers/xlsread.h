#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sheethost/textopen.h"

namespace melvantra::sheethost {

// The sheets of a legacy .xls workbook (BIFF5/8 in an OLE2 compound file), read with FreeXL:
// names and cells (numbers, text, dates and times with a number format). Raises a Failure
// naming the file for one that is encrypted, damaged, or holds no workbook.
std::vector<OpenedSheet> ReadXls(const std::string& path, const GridSize& grid,
                                 const std::function<void()>& tick = {});

}  // namespace melvantra::sheethost
