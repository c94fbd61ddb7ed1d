#pragma once

#include <ctime>
#include <string>

#include "sheethost/engine.h"
#include "writers/workbookview.h"

namespace melvantra::sheethost {

// A workbook's sheets as the writers (src/writers) take them, valid while the book is.
WorkbookToWrite ToWrite(const Book& book);

// Saving a workbook of the host as .xlsx (every sheet) or .csv (one sheet), by the writers.
void SaveXlsx(const Book& book, const std::string& path, const SaveProgress& progress = {},
              std::time_t created = 0);

void SaveCsv(const Sheet& sheet, const std::string& path, const SaveProgress& progress = {},
             bool bom = false);

// The one sheet that holds cells when every other sheet is empty (the first sheet when all
// are), else nullptr: a CSV of it loses nothing.
const Sheet* SoleSheetWithCells(const Book& book);

}  // namespace melvantra::sheethost
