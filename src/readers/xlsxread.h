#pragma once

#include <functional>
#include <string>
#include <vector>

#include "formulas/uncached.h"
#include "readers/textopen.h"
#include "zip/zipread.h"

namespace melvantra::sheethost {

// The sheets of an .xlsx/.xlsm workbook, in workbook order, with their names, hidden state
// and cells: numbers (dates and times with their number format), text (shared, inline and
// rich text flattened), booleans and error values; formulas as their cached values, or as
// their text when none is cached, which `uncached` (when given) gathers to be computed.
// Raises a Refusal naming `file` for a damaged workbook.
std::vector<OpenedSheet> ReadXlsx(const ZipArchive& zip, const std::string& file,
                                  const GridSize& grid, const std::function<void()>& tick = {},
                                  UncachedFormulas* uncached = nullptr);

}  // namespace melvantra::sheethost
