#pragma once

namespace melvantra::sheethost {}

// The window works on the host's workbooks, sheets and cells, and uses their names as its own.
namespace melvantra::bookwindow {
using namespace melvantra::sheethost;
}  // namespace melvantra::bookwindow
