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

// Text as XML carries it: characters XML 1.0 cannot hold become "_xHHHH_", bytes that are
// not UTF-8 are read as Windows-1252, and an underscore that would read as such an escape is
// itself escaped, in cell text and sheet names alike.
void AppendXmlText(std::string& out, std::string_view text, bool attribute);

}  // namespace melvantra::sheethost
