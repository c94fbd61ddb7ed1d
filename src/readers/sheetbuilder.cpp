#include "readers/sheetbuilder.h"

#include "platform/failure.h"
#include "platform/unicodetext.h"
#include "readers/source.h"

namespace melvantra::sheethost {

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
        if (m_row - m_firstRow >= m_grid.rows) {
            finishStore();
            startStore();
        }
    }
    while (m_column < column) {
        m_store->addEmpty();
        ++m_column;
    }
    ++m_column;  // the cell the caller adds now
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
