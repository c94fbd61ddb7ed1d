#pragma once

#include <string>
#include <vector>

#include "writers/workbookview.h"

namespace melvantra::sheethost {

// Cells as UTF-8 CSV with RFC 4180 quoting, each as shown; `bom` starts the file with the
// UTF-8 byte order mark. Written beside the target and renamed over it; raises a Failure
// naming the file and the reason.
void SaveCsv(const SheetCells& cells, const std::string& path, const SaveProgress& progress = {},
             bool bom = false);

// One sheet of a .csv written from several, one after another: `skipRows` first rows left
// out (a header that stands once).
struct CsvPart {
    const SheetCells* cells = nullptr;
    long skipRows = 0;
};
// The parts one after another into one file, each row streamed as it is read, so the size
// of the result does not matter.
void SaveCsv(const std::vector<CsvPart>& parts, const std::string& path,
             const SaveProgress& progress = {}, bool bom = false);

}  // namespace melvantra::sheethost
