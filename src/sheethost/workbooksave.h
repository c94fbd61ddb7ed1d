#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "sheethost/engine.h"
#include "writers/csvsave.h"
#include "writers/workbookview.h"

namespace melvantra::sheethost {

// Column widths someone set, by sheet and column, in pixels of the default font.
using SetWidths = std::map<const Sheet*, std::map<long, int>>;

// A workbook's sheets as the writers (src/writers) take them, valid while the book is: a
// result that starts with one header row keeps it frozen and filtered.
WorkbookToWrite ToWrite(const Book& book, const SetWidths& widths = {});

// Saving a workbook of the host as .xlsx (every sheet) or .csv (one sheet), by the writers.
void SaveXlsx(const Book& book, const std::string& path, const SaveProgress& progress = {},
              std::time_t created = 0, const SetWidths& widths = {});

void SaveCsv(const Sheet& sheet, const std::string& path, const SaveProgress& progress = {},
             bool bom = false);

// The one sheet that holds cells when every other sheet is empty (the first sheet when all
// are), else nullptr: a CSV of it loses nothing.
const Sheet* SoleSheetWithCells(const Book& book);

// What a .csv of the whole workbook holds without losing anything: the one sheet with cells,
// or the sheets a result stacked top to bottom went on to, one after another, its header
// once. Empty when cells on several sheets do not read as one table.
std::vector<CsvPart> CsvOfWholeBook(const Book& book);

}  // namespace melvantra::sheethost
