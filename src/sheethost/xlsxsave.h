#pragma once

#include <cstdio>
#include <ctime>

#include "sheethost/engine.h"
#include "sheethost/workbooksave.h"

namespace melvantra::sheethost {

// Writes a workbook as an .xlsx package: the same XML parts libxlsxwriter writes for the same
// cells (inline strings, one default style), streamed row by row through a compressor that
// runs on the second core. Returns false when writing failed (errno tells why).
bool WriteXlsxPackage(const Book& book, std::FILE* file, std::time_t created,
                      const SaveProgress& progress = {});

// Parts of the package, exposed for tests.
std::string XlsxNumber(double value);                          // as "%.16G" writes it
void AppendXlsxText(std::string& out, std::string_view text);  // escaped cell text

}  // namespace melvantra::sheethost
