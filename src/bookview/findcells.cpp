/*
 * Finds cells whose shown text matches a needle by walking the sheet row by row over its placed
 * cells. The needle is case-folded once in prepared(), while each cell's text is folded at every
 * comparison when case does not matter.
 */
#include "bookview/findcells.h"

#include "cells/celltext.h"
#include "cells/rowwalker.h"
#include "platform/unicodetext.h"

namespace melvantra::bookwindow {
namespace {

// The needle in the form the cells are compared in.
std::string prepared(const FindWhat& what) {
    return what.matchCase ? what.text : FoldCase(what.text);
}

bool matchesPrepared(const std::string& shown, const std::string& needle, const FindWhat& what) {
    const std::string hay = what.matchCase ? shown : FoldCase(shown);
    return what.wholeCell ? hay == needle : hay.find(needle) != std::string::npos;
}

}  // namespace

std::vector<CellAt> FindCells(const SheetCells& cells, const FindWhat& what, CellAt from,
                              bool forward, std::size_t limit) {
    std::vector<CellAt> found;
    // An empty needle would be found inside every cell's text, so nothing is returned instead.
    if (what.text.empty()) {
        return found;
    }
    const std::string needle = prepared(what);
    RowWalker walker(cells);
    const auto before = [&](long r, long c) {
        return r < from.row || (r == from.row && c < from.column);
    };
    // A forward search runs from the start row down and can stop at the limit. A backward search
    // runs from row 0 up to the start row and keeps every match, because the nearest ones come
    // last.
    for (long r = forward ? from.row : 0; r < walker.rows(); ++r) {
        if (!forward && r > from.row) {
            break;
        }
        std::vector<CellAt> row;
        // For a start of (5, 3), forward takes row 5 from column 4 on and every later row, while
        // backward takes rows 0 to 4 and row 5 up to column 2.
        walker.row(r, [&](long column, const CellStore& store, long sr, long sc) {
            const bool wanted =
                forward ? (r > from.row || column > from.column) : before(r, column);
            if (wanted && store.type(sr, sc) != CellType::Empty &&
                matchesPrepared(CellAsShown(store, sr, sc), needle, what)) {
                row.push_back({r, column});
            }
        });
        // Blocks side by side come in column order, so the row is in order already.
        for (const CellAt& at : row) {
            found.push_back(at);
            if (forward && found.size() == limit) {
                return found;
            }
        }
    }
    // With matches (0,1), (2,4) and (5,0) and a limit of 2, the result is (5,0) then (2,4).
    if (!forward) {
        // Nearest first: the last ones found.
        std::vector<CellAt> nearest(
            found.rbegin(), found.rbegin() + static_cast<long>(std::min(limit, found.size())));
        return nearest;
    }
    return found;
}

}  // namespace melvantra::bookwindow
