/*
 * Reads OpenDocument spreadsheets, zipped or as one flat XML document, into OpenedSheet parts. The
 * XML scanners drive Content through its start, end and text callbacks. ReadOds feeds it
 * styles.xml and then content.xml, so data styles and cell styles from both are known when cells
 * are built. Data styles become format codes in m_styleCodes, and cell styles point to them
 * through m_cellDataStyle. Each table row is collected in m_rowCells and written, with its
 * repeats, through a SheetBuilder whose finish yields the sheets. Formulas without a computed
 * value are shown as text and, when an UncachedFormulas is given, recorded there.
 */
#include "readers/odsread.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "cells/numberformat.h"
#include "platform/failure.h"
#include "platform/memory.h"
#include "platform/ticker.h"
#include "readers/sheetbuilder.h"
#include "readers/source.h"
#include "readers/xmlscan.h"
#include "readers/xmlstream.h"

namespace melvantra::sheethost {
namespace {

// Compared exactly with the archive's mimetype entry.
constexpr char kMimeType[] = "application/vnd.oasis.opendocument.spreadsheet";

// Absent, zero, negative or unreadable counts give 1, since atol gives 0 for text it cannot read;
// large ones are capped, so "5000000" with a bound of 4096 gives 4096.
long repeat(const char** a, const char* name, long bound) {
    const char* r = Attribute(a, name);
    if (r == nullptr) {
        return 1;
    }
    const long n = std::atol(r);
    return n < 1 ? 1 : std::min(n, bound);
}

// m_dataStyle, m_percentStyle and m_depth tell which part of the document is being read. The
// branches of start are tested in order, so an element inside a data style goes to codePart before
// any table branch can see it.
class Content final : public XmlHandler {
public:
    Content(const std::string& file, const GridSize& grid, const std::function<void()>& tick,
            UncachedFormulas* uncached)
        : m_file(file), m_grid(grid), m_tick(tick), m_uncached(uncached) {}

    std::vector<OpenedSheet> sheets;

    void start(std::string_view name, const char** a) override {
        // data-style-name links a cell style to the number format its values are shown in; family
        // "table" marks styles whose table-properties may hide a sheet.
        if (name == "style") {
            const char* family = Attribute(a, "family");
            const char* styleName = Attribute(a, "name");
            m_styleIsTable = family != nullptr && std::string_view(family) == "table";
            m_styleName = styleName != nullptr ? styleName : "";
            const char* dataStyle = Attribute(a, "data-style-name");
            if (dataStyle != nullptr) {
                m_cellDataStyle[m_styleName] = dataStyle;
            }
        } else if (name == "percentage-style") {
            const char* styleName = Attribute(a, "name");
            m_percentStyle = styleName != nullptr ? styleName : "";
            // A percentage style shows no decimals unless its number element says otherwise.
            m_percentDecimals[m_percentStyle] = 0;
        } else if (name == "number-style" || name == "currency-style" || name == "date-style" ||
                   name == "time-style" || name == "text-style") {
            const char* styleName = Attribute(a, "name");
            m_dataStyle = styleName != nullptr ? styleName : "";
            m_code.clear();
            // Hours past a day are shown as they are, not as a time of day.
            m_duration = name == "time-style" && isFalse(Attribute(a, "truncate-on-overflow"));
            // Kept per style, so that add can later tell whether a time value in that style is a
            // duration.
            m_timeStyles[m_dataStyle] = m_duration;
        } else if (!m_dataStyle.empty() && m_depth == 0 && name == "map") {
            const char* condition = Attribute(a, "condition");
            const char* style = Attribute(a, "apply-style-name");
            const std::string_view c = condition != nullptr ? condition : "";
            // Only conditions on the value are kept: "value()>=100" is stored as ">=100", its
            // first seven characters removed.
            if (c.rfind("value()", 0) == 0 && style != nullptr) {
                m_maps.emplace_back(std::string(c.substr(7)), style);
            }
        } else if (!m_dataStyle.empty() && m_depth == 0) {
            // Every direct child, known or not, goes to codePart while a data style is open.
            codePart(name, a);
        } else if (name == "number" && !m_percentStyle.empty()) {
            const char* places = Attribute(a, "decimal-places");
            // atoi gives 0 for an unreadable count; percentFormat clamps the result to 0..15.
            m_percentDecimals[m_percentStyle] = places != nullptr ? std::atoi(places) : 0;
        } else if (name == "table-properties" && m_styleIsTable) {
            const char* display = Attribute(a, "display");
            if (display != nullptr && std::string_view(display) == "false") {
                m_hiddenStyles.insert(m_styleName);
            }
        } else if (name == "table" && m_depth == 0) {
            const char* tableName = Attribute(a, "name");
            const char* style = Attribute(a, "style-name");
            // An unnamed table becomes "Sheet"; a table style with display="false" makes the sheet
            // hidden.
            m_builder.emplace(tableName != nullptr ? tableName : "Sheet",
                              style != nullptr && m_hiddenStyles.count(style) != 0, m_grid, m_file);
            if (m_uncached != nullptr) {
                m_uncached->syntax = FormulaSyntax::OpenFormula;
                m_uncached->sheetNames.emplace_back(tableName != nullptr ? tableName : "Sheet");
                // The index the sheet's first part will take in sheets, since finish appends its
                // parts there.
                m_uncached->firstStore.push_back(sheets.size());
            }
            m_row = 0;
            // Depth 1 marks the sheet's own level; rows, columns and cells are read only there.
            m_depth = 1;
            m_columnStyles.clear();
            m_columnsSeen = 0;
        } else if (m_depth > 0 && name == "table") {
            ++m_depth;  // a table inside a cell's text: its text belongs to the cell
        } else if (m_depth == 1 && name == "table-column") {
            const char* style = Attribute(a, "default-cell-style-name");
            const long count = repeat(a, "number-columns-repeated", m_grid.columns * 4);
            // Styles are kept as column ranges: three plain columns then three of "ce1" give {3:
            // "ce1", 6: ""}, so columnStyle finds "ce1" for column 4 and "" for columns 1 and 7.
            // "Default" counts as no style.
            if (style != nullptr && std::string_view(style) != "Default") {
                m_columnStyles[m_columnsSeen] = style;
                // operator[] leaves an entry already at this key as it is, and a later range that
                // starts here overwrites it.
                m_columnStyles[m_columnsSeen + count];  // where it ends: no style
            }
            m_columnsSeen += count;
        } else if (m_depth == 1 && name == "table-row") {
            const char* rowStyle = Attribute(a, "default-cell-style-name");
            m_rowStyle = rowStyle != nullptr ? rowStyle : "";
            // Row repeats are capped at 64 times the grid's rows; writing stops at the same bound.
            m_rowRepeat = repeat(a, "number-rows-repeated", m_grid.rows * 64);
            m_column = 0;
            m_rowCells.clear();
        } else if (m_depth == 1 && (name == "table-cell" || name == "covered-table-cell")) {
            // A covered cell keeps only its repeat, so it moves the column on but, being empty, is
            // dropped when it ends.
            m_cell = Cell{};
            m_cell.repeat = repeat(a, "number-columns-repeated", m_grid.columns * 4);
            if (name == "table-cell") {
                const char* type = Attribute(a, "value-type");
                m_cell.type = type != nullptr ? type : "";
                // A boolean or an error value may be told only by the calculation
                // extension's own type.
                for (int i = 0; a[i] != nullptr; i += 2) {
                    if (std::string_view(a[i]) == "calcext:value-type" &&
                        (std::string_view(a[i + 1]) == "boolean" ||
                         std::string_view(a[i + 1]) == "error")) {
                        m_cell.type = a[i + 1];
                    }
                }
                const char* value = Attribute(a, "value");
                const char* date = Attribute(a, "date-value");
                const char* time = Attribute(a, "time-value");
                const char* boolean = Attribute(a, "boolean-value");
                // The first of the value, date, time and boolean attributes present becomes the
                // cell's value.
                m_cell.value = value ? value : date ? date : time ? time : boolean ? boolean : "";
                const char* formula = Attribute(a, "formula");
                m_cell.formula = formula != nullptr ? formula : "";
                const char* style = Attribute(a, "style-name");
                // The cell's own style wins, then the row's default, then the default of the
                // column the cell starts in.
                m_cell.style = style != nullptr      ? std::string(style)
                               : !m_rowStyle.empty() ? m_rowStyle
                                                     : columnStyle();
            }
            m_inCell = true;
            m_paragraphs = 0;
        } else if (m_inCell && !m_inAnnotation && name == "p") {
            // Paragraphs after the first start on a new line; an annotation's paragraphs do not
            // count.
            if (m_paragraphs++ > 0) {
                m_cell.text += '\n';
            }
            m_inParagraph = true;
        } else if (m_inParagraph && name == "s") {
            // "c" spaces, 1 when absent, at most 1024.
            m_cell.text.append(static_cast<std::size_t>(repeat(a, "c", 1024)), ' ');
        } else if (m_inParagraph && name == "tab") {
            m_cell.text += '\t';
        } else if (m_inParagraph && name == "line-break") {
            m_cell.text += '\n';
        } else if (m_inCell && name == "annotation") {
            m_inAnnotation = true;
        }
    }

    void end(std::string_view name) override {
        if (name == "number-style" || name == "currency-style" || name == "date-style" ||
            name == "time-style" || name == "text-style") {
            // m_dataStyle is cleared even when empty, so no later element is taken as part of a
            // style.
            if (!m_dataStyle.empty()) {
                // Conditions first ("[>=100]"), as sections before this style's own.
                std::string code;
                // Only styles already read can be mapped, and unknown ones are left out. A ">=100"
                // condition mapped to a style coded "0.00", with an own code of "0", gives
                // "[>=100]0.00;0"; a ">=0" condition adds no bracket.
                for (const auto& [condition, style] : m_maps) {
                    const auto mapped = m_styleCodes.find(style);
                    if (mapped != m_styleCodes.end()) {
                        code += (condition == ">=0" ? "" : "[" + condition + "]") + mapped->second +
                                ";";
                    }
                }
                m_styleCodes[m_dataStyle] = code + m_code;
                m_maps.clear();
            }
            m_dataStyle.clear();
        } else if ((name == "text" || name == "currency-symbol") && m_literal != nullptr) {
            // Literal text of a format, quoted unless it is only separators shown as they
            // stand; a symbol is literal text as well.
            const std::string& literal = *m_literal;
            // Text made only of spaces, dashes, slashes and colons stays bare, as " - " does;
            // anything else is quoted, so kg becomes "kg" and a quote inside becomes \".
            if (literal.find_first_not_of(" -/:") == std::string::npos) {
                m_code += literal;
            } else {
                m_code += '"';
                for (const char c : literal) {
                    m_code += c == '"' ? std::string("\\\"") : std::string(1, c);
                }
                m_code += '"';
            }
            m_literal = nullptr;
        }
        if (name == "percentage-style") {
            m_percentStyle.clear();
        } else if (name == "annotation") {
            m_inAnnotation = false;
        } else if (name == "p") {
            m_inParagraph = false;
        } else if (m_depth == 1 && (name == "table-cell" || name == "covered-table-cell")) {
            m_inCell = false;
            // A cell with no type, text or formula is left out but still moves the column on by
            // its repeat.
            if (!m_cell.type.empty() || !m_cell.text.empty() || !m_cell.formula.empty()) {
                m_rowCells.push_back({m_column, m_cell});
            }
            m_column += m_cell.repeat;
        } else if (m_depth == 1 && name == "table-row") {
            // An empty row makes nothing, but m_row still moves on by its full repeat.
            if (!m_rowCells.empty()) {
                countCells();
                // Each repeat writes the same cells into the next row, up to the 64-times-rows
                // bound.
                for (long k = 0; k < m_rowRepeat && m_row + k < m_grid.rows * 64; ++k) {
                    writeRow(m_row + k);
                }
            }
            m_row += m_rowRepeat;
            // Every row end counts toward the ticker, empty rows included.
            tickNow();
        } else if (name == "table" && m_depth > 0) {
            // Only the outermost table, back at depth 0, turns its builder into sheets.
            if (--m_depth == 0) {
                for (OpenedSheet& part : m_builder->finish()) {
                    sheets.push_back(std::move(part));
                }
                m_builder.reset();
            }
        }
    }

    void text(std::string_view t) override {
        // A format's literal text takes the characters first; cell text outside paragraphs or
        // inside an annotation is dropped.
        if (m_literal != nullptr) {
            m_literal->append(t);
        } else if (m_inParagraph && !m_inAnnotation) {
            m_cell.text.append(t);
        }
    }

private:
    static bool isFalse(const char* value) {
        return value != nullptr && std::string_view(value) == "false";
    }
    static bool isLong(const char** a) {
        const char* style = Attribute(a, "style");
        return style != nullptr && std::string_view(style) == "long";
    }

    // One part of a data style, added to its format code.
    void codePart(std::string_view name, const char** a) {
        const auto places = [&](const char* attribute) {
            const char* n = Attribute(a, attribute);
            return std::clamp(n != nullptr ? std::atoi(n) : 0, 0, 15);
        };
        // A number element with neither decimal-places nor grouping becomes "General".
        if (name == "number" && Attribute(a, "decimal-places") == nullptr &&
            Attribute(a, "grouping") == nullptr) {
            m_code += "General";  // how a style without decimals of its own is written
        } else if (name == "number") {
            const char* grouping = Attribute(a, "grouping");
            // grouping="true" with decimal-places 2 gives "#,##0.00".
            m_code += grouping != nullptr && std::string_view(grouping) == "true" ? "#,##0" : "0";
            if (const int d = places("decimal-places"); d > 0) {
                m_code += "." + std::string(static_cast<std::size_t>(d), '0');
            }
        } else if (name == "scientific-number") {
            const int d = places("decimal-places");
            // decimal-places 2 with min-exponent-digits 2 gives "0.00E+00"; the exponent always
            // has at least one digit.
            m_code +=
                "0" + (d > 0 ? "." + std::string(static_cast<std::size_t>(d), '0') : "") + "E+" +
                std::string(static_cast<std::size_t>(std::max(places("min-exponent-digits"), 1)),
                            '0');
        } else if (name == "fraction") {
            const std::string digits(
                static_cast<std::size_t>(std::max(places("min-denominator-digits"), 1)), '?');
            m_code += "# " + digits + "/" + digits;
        } else if (name == "text" || name == "currency-symbol") {
            m_literalText.clear();
            // The literal's characters are collected by text until its element ends, where end
            // quotes them.
            m_literal = &m_literalText;
        } else if (name == "text-content") {
            m_code += "@";
        } else if (name == "day") {
            m_code += isLong(a) ? "dd" : "d";
        } else if (name == "day-of-week") {
            m_code += isLong(a) ? "dddd" : "ddd";
        } else if (name == "month") {
            const char* textual = Attribute(a, "textual");
            const bool words = textual != nullptr && std::string_view(textual) == "true";
            m_code += words ? (isLong(a) ? "mmmm" : "mmm") : (isLong(a) ? "mm" : "m");
        } else if (name == "year") {
            m_code += isLong(a) ? "yyyy" : "yy";
        } else if (name == "hours" || name == "minutes" || name == "seconds") {
            // In a duration the first of them counts on past its usual bound.
            const std::string unit(isLong(a) ? 2 : 1, name[0] == 'h'   ? 'h'
                                                      : name[0] == 'm' ? 'm'
                                                                       : 's');
            // Only the first unit after a duration time style opens is bracketed, so long hours,
            // minutes and seconds separated by ":" give "[hh]:mm:ss".
            m_code += m_duration ? "[" + unit + "]" : unit;
            m_duration = false;
        }
        if (name == "seconds") {
            // Fractional seconds: decimal-places 2 turns "ss" into "ss.00".
            if (const int d = places("decimal-places"); d > 0) {
                m_code += "." + std::string(static_cast<std::size_t>(d), '0');
            }
        } else if (name == "am-pm") {
            m_code += "AM/PM";
        }
    }

    // The default style of the cell's column, or "".
    std::string columnStyle() const {
        // The nearest range start at or before the cell's column names its style; before the first
        // start there is none.
        const auto after = m_columnStyles.upper_bound(m_column);
        return after == m_columnStyles.begin() ? std::string() : std::prev(after)->second;
    }

    // The format code of the cell's data style, or "".
    std::string styleCode(const std::string& cellStyle) const {
        // Two lookups, cell style to data style and data style to format code; a missing link at
        // either gives "".
        const auto data = m_cellDataStyle.find(cellStyle);
        if (data == m_cellDataStyle.end()) {
            return {};
        }
        const auto code = m_styleCodes.find(data->second);
        return code == m_styleCodes.end() ? std::string() : code->second;
    }

    struct Cell {
        std::string type;
        std::string style;
        std::string value;
        std::string text;
        std::string formula;  // as written ("of:=[.A1]*2")
        long repeat = 1;
    };

    // What the row's repeats would make is checked before it is made: a few bytes can ask
    // for billions of cells. Repeated empty cells make nothing.
    void countCells() {
        // The rows that will actually be written: the repeat, cut off at 64 times the grid's rows.
        const long rows = std::clamp(m_grid.rows * 64 - m_row, 0L, m_rowRepeat);
        double perRow = 0;
        for (const auto& [column, cell] : m_rowCells) {
            // Each cell counts only up to the grid's last column, as writeRow clips it.
            perRow += static_cast<double>(std::clamp(m_grid.columns + 1 - column, 0L, cell.repeat));
        }
        // Doubles keep huge repeats from overflowing: a million rows of one 1024-column cell add
        // 1.024e9 cells, about 12 GB at 12 bytes each.
        m_cellsMade += perRow * static_cast<double>(rows);
        constexpr double kCellBytes = 12;
        // Free memory is asked for only when the total passes m_memoryChecked; the threshold then
        // at least doubles, so a growing sheet asks only a few times.
        if (m_cellsMade * kCellBytes > static_cast<double>(m_memoryChecked)) {
            const std::uint64_t available = MemoryAvailable();
            if (m_cellsMade * kCellBytes > static_cast<double>(available)) {
                throw Refusal(
                    m_file,
                    "its cells need about " +
                        std::to_string(static_cast<std::uint64_t>(m_cellsMade * kCellBytes) >> 20) +
                        " MB of memory to open, and only " + std::to_string(available >> 20) +
                        " MB are free");
            }
            m_memoryChecked = std::max<std::uint64_t>(m_memoryChecked * 2, available / 4);
        }
    }

    void writeRow(long row) {
        for (const auto& [column, cell] : m_rowCells) {
            // Columns past the grid's last are skipped.
            for (long k = 0; k < cell.repeat && column + k < m_grid.columns + 1; ++k) {
                m_builder->moveTo(row, column + k);
                // A formula cell with no value type has no computed value.
                if (cell.type.empty() && !cell.formula.empty()) {
                    uncachedFormula(cell, row, column + k);
                } else {
                    add(cell);
                }
            }
        }
    }

    // A formula without a computed value: its text, until the document's formulas are
    // computed.
    void uncachedFormula(const Cell& cell, long row, long column) {
        if (m_uncached != nullptr) {
            const std::string code = styleCode(cell.style);
            // The sheet is the last name added, the table being read; the format is 0 when the
            // cell's style has no code.
            m_uncached->cells.push_back(
                {m_uncached->sheetNames.size() - 1, row, column, cell.formula, -1, false,
                 code.empty() ? std::uint16_t(0) : m_builder->format(code)});
        }
        m_builder->addText(ShownFormula(FormulaSyntax::OpenFormula, cell.formula));
    }

    void add(const Cell& cell) {
        CellStore& store = m_builder->store();
        double number = 0;
        // The whole value must parse as one number, so "12abc" or "" fails and the cell falls
        // through to its shown text.
        const auto parsed = [&] {
            const char* begin = cell.value.data();
            const char* end = begin + cell.value.size();
            // from_chars reads the number the same way under every locale.
            const auto [ptr, ec] = std::from_chars(begin, end, number);
            return ec == std::errc() && ptr == end && !cell.value.empty();
        };
        if (cell.type == "float" && parsed()) {
            // TRUE and FALSE are numbers that show as words (a boolean number format).
            if ((number == 1 && cell.text == "TRUE") || (number == 0 && cell.text == "FALSE")) {
                // Only the exact texts TRUE and FALSE qualify; any other text keeps the number.
                store.addBoolean(number == 1);
            } else if (const std::string code = styleCode(cell.style); !code.empty()) {
                m_builder->addNumber(number, m_builder->format(code));
            } else {
                m_builder->addNumber(number);
            }
        } else if (cell.type == "percentage" && parsed()) {
            m_builder->addNumber(number, m_builder->format(percentFormat(cell, number)));
        } else if (cell.type == "currency" && parsed()) {
            const std::string code = styleCode(cell.style);
            // Currency without a code of its own gets grouping and two decimals.
            m_builder->addNumber(number, m_builder->format(code.empty() ? "#,##0.00" : code));
        } else if (cell.type == "boolean") {
            // True by a value of "true" or "1", or by the shown text TRUE when the value says
            // neither.
            store.addBoolean(cell.value == "true" || cell.value == "1" || cell.text == "TRUE");
        } else if (cell.type == "error") {
            // An error keeps the text shown in the cell.
            store.addError(cell.text);
        } else if (cell.type == "date" || cell.type == "time") {
            double serial = 0;
            bool hasDate = false, hasTime = false;
            // A duration may be negative: "-PT01H30M00S".
            const bool negative = cell.type == "time" && cell.value.rfind("-P", 0) == 0;
            // The leading "-" is removed before SerialFromIso reads the rest, and the serial is
            // negated when stored.
            if (SerialFromIso(std::string_view(cell.value).substr(negative ? 1 : 0), serial,
                              hasDate, hasTime)) {
                // A time of day needs a fractional serial, so a date whose time is exactly
                // midnight gets the date-only format.
                const bool timeOfDay = hasTime && serial != std::floor(serial);
                const std::string code = styleCode(cell.style);
                // A duration is shown in hours: one whose style says so, or without a
                // style one past a day or before none.
                bool duration = !hasDate && (negative || serial >= 1);
                // When the cell's style names a data style, that style decides: a duration only if
                // it is a time style marked as one.
                if (const auto data = m_cellDataStyle.find(cell.style);
                    data != m_cellDataStyle.end()) {
                    const auto time = m_timeStyles.find(data->second);
                    duration = !hasDate && time != m_timeStyles.end() && time->second;
                }
                // The style's own code wins when it is a date or time format; otherwise the flags
                // pick date and time, date, hours past a day, or a plain time.
                store.addNumber(negative ? -serial : serial,
                                m_builder->format(IsDateTimeFormat(code) ? code
                                                  : hasDate && timeOfDay ? "yyyy-mm-dd hh:mm:ss"
                                                  : hasDate              ? "yyyy-mm-dd"
                                                  : duration             ? "[hh]:mm:ss"
                                                                         : "hh:mm:ss"));
            } else {
                // A value SerialFromIso refuses leaves the shown text.
                m_builder->addText(cell.text);
            }
        } else {
            m_builder->addText(cell.text);
        }
    }

    // "0%" or "0.00%": the decimals the cell's percentage style shows, else as many as the
    // value needs up to two.
    std::string percentFormat(const Cell& cell, double number) const {
        // Without a percentage style, 0.5 gives 50, a whole number, so "0%", and 0.125 gives 12.5,
        // so "0.00%".
        int decimals = number * 100 == std::floor(number * 100) ? 0 : 2;
        if (const auto style = m_cellDataStyle.find(cell.style); style != m_cellDataStyle.end()) {
            if (const auto places = m_percentDecimals.find(style->second);
                places != m_percentDecimals.end()) {
                // The style's decimals, clamped to 15, win over what the value needs.
                decimals = std::clamp(places->second, 0, 15);
            }
        }
        return decimals == 0 ? "0%"
                             : "0." + std::string(static_cast<std::size_t>(decimals), '0') + "%";
    }

    void tickNow() {
        // Every 256th row calls the ticker, which still waits 15 ms between ticks.
        if ((++m_rowsSeen & 0xFF) == 0) {
            m_ticker();
        }
    }

    const std::string& m_file;
    GridSize m_grid;
    const std::function<void()>& m_tick;
    // Table styles with display="false"; a table using one becomes a hidden sheet.
    std::set<std::string, std::less<>> m_hiddenStyles;
    std::map<std::string, std::string, std::less<>> m_cellDataStyle;  // cell style -> data style
    std::map<std::string, int, std::less<>> m_percentDecimals;
    std::map<std::string, bool, std::less<>> m_timeStyles;         // time style -> a duration
    std::map<std::string, std::string, std::less<>> m_styleCodes;  // data style -> format code
    std::string m_dataStyle;                                       // the data style being read
    std::vector<std::pair<std::string, std::string>> m_maps;  // its conditions and their styles
    std::map<long, std::string> m_columnStyles;  // from a column on: its cells' default style
    // The column where the next table-column element starts.
    long m_columnsSeen = 0;
    std::string m_code;  // its format code so far
    bool m_duration = false;
    std::string m_literalText;
    // Points at m_literalText while a literal is open; end resets it to null.
    std::string* m_literal = nullptr;  // while inside a format's literal text
    std::string m_percentStyle;        // the percentage style being read
    std::string m_rowStyle;
    bool m_styleIsTable = false;
    std::string m_styleName;
    // Engaged only while a table is open.
    std::optional<SheetBuilder> m_builder;
    // 0 outside any table, 1 at a sheet's own level, more inside a table nested in a cell.
    int m_depth = 0;
    long m_row = 0;
    long m_rowRepeat = 1;
    long m_column = 0;
    Cell m_cell;
    // The current row's non-empty cells, each with the column it starts in.
    std::vector<std::pair<long, Cell>> m_rowCells;
    bool m_inCell = false;
    bool m_inParagraph = false;
    bool m_inAnnotation = false;
    int m_paragraphs = 0;
    long m_rowsSeen = 0;
    // Cells the rows so far will make, as a running total for countCells.
    double m_cellsMade = 0;
    std::uint64_t m_memoryChecked = 64 << 20;  // bytes of cells made before memory is asked
    // m_tick is declared above, so it is already bound when m_ticker is built from it.
    Ticker m_ticker{m_tick};
    UncachedFormulas* m_uncached;
};

}  // namespace

bool IsOdsArchive(const ZipArchive& zip) {
    // The mimetype entry is read only when under 256 bytes, and must equal the type exactly.
    const ZipArchive::Entry* mime = zip.find("mimetype");
    return mime != nullptr && mime->size < 256 && zip.readAll(*mime, 256) == kMimeType;
}

// An encrypted document is found by searching a manifest under 16 MiB for encryption-data.
// content.xml is required, and styles.xml, when present, is scanned first with the same handler.
std::vector<OpenedSheet> ReadOds(const ZipArchive& zip, const std::string& file,
                                 const GridSize& grid, const std::function<void()>& tick,
                                 UncachedFormulas* uncached) {
    // A password-protected document keeps its parts encrypted, which the manifest says.
    if (const ZipArchive::Entry* manifest = zip.find("META-INF/manifest.xml");
        manifest != nullptr && manifest->size < (16 << 20) &&
        zip.readAll(*manifest, 16 << 20).find("encryption-data") != std::string::npos) {
        throw Refusal(file, "it is encrypted");
    }
    const ZipArchive::Entry* content = zip.find("content.xml");
    if (content == nullptr) {
        throw Refusal(file, "it is a damaged spreadsheet (no content.xml)");
    }
    Content handler(file, grid, tick, uncached);
    // Data styles that cells use may stand with the common styles.
    if (const ZipArchive::Entry* styles = zip.find("styles.xml")) {
        ScanXmlPart(zip, *styles, handler, file);
    }
    ScanXmlPart(zip, *content, handler, file);
    // Also when the content holds no table elements at all.
    if (handler.sheets.empty()) {
        throw Refusal(file, "it holds no sheets");
    }
    return std::move(handler.sheets);
}

}  // namespace melvantra::sheethost

namespace melvantra::sheethost {

std::vector<OpenedSheet> ReadFlatOds(std::string_view bytes, const std::string& file,
                                     const GridSize& grid, const std::function<void()>& tick,
                                     UncachedFormulas* uncached) {
    Content handler(file, grid, tick, uncached);
    XmlScanner scanner(handler, file, "(the document)");
    // The whole document is one XML text, fed in 1 MiB pieces.
    constexpr std::size_t kPiece = 1 << 20;  // pieces, so the ticker runs between them
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        scanner.feed(bytes.substr(at, kPiece), false);
    }
    // The empty final piece tells the scanner that the input is complete.
    scanner.feed({}, true);
    if (handler.sheets.empty()) {
        throw Refusal(file, "it holds no sheets");
    }
    return std::move(handler.sheets);
}

}  // namespace melvantra::sheethost
