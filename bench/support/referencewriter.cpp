#include "bench/support/referencewriter.h"

#include "cells/rowwalker.h"

namespace melvantra::bench {

lxw_error WriteWithLibxlsxwriter(const sheethost::Book& book, const std::string& path,
                                 lxw_workbook_options* options, std::time_t created) {
    lxw_workbook* wb =
        options != nullptr ? workbook_new_opt(path.c_str(), options) : workbook_new(path.c_str());
    if (created != 0) {
        lxw_doc_properties properties{};
        properties.created = created;
        workbook_set_properties(wb, &properties);
    }
    std::string text;
    for (const auto& sheet : book.sheets()) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, sheet->name().c_str());
        sheethost::RowWalker walker(sheet->cells());
        for (long r = 0; r < walker.rows(); ++r) {
            walker.row(r, [&](long c, const sheethost::CellStore& s, long sr, long sc) {
                const auto row = static_cast<lxw_row_t>(r);
                const auto col = static_cast<lxw_col_t>(c);
                if (s.type(sr, sc) == sheethost::CellType::Number) {
                    worksheet_write_number(ws, row, col, s.number(sr, sc), nullptr);
                } else if (s.type(sr, sc) == sheethost::CellType::Text) {
                    text.assign(s.text(sr, sc));
                    worksheet_write_string(ws, row, col, text.c_str(), nullptr);
                }
            });
        }
        if (sheet == book.active()) {
            worksheet_activate(ws);
        }
        if (!sheet->visible()) {
            worksheet_hide(ws);
        }
    }
    return workbook_close(wb);
}

}  // namespace melvantra::bench
