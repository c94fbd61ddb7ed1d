#pragma once

#include <functional>
#include <vector>

#include "bookview/hostnames.h"
#include "sheethost/combine.h"

namespace melvantra::bookwindow {

// Whether a command that ran made no difference to the workbook.
using ChangedNothing = std::function<bool(const BookSnapshot& before, const Book& after)>;

// One command of the Data menu: its text, whether it applies, what it does, and for one
// that can find nothing to do, how to tell and what to say then.
struct DataCommand {
    const char* text;
    std::function<Applicable(const Book&)> can;
    std::function<void(Book&)> run;
    ChangedNothing changedNothing;
    const char* nothing = "";
};

// The commands that combine an import's blocks further, in menu order.
const std::vector<DataCommand>& DataCommands();

}  // namespace melvantra::bookwindow
