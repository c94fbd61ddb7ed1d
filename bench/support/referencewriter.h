#pragma once

#include <xlsxwriter.h>

#include <ctime>
#include <string>

#include "sheethost/engine.h"

namespace melvantra::bench {

// The same cells written by libxlsxwriter: the reference our writer is measured against
// here, and held to by the writer tests. Without options libxlsxwriter runs in its default
// (in-memory) mode.
lxw_error WriteWithLibxlsxwriter(const sheethost::Book& book, const std::string& path,
                                 lxw_workbook_options* options, std::time_t created = 0);

}  // namespace melvantra::bench
