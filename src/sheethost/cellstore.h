#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace melvantra::sheethost {

enum class CellType : std::uint8_t { Empty, Number, Text };

// An immutable block of rows whose cells are packed one row after another (rows may differ
// in length). Text lives in one arena, so a million rows cost a few allocations, not
// millions. Stores are shared between the sheets that show them: a paste copies nothing.
class CellStore {
public:
    struct Cell {
        CellType type = CellType::Empty;
        std::uint32_t length = 0;  // text bytes
        union {
            double number;
            std::uint64_t offset;  // into the text arena
        };
        Cell() : offset(0) {}
    };
    static_assert(sizeof(Cell) == 16);

    long rows() const { return static_cast<long>(m_rowStart.size()) - 1; }
    long columns() const { return m_columns; }  // the longest row

    CellType type(long row, long column) const {
        const Cell* c = find(row, column);
        return c == nullptr ? CellType::Empty : c->type;
    }
    double number(long row, long column) const { return find(row, column)->number; }
    std::string_view text(long row, long column) const {
        const Cell* c = find(row, column);
        return std::string_view(m_text).substr(c->offset, c->length);
    }

    // Building, row by row.
    void addNumber(double value) {
        Cell& c = m_cells.emplace_back();
        c.type = CellType::Number;
        c.number = value;
    }
    void addText(std::string_view value) {
        Cell& c = m_cells.emplace_back();
        c.type = CellType::Text;
        c.length = static_cast<std::uint32_t>(value.size());
        c.offset = m_text.size();
        m_text.append(value);
    }
    void addEmpty() { m_cells.emplace_back(); }
    std::size_t cellsInRow() const { return m_cells.size() - m_rowStart.back(); }
    void endRow();
    // Drops trailing empty rows.
    void finish();
    void reserve(std::size_t cells, std::size_t rows, std::size_t textBytes) {
        m_cells.reserve(cells);
        m_rowStart.reserve(rows + 1);
        m_text.reserve(textBytes);
    }

private:
    const Cell* find(long row, long column) const {
        if (row < 0 || row >= rows() || column < 0) {
            return nullptr;
        }
        const std::uint64_t begin = m_rowStart[static_cast<std::size_t>(row)];
        const std::uint64_t end = m_rowStart[static_cast<std::size_t>(row) + 1];
        const std::uint64_t at = begin + static_cast<std::uint64_t>(column);
        return at < end ? &m_cells[at] : nullptr;
    }

    std::vector<Cell> m_cells;
    std::vector<std::uint64_t> m_rowStart{0};
    std::string m_text;
    long m_columns = 0;
};

}  // namespace melvantra::sheethost
