/*
 * Writes a book's sheets through libxlsxwriter with the layout choices the writer is held to:
 * fitted column widths, and on a sheet that starts with a header row, a frozen first row and a
 * filter over the filled block. Each sheet's cells are walked row by row with RowWalker, and
 * numbers and texts are written as they come. The active sheet and hidden sheets are marked last,
 * and closing the workbook gives the result.
 */
#include "bench/support/referencewriter.h"

#include <algorithm>

#include "cells/columnfit.h"
#include "cells/rowwalker.h"
#include "sheethost/combine.h"

namespace melvantra::bench {

lxw_error WriteWithLibxlsxwriter(const sheethost::Book& book, const std::string& path,
                                 lxw_workbook_options* options, std::time_t created) {
    lxw_workbook* wb =
        options != nullptr ? workbook_new_opt(path.c_str(), options) : workbook_new(path.c_str());
    // Zero leaves the document properties unset.
    if (created != 0) {
        lxw_doc_properties properties{};
        properties.created = created;
        workbook_set_properties(wb, &properties);
    }
    // One buffer is reused across every cell and sheet to give each text the NUL-terminated copy
    // the C API takes.
    std::string text;
    for (const auto& sheet : book.sheets()) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, sheet->name().c_str());
        const std::vector<int> widths = sheethost::FitColumnPixels(sheet->cells());
        for (std::size_t c = 0; c < widths.size(); ++c) {
            if (widths[c] > 0) {
                // libxlsxwriter takes characters and adds the five pixels of padding itself.
                const auto col = static_cast<lxw_col_t>(c);
                // For example, a fitted width of 75 pixels becomes (75 - 5) / 7 = 10 characters; a
                // width of zero or less leaves the column as it is.
                worksheet_set_column(ws, col, col, (widths[c] - 5) / 7.0, nullptr);
            }
        }
        const bool header = sheethost::StartsWithHeaderRow(book, *sheet);
        if (header) {
            worksheet_freeze_panes(ws, 1, 0);
        }
        // The last filled row and the widest filled column, so the filter covers the filled block
        // and not the whole walked range; both stay 0 on a sheet with no filled cell.
        lxw_row_t lastRow = 0;
        lxw_col_t lastColumn = 0;
        sheethost::RowWalker walker(sheet->cells());
        for (long r = 0; r < walker.rows(); ++r) {
            walker.row(r, [&](long c, const sheethost::CellStore& s, long sr, long sc) {
                const auto row = static_cast<lxw_row_t>(r);
                const auto col = static_cast<lxw_col_t>(c);
                // A non-empty cell of a type other than Number or Text widens the block but writes
                // nothing.
                if (s.type(sr, sc) != sheethost::CellType::Empty) {
                    lastRow = row;
                    lastColumn = std::max(lastColumn, col);
                }
                if (s.type(sr, sc) == sheethost::CellType::Number) {
                    worksheet_write_number(ws, row, col, s.number(sr, sc), nullptr);
                } else if (s.type(sr, sc) == sheethost::CellType::Text) {
                    text.assign(s.text(sr, sc));
                    worksheet_write_string(ws, row, col, text.c_str(), nullptr);
                }
            });
        }
        if (header) {
            worksheet_autofilter(ws, 0, 0, lastRow, lastColumn);  // the written block
        }
        if (sheet == book.active()) {
            worksheet_activate(ws);
        }
        if (!sheet->visible()) {
            worksheet_hide(ws);
        }
    }
    // The file is written on close, and its error code is what the function returns.
    return workbook_close(wb);
}

}  // namespace melvantra::bench
