/*
 * Places cells into a chain of CellStores by row and column: moveTo pads skipped columns with
 * empty cells and ends skipped rows, and once a store holds the grid's row count it is finished as
 * a sheet and a new store begins. finish closes the last store and drops trailing empty
 * continuations. ShowsCalendarDate scans only a number format's first section.
 */
#include "readers/sheetbuilder.h"

#include "cells/address.h"
#include "platform/failure.h"
#include "platform/unicodetext.h"
#include "readers/source.h"

namespace melvantra::sheethost {

// A bare 'm' means month unless an hour or second appears: "mm:ss" gives false, "mmm" gives true,
// "[h]:mm" gives false.
bool ShowsCalendarDate(std::string_view code) {
    bool quoted = false;
    bool month = false;
    bool clock = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = static_cast<char>(code[i] | 0x20);
        if (code[i] == '"') {
            quoted = !quoted;
        } else if (quoted) {
        } else if (code[i] == '\\') {
            // A backslash makes the next character literal, so it is skipped.
            ++i;
        } else if (code[i] == '[') {
            const std::size_t end = code.find(']', i);
            if (end == std::string_view::npos) {
                break;
            }
            // Only the first letter inside brackets is checked, so "[h]" marks a duration.
            const char inside = static_cast<char>(code[i + 1] | 0x20);
            clock = clock || inside == 'h' || inside == 'm' || inside == 's';  // a duration
            i = end;
        } else if (code[i] == ';') {
            break;
        } else if (c == 'y' || c == 'd' || c == 'e' || c == 'g' || c == 'b') {
            return true;
        } else if (c == 'm') {
            month = true;
        } else if (c == 'h' || c == 's') {
            clock = true;
        }
    }
    return month && !clock;
}

SheetBuilder::SheetBuilder(std::string name, bool hidden, const GridSize& grid, std::string file)
    : m_name(std::move(name)), m_hidden(hidden), m_grid(grid), m_file(std::move(file)) {
    startStore();
}

void SheetBuilder::startStore() {
    m_store = std::make_shared<CellStore>();
    m_firstRow = m_row;
    m_column = 0;
}

void SheetBuilder::finishStore() {
    m_store->finish();
    std::string name = m_name;
    if (!m_sheets.empty()) {
        const std::string suffix = " (" + std::to_string(m_sheets.size() + 1) + ")";
        // Names after the first get " (2)", " (3)" …; the name is shortened so that name and
        // suffix together stay within 31.
        name = Utf8Prefix(name, 31 - suffix.size()) + suffix;
    }
    m_sheets.push_back({std::move(name), std::move(m_store), m_hidden});
}

void SheetBuilder::moveTo(long row, long column) {
    if (column >= m_grid.columns) {
        throw Refusal(m_file, "the sheet \"" + m_name + "\" has more than " +
                                  std::to_string(m_grid.columns) + " columns");
    }
    while (m_row < row) {
        m_store->endRow();
        ++m_row;
        m_column = 0;
        // With 1000 grid rows and a first row of 0, reaching row 1000 starts a new store whose
        // first row is 1000.
        if (m_row - m_firstRow >= m_grid.rows) {
            finishStore();
            startStore();
        }
    }
    while (m_column < column) {
        m_store->addEmpty();
        ++m_column;
    }
    // Counting the placed cell makes the next moveTo in this row pad only from after it.
    ++m_column;  // the cell the caller adds now
}

void SheetBuilder::checkLength(std::string_view text) const {
    std::size_t units = 0;  // as spreadsheets count: UTF-16 code units
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Continuation bytes add 0; a four-byte lead adds 2, for a surrogate pair.
        units += (b & 0xC0) == 0x80 ? 0 : b >= 0xF0 ? 2 : 1;
    }
    if (units > kMaxCellCharacters) {
        throw Refusal(m_file, "the cell " + ColumnLetters(m_column - 1) +
                                  std::to_string(m_row + 1) + " on the sheet \"" + m_name +
                                  "\" is longer than 32,767 characters");
    }
}

std::vector<OpenedSheet> SheetBuilder::finish() {
    m_store->endRow();
    finishStore();
    // Continuation sheets that ended up empty (trailing empty rows) are dropped.
    while (m_sheets.size() > 1 && m_sheets.back().cells->rows() == 0) {
        m_sheets.pop_back();
    }
    return std::move(m_sheets);
}

}  // namespace melvantra::sheethost
