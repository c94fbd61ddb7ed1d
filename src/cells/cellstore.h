#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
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
    // Twelve bytes: a number, or where a text sits in the arena (40 bits) and its length
    // (24 bits), then the type and the number format. A million-row sheet of eight columns
    // is 96 MB of cells.
    struct Cell {
        std::uint32_t payload[2] = {0, 0};
        CellType type = CellType::Empty;
        std::uint8_t unused = 0;
        std::uint16_t format = 0;  // into the store's table of number formats; 0 is General

        double number() const {
            double value;
            std::memcpy(&value, payload, sizeof value);
            return value;
        }
        void setNumber(double value) { std::memcpy(payload, &value, sizeof value); }
        std::uint64_t bits() const {
            std::uint64_t value;
            std::memcpy(&value, payload, sizeof value);
            return value;
        }
        std::uint64_t offset() const { return bits() >> 24; }
        std::size_t length() const { return static_cast<std::size_t>(bits() & 0xFFFFFF); }
        void setText(std::uint64_t offset, std::size_t length) {
            const std::uint64_t value = (offset << 24) | length;
            std::memcpy(payload, &value, sizeof value);
        }
    };
    static_assert(sizeof(Cell) == 12);
    // No spreadsheet cell comes near this (32,767 characters); a longer one is refused.
    static constexpr std::size_t kMaxTextBytes = (std::size_t(1) << 24) - 1;
    static constexpr std::uint64_t kMaxArenaBytes = std::uint64_t(1) << 40;

    long rows() const { return static_cast<long>(m_rowStart.size()) - 1; }
    long columns() const { return m_columns; }  // the longest row

    CellType type(long row, long column) const {
        const Cell* c = find(row, column);
        return c == nullptr ? CellType::Empty : c->type;
    }
    double number(long row, long column) const { return find(row, column)->number(); }
    std::uint16_t format(long row, long column) const {
        const Cell* c = find(row, column);
        return c == nullptr ? 0 : c->format;
    }
    // The number format's code ("General", "yyyy-mm-dd", "0.00%" …).
    const std::string& formatCode(std::uint16_t format) const { return m_formats.at(format); }
    std::string_view text(long row, long column) const {
        const Cell* c = find(row, column);
        return std::string_view(m_text).substr(c->offset(), c->length());
    }

    // Building, row by row.
    void addNumber(double value, std::uint16_t format = 0) {
        Cell& c = m_cells.emplace_back();
        c.type = CellType::Number;
        c.format = format;
        c.setNumber(value);
    }
    void addBoolean(bool value) {
        Cell& c = m_cells.emplace_back();
        c.type = CellType::Boolean;
        c.setNumber(value ? 1 : 0);
    }
    void addError(std::string_view code) {
        addText(code);
        m_cells.back().type = CellType::Error;
    }
    // The index of a number format in this store's table, added when new.
    std::uint16_t addFormat(std::string_view code);
    std::size_t formatCount() const { return m_formats.size(); }
    // Throws std::length_error for a text over kMaxTextBytes.
    void addText(std::string_view value) {
        if (value.size() > kMaxTextBytes || m_text.size() + value.size() > kMaxArenaBytes) {
            throw std::length_error("a cell's text is too long");
        }
        Cell& c = m_cells.emplace_back();
        c.type = CellType::Text;
        c.setText(m_text.size(), value.size());
        m_text.append(value);
    }
    void addEmpty() { m_cells.emplace_back(); }
    // A text cell that turns out to be a number once the whole source is read, before the
    // store is shared.
    void retypeAsNumber(long row, long column, double value) {
        if (const Cell* c = find(row, column); c != nullptr) {
            Cell& cell = m_cells[static_cast<std::size_t>(c - m_cells.data())];
            cell.type = CellType::Number;
            cell.format = 0;
            cell.setNumber(value);
        }
    }
    // A cell given its value once the whole workbook is read, before the store is shared: a
    // formula's computed result in place of its text. The cell must have been added.
    void replaceNumber(long row, long column, double value, std::uint16_t format);
    void replaceBoolean(long row, long column, bool value);
    void replaceText(long row, long column, std::string_view value,
                     CellType type = CellType::Text);  // or an error value
    void replaceEmpty(long row, long column);
    std::size_t cellsInRow() const { return m_cells.size() - m_rowStart.back(); }
    void endRow();
    // Drops trailing empty rows.
    void finish();
    // The memory it takes, near enough: what may be held ahead of use is counted by it.
    std::size_t bytes() const {
        return m_cells.capacity() * sizeof(Cell) + m_rowStart.capacity() * sizeof(std::uint64_t) +
               m_text.capacity();
    }
    void reserve(std::size_t cells, std::size_t rows, std::size_t textBytes) {
        m_cells.reserve(cells);
        m_rowStart.reserve(rows + 1);
        m_text.reserve(textBytes);
    }

private:
    Cell& existing(long row, long column);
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
