/*
 * Converts between A1 references and zero-based positions. ColumnLetters writes a column index as
 * letters, and ParseAddress reads one cell or a colon-joined pair into a Rect of top row, left
 * column, row count and column count. Input it cannot read throws Failure with
 * error::kHostRefused.
 */
#include "cells/address.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/constants.h"
#include "platform/failure.h"

namespace melvantra::sheethost {
namespace {

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string ColumnLetters(long column) {
    std::string letters;
    // Letters count from one with no zero digit, so n starts at column + 1 and each pass takes (n
    // - 1) % 26 as the rightmost letter. Column 27 gives n = 28, which yields 'B', then n = 1,
    // which yields 'A', so the result is "AB".
    for (long n = column + 1; n > 0; n = (n - 1) / 26) {
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    }
    return letters;
}

Rect ParseAddress(const std::string& address) {
    const auto parseCell = [&](std::string_view cell, long& row, long& column) {
        std::size_t i = 0;
        long col = 0;
        while (i < cell.size() && isLetter(cell[i])) {
            // Clearing bit 0x20 folds a lowercase letter to uppercase, so "b2" reads as "B2".
            col = col * 26 + ((cell[i] & ~0x20) - 'A' + 1);
            if (++i > 3) {
                return false;
            }
        }
        long r = 0;
        const std::size_t digits = i;
        while (i < cell.size() && isDigit(cell[i])) {
            r = r * 10 + (cell[i] - '0');
            if (++i - digits > 7) {
                return false;
            }
        }
        // This refuses a missing column, row zero, no digits, or anything left after the digits,
        // such as "A1x".
        if (col == 0 || r == 0 || i != cell.size() || i == digits) {
            return false;
        }
        row = r - 1;
        column = col - 1;
        return true;
    };
    const std::string_view text(address);
    const std::size_t colon = text.find(':');
    long r1 = 0, c1 = 0, r2 = 0, c2 = 0;
    const bool ok =
        colon == std::string_view::npos
            ? parseCell(text, r1, c1) && parseCell(text, r2, c2)
            : parseCell(text.substr(0, colon), r1, c1) && parseCell(text.substr(colon + 1), r2, c2);
    if (!ok) {
        throw Failure("\"" + address + "\" is not a cell address", error::kHostRefused);
    }
    // The corners may come in either order: "C5:B2" and "B2:C5" both give row 1, column 1, 4 rows
    // and 2 columns.
    return {std::min(r1, r2), std::min(c1, c2), std::abs(r2 - r1) + 1, std::abs(c2 - c1) + 1};
}

}  // namespace melvantra::sheethost
