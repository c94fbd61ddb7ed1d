#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cells/cellstore.h"
#include "readers/textopen.h"

// Builds the source sheets of one workbook sheet from cells given by row and column, in
// reading order. Rows past the grid go on to further sheets of the same name with " (2)",
// " (3)" …, as text files do; gaps cost nothing until a cell follows them.
namespace melvantra::sheethost {

class SheetBuilder {
public:
    SheetBuilder(std::string name, bool hidden, const GridSize& grid, std::string file);

    // Where the next cell goes; rows and columns are 0-based and never go back.
    void moveTo(long row, long column);
    CellStore& store() { return *m_store; }
    std::uint16_t format(std::string_view code) { return m_store->addFormat(code); }
    // Every sheet made, the last one included.
    std::vector<OpenedSheet> finish();

private:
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
