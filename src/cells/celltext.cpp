#include "cells/celltext.h"

#include "cells/numberformat.h"

namespace melvantra::sheethost {
namespace {

std::string shownValue(CellType type, double number, std::string_view text,
                       const std::string& format) {
    switch (type) {
        case CellType::Number:
            return FormatValue(number, format);
        case CellType::Boolean:
            return number != 0 ? "TRUE" : "FALSE";
        case CellType::Text:
        case CellType::Error:
            return std::string(text);
        case CellType::Empty:
            break;
    }
    return {};
}

}  // namespace

std::string CellAsShown(const SheetCells& cells, long row, long column) {
    std::string shown;
    cells.at(row, column,
             [&](const CellStore& s, long r, long c) { shown = CellAsShown(s, r, c); });
    return shown;
}

std::string CellAsShown(const CellStore& s, long r, long c) {
    const CellType type = s.type(r, c);
    const bool hasText = type == CellType::Text || type == CellType::Error;
    const bool hasNumber = type == CellType::Number || type == CellType::Boolean;
    return shownValue(type, hasNumber ? s.number(r, c) : 0,
                      hasText ? s.text(r, c) : std::string_view(), s.formatCode(s.format(r, c)));
}

std::string CellForCsv(const CellStore& s, long r, long c) {
    return CellAsShown(s, r, c);
}

}  // namespace melvantra::sheethost
