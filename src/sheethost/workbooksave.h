#pragma once

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>

#include "sheethost/engine.h"

namespace melvantra::sheethost {

// Told how far a save has got (0 to 1) every few thousand rows; may let a window repaint.
using SaveProgress = std::function<void(double fraction)>;

// Every sheet, with its name and order, numbers as numbers and text as text; the active
// sheet is remembered. The file is written beside the target and renamed over it, so a
// failed or interrupted save leaves an existing file as it was; a link is followed and kept,
// and a target that is no regular file is refused. Raises a Failure naming the file and the
// reason.
// `created` stamps the document properties (0: now).
void SaveXlsx(const Book& book, const std::string& path, const SaveProgress& progress = {},
              std::time_t created = 0);

// The active sheet as UTF-8 CSV with RFC 4180 quoting; `bom` starts it with the UTF-8 byte
// order mark.
void SaveCsv(const Sheet& sheet, const std::string& path, const SaveProgress& progress = {},
             bool bom = false);

// The one sheet that holds cells when every other sheet is empty (the first sheet when all
// are), else nullptr: a CSV of it loses nothing.
const Sheet* SoleSheetWithCells(const Book& book);

}  // namespace melvantra::sheethost
