#pragma once

#include <string>

#include "writers/workbookview.h"

namespace melvantra::sheethost {

// Cells as UTF-8 CSV with RFC 4180 quoting, each as shown; `bom` starts the file with the
// UTF-8 byte order mark. Written beside the target and renamed over it; raises a Failure
// naming the file and the reason.
void SaveCsv(const SheetCells& cells, const std::string& path, const SaveProgress& progress = {},
             bool bom = false);

}  // namespace melvantra::sheethost
