/*
 * Lists the Data menu's combine commands, each pairing an applicability check with an action. One
 * Header Row also gets a test that compares before and after to tell when running it changed
 * nothing.
 */
#include "bookwindow/datacommands.h"

#include <algorithm>

namespace melvantra::bookwindow {
namespace {

// Later blocks whose first row differs from the first block's keep it: nothing moves.
bool noHeaderRemoved(const BookSnapshot& before, const Book& after) {
    const auto removed = [](const std::vector<Pasted>& pasted) {
        return std::count_if(pasted.begin(), pasted.end(),
                             [](const Pasted& p) { return p.headerRemoved; });
    };
    // If the count of header-removed blocks is the same before and after, the run removed no
    // header.
    return removed(before.pasted) == removed(after.pasted());
}

}  // namespace

const std::vector<DataCommand>& DataCommands() {
    // The list is built once on the first call and returned by reference from then on. Entries
    // ending in {} leave changedNothing as an empty std::function. The two source-column commands
    // share one check and differ only in SourceAs.
    static const std::vector<DataCommand> commands = {
        {"One &Header Row", CanOneHeaderRow, OneHeaderRow, noHeaderRemoved,
         "One Header Row: no later block starts with the first block's header row, so nothing "
         "changed"},
        {"Match Columns by &Name", CanMatchColumnsByName, MatchColumnsByName, {}},
        {"Add &Source Column",
         CanAddSourceColumn,
         [](Book& book) { AddSourceColumn(book, SourceAs::Name); },
         {}},
        {"Add Source Column with Full &Paths",
         CanAddSourceColumn,
         [](Book& book) { AddSourceColumn(book, SourceAs::Path); },
         {}},
        {"Add &Files Sheet", CanAddFilesSheet, AddFilesSheet, {}},
    };
    return commands;
}

}  // namespace melvantra::bookwindow
