#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "readers/textopen.h"

namespace melvantra::sheethost {

// The sheets of a legacy .xls workbook (BIFF8 in an OLE2 compound file): names, hidden
// state and cells (numbers, text, booleans, error values, formula results, dates and times
// with their number format). Raises a Failure naming the file for one that is encrypted,
// damaged, older than BIFF8, or holds no workbook.
std::vector<OpenedSheet> ReadXls(std::string_view bytes, const std::string& file,
                                 const GridSize& grid, const std::function<void()>& tick = {});

}  // namespace melvantra::sheethost
