/*
 * Renders one cell as text. Numbers go through their number format, booleans become TRUE or FALSE,
 * text and error values pass through unchanged, and empty cells become an empty string. CellForCsv
 * takes the same path with the csv flag set. With that flag, a date or time format that is not
 * already one of the ISO shapes is written by IsoDateTime instead.
 */
#include "cells/celltext.h"

#include "cells/numberformat.h"

namespace melvantra::sheethost {
namespace {

// A format that already shows a date the ISO 8601 way, as a date read from text keeps it:
// the .csv writes it as shown, "T" and all.
bool isIsoFormat(const std::string& code) {
    // Only these five codes count as ISO, and each is compared after PlainFormatCode.
    const std::string plain = PlainFormatCode(code);
    return plain == "yyyy-mm-dd" || plain == "yyyy-mm-dd hh:mm" || plain == "yyyy-mm-dd hh:mm:ss" ||
           plain == "yyyy-mm-dd\\Thh:mm" || plain == "yyyy-mm-dd\\Thh:mm:ss";
}

std::string shownValue(CellType type, double number, std::string_view text,
                       const std::string& format, bool csv) {
    switch (type) {
        case CellType::Number:
            // The ISO rewrite happens only for .csv output. A format already in ISO shape goes
            // through FormatValue, so its own layout is kept.
            if (csv && IsDateTimeFormat(format) && !isIsoFormat(format)) {
                return IsoDateTime(number, format);
            }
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
    // The callback runs on the store and position that SheetCells::at resolves. Unless it is
    // called, shown stays empty.
    cells.at(row, column,
             [&](const CellStore& s, long r, long c) { shown = CellAsShown(s, r, c, false); });
    return shown;
}

std::string CellAsShown(const CellStore& s, long r, long c, bool isoDates) {
    const CellType type = s.type(r, c);
    const bool hasText = type == CellType::Text || type == CellType::Error;
    // A number or text is read only for types that carry one, because CellStore::number and
    // CellStore::text use the found cell without checking for null.
    const bool hasNumber = type == CellType::Number || type == CellType::Boolean;
    return shownValue(type, hasNumber ? s.number(r, c) : 0,
                      hasText ? s.text(r, c) : std::string_view(), s.formatCode(s.format(r, c)),
                      isoDates);
}

std::string CellForCsv(const CellStore& s, long r, long c) {
    return CellAsShown(s, r, c, true);
}

}  // namespace melvantra::sheethost
