#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cells/cellstore.h"
#include "readers/textopen.h"

// Builds the source sheets of one workbook sheet from cells given by row and column, in
// reading order. Rows past the grid go on to further sheets of the same name with " (2)",
// " (3)" …, as text files do; gaps cost nothing until a cell follows them.
namespace melvantra::sheethost {

// A date format that shows a calendar date (a year, month or day), not only a time of day
// or a duration: only such a value moves when a workbook counts from 1904.
bool ShowsCalendarDate(std::string_view code);

class SheetBuilder {
public:
    SheetBuilder(std::string name, bool hidden, const GridSize& grid, std::string file);

    // Where the next cell goes; rows and columns are 0-based and never go back.
    void moveTo(long row, long column);
    CellStore& store() { return *m_store; }
    // The cell just moved to, for values a spreadsheet cell cannot hold as they stand: a
    // text longer than 32,767 characters refuses the file, naming the sheet and cell (a
    // spreadsheet application rejects such a workbook); a number that is none (NaN,
    // infinity) becomes the error a formula giving one shows, #NUM!.
    void addText(std::string_view text) {
        if (text.size() > kMaxCellCharacters) {
            checkLength(text);
        }
        m_store->addText(text);
    }
    void addNumber(double value, std::uint16_t format = 0) {
        if (std::isfinite(value)) {
            m_store->addNumber(value, format);
        } else {
            m_store->addError("#NUM!");
        }
    }
    std::uint16_t format(std::string_view code) { return m_store->addFormat(code); }
    // Every sheet made, the last one included.
    std::vector<OpenedSheet> finish();

private:
    void checkLength(std::string_view text) const;
    void startStore();
    void finishStore();

    std::string m_name;
    bool m_hidden;
    GridSize m_grid;
    std::string m_file;
    std::shared_ptr<CellStore> m_store;
    long m_row = 0;     // the store's current row, counted over the whole source sheet
    long m_column = 0;  // the next cell's column in that row
    long m_firstRow = 0;
    std::vector<OpenedSheet> m_sheets;
};

}  // namespace melvantra::sheethost
