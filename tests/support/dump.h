/*
 * Turns sheet cells into plain text so that tests can compare them as strings. The SheetCells
 * overload walks the used rectangle row by row, and the CellStore overload places a copy of the
 * store at the origin and dumps that.
 */
#pragma once

#include <sstream>
#include <string>

#include "sheethost/engine.h"

namespace melvantra::testing {

// "row/column:type:value" for every non-empty cell, 1-based, one per line; a number with a
// format other than General has ":format" after it.
inline std::string Dump(const sheethost::SheetCells& cells) {
    std::ostringstream out;
    const sheethost::Rect used = cells.usedRect();
    // Rows and columns are 0-based here and printed 1-based.
    for (long r = used.row; r < used.row + used.rows; ++r) {
        for (long c = used.column; c < used.column + used.columns; ++c) {
            switch (cells.type(r, c)) {
                case sheethost::CellType::Empty:
                    break;
                case sheethost::CellType::Number:
                    // For example, a General number 2.5 at row 0, column 1 prints "1/2:n:2.5".
                    out << r + 1 << '/' << c + 1 << ":n:" << cells.number(r, c);
                    if (cells.formatCode(r, c) != "General") {
                        out << ':' << cells.formatCode(r, c);
                    }
                    out << '\n';
                    break;
                case sheethost::CellType::Text:
                    out << r + 1 << '/' << c + 1 << ":s:" << cells.text(r, c) << '\n';
                    break;
                case sheethost::CellType::Boolean:
                    // A boolean is printed through number().
                    out << r + 1 << '/' << c + 1 << ":b:" << cells.number(r, c) << '\n';
                    break;
                case sheethost::CellType::Error:
                    out << r + 1 << '/' << c + 1 << ":e:" << cells.text(r, c) << '\n';
                    break;
            }
        }
    }
    return out.str();
}

inline std::string Dump(const sheethost::CellStore& store) {
    sheethost::SheetCells cells;
    // A store with no rows places nothing, so the dump is empty.
    if (store.rows() > 0) {
        // make_shared copies the store, and the placed piece then shares that copy.
        auto shared = std::make_shared<sheethost::CellStore>(store);
        cells.place({0, 0, store.rows(), store.columns()},
                    {{shared, 0, 0, {0, 0, store.rows(), store.columns()}}});
    }
    return Dump(cells);
}

}  // namespace melvantra::testing
