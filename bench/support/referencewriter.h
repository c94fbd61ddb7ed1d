#pragma once

#include <xlsxwriter.h>

#include <ctime>
#include <string>

#include "sheethost/engine.h"

namespace melvantra::bench {

// The same cells written by libxlsxwriter: the reference our writer is measured against
// here, and held to by the writer tests: the same fitted column widths and, on a sheet that
// starts with one header row, the same frozen row and filter. Without options
// libxlsxwriter runs in its default (in-memory) mode.
lxw_error WriteWithLibxlsxwriter(const sheethost::Book& book, const std::string& path,
                                 lxw_workbook_options* options, std::time_t created = 0);

}  // namespace melvantra::bench
