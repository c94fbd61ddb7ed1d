#pragma once

#include <cstdint>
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
//
// Large sheets are read side by side: sheet parts of at least `largeFrom` bytes (inflated) on
// up to `threads` threads, the calling thread one of them (0: one for each core); what comes
// out is what reading them in turn gives. `tick` is only ever called on the calling thread.
struct SheetThreads {
    std::uint64_t largeFrom = std::uint64_t(8) << 20;
    unsigned threads = 0;
};
std::vector<OpenedSheet> ReadXlsx(const ZipArchive& zip, const std::string& file,
                                  const GridSize& grid, const std::function<void()>& tick = {},
                                  UncachedFormulas* uncached = nullptr,
                                  const SheetThreads& sheetThreads = {});

}  // namespace melvantra::sheethost
