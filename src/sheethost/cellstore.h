#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace melvantra::sheethost {

// A boolean is kept as the number 1 or 0; an error value (#N/A, #DIV/0! …) as its text.
enum class CellType : std::uint8_t { Empty, Number, Text, Boolean, Error };

// An immutable block of rows whose cells are packed one row after another (rows may differ
// in length). Text lives in one arena, so a million rows cost a few allocations, not
// millions. Stores are shared between the sheets that show them: a paste copies nothing.
class CellStore {
public:
    struct Cell {
        CellType type = CellType::Empty;
        std::uint16_t format = 0;  // into the store's table of number formats; 0 is General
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
    std::uint16_t format(long row, long column) const {
        const Cell* c = find(row, column);
        return c == nullptr ? 0 : c->format;
    }
    // The number format's code ("General", "yyyy-mm-dd", "0.00%" …).
    const std::string& formatCode(std::uint16_t format) const { return m_formats.at(format); }
    std::string_view text(long row, long column) const {
        const Cell* c = find(row, column);
        return std::string_view(m_text).substr(c->offset, c->length);
    }

    // Building, row by row.
    void addNumber(double value, std::uint16_t format = 0) {
        Cell& c = m_cells.emplace_back();
        c.type = CellType::Number;
        c.format = format;
        c.number = value;
    }
    void addBoolean(bool value) {
        Cell& c = m_cells.emplace_back();
        c.type = CellType::Boolean;
        c.number = value ? 1 : 0;
    }
    void addError(std::string_view code) {
        addText(code);
        m_cells.back().type = CellType::Error;
    }
    // The index of a number format in this store's table, added when new.
    std::uint16_t addFormat(std::string_view code);
    std::size_t formatCount() const { return m_formats.size(); }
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
    std::vector<std::string> m_formats{"General"};
};

}  // namespace melvantra::sheethost
