#pragma once

#include <cstdio>
#include <ctime>

#include <string>
#include <string_view>

#include "writers/workbookview.h"

namespace melvantra::sheethost {

// Writes a workbook as an .xlsx package: the same XML parts libxlsxwriter writes for the same
// cells (inline strings, one default style), streamed row by row through a compressor that
// runs on the second core. Returns false when writing failed (errno tells why).
bool WriteXlsxPackage(const WorkbookToWrite& book, std::FILE* file, std::time_t created,
                      const SaveProgress& progress = {});

// Every sheet, with its name and order, numbers as numbers and text as text; the active
// sheet is remembered. The file is written beside the target and renamed over it, so a
// failed or interrupted save leaves an existing file as it was; a link is followed and kept,
// and a target that is no regular file is refused. Raises a Failure naming the file and the
// reason. `created` stamps the document properties (0: now).
void SaveXlsx(const WorkbookToWrite& book, const std::string& path,
              const SaveProgress& progress = {}, std::time_t created = 0);

// Parts of the package, exposed for tests.
std::string XlsxNumber(double value);  // the shortest text that reads back the same
// The same into `buffer` (40 bytes at least); returns its length.
std::size_t AppendXlsxNumber(char* buffer, double value);
void AppendXlsxText(std::string& out, std::string_view text);  // escaped cell text

// Text as XML carries it: characters XML 1.0 cannot hold become "_xHHHH_", bytes that are
// not UTF-8 are read as Windows-1252, and an underscore that would read as such an escape is
// itself escaped, in cell text and sheet names alike.
void AppendXmlText(std::string& out, std::string_view text, bool attribute);

}  // namespace melvantra::sheethost
