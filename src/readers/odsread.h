#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "formulas/uncached.h"
#include "readers/textopen.h"
#include "zip/zipread.h"

namespace melvantra::sheethost {

// The sheets of an OpenDocument spreadsheet (.ods): names, hidden state and cells (numbers,
// percentages, currencies, dates and times with a number format, text, booleans); formulas
// as their cached values, or as their text when none is cached, which `uncached` (when given)
// gathers to be computed. Repeated empty rows and columns cost nothing. Raises a Failure
// naming `file` for a damaged document.
std::vector<OpenedSheet> ReadOds(const ZipArchive& zip, const std::string& file,
                                 const GridSize& grid, const std::function<void()>& tick = {},
                                 UncachedFormulas* uncached = nullptr);

// The same from a flat OpenDocument spreadsheet (.fods): one XML document holding what
// the archive's parts hold.
std::vector<OpenedSheet> ReadFlatOds(std::string_view bytes, const std::string& file,
                                     const GridSize& grid, const std::function<void()>& tick = {},
                                     UncachedFormulas* uncached = nullptr);

// True when the archive's "mimetype" names an OpenDocument spreadsheet.
bool IsOdsArchive(const ZipArchive& zip);

}  // namespace melvantra::sheethost
